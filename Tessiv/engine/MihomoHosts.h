#pragma once

#include "engine/YamlNode.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

namespace tessiv {

// Host replacement of proxy definitions and the host pins taken from a
// subscription's own "hosts" table.
class MihomoHosts {
public:
    // Domain -> IP addresses in canonical text, in the table's order.
    using PinnedHosts = QMap<QString, QStringList>;

    // One "hosts" value: IP addresses, or one other domain to follow.
    struct SubscriptionHost {
        std::variant<QStringList, QString> value;
        friend bool operator==(const SubscriptionHost&, const SubscriptionHost&) = default;
    };
    using HostTable = QHash<QString, SubscriptionHost>;

    // Points the definition at `replacement` while TLS server names,
    // WebSocket Host headers and XHTTP hosts keep naming `original`.
    static nlohmann::json replacingHost(nlohmann::json definition, const QString& original, const QString& replacement);
    // The normalised host when it is a domain name (holds ".", no IP literal).
    static std::optional<QString> hostDomain(const QString& text);
    static std::optional<SubscriptionHost> subscriptionHost(const YamlNode& node);
    // Follows aliases through at most 8 names; none for a loop or a dead end.
    static std::optional<QStringList> pinnedAddresses(const QString& domain, const HostTable& table);
    // Pins for every domain a definition (an element of the array) uses as its server.
    static PinnedHosts proxyHostPins(const std::optional<YamlNode>& hosts, const nlohmann::json& definitions);
};

}  // namespace tessiv
