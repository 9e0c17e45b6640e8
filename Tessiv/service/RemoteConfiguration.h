#pragma once

#include "service/TessivCrypto.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

namespace tessiv {

// The validated remote configuration: where the panel lives, its website and
// live-chat identity, node filters, host replacements, the published release
// and the gateway cipher.
struct RemoteConfiguration {
    // Which nodes are shown; everything by default.
    struct NodeVisibility {
        bool showsShadowsocks = true;
        bool showsAutoSelect = true;
        bool showsFallback = true;
        QSet<QString> hiddenNodeIDs;

        static NodeVisibility defaults() { return {}; }
        friend bool operator==(const NodeVisibility&, const NodeVisibility&) = default;
    };

    // A published release, from the remote document or the panel's record.
    struct MacOSUpdate {
        QString version;
        QUrl downloadURL;
        std::optional<QString> minimumVersion;
        std::optional<QString> releaseNotes;
        bool isRequired = false;

        friend bool operator==(const MacOSUpdate&, const MacOSUpdate&) = default;
    };

    QList<QUrl> domains;  // canonical panel origins in fail-over order, 1 to 8, no two equal
    QUrl websiteURL;
    std::optional<QString> crispWebsiteID;  // lower-case UUID text
    NodeVisibility nodeVisibility;
    std::map<QString, QString> serverReplacements;  // normalised host to normalised host
    std::optional<MacOSUpdate> macOSUpdate;
    std::optional<TessivCrypto> gatewayCrypto;

    friend bool operator==(const RemoteConfiguration&, const RemoteConfiguration&) = default;

    // Trimmed, lower-cased, one trailing "." dropped, at most 253 bytes; an IP
    // literal as it is, else dot-separated labels of 1-63 [a-z0-9-] that
    // neither begin nor end with "-". Nothing otherwise.
    static std::optional<QString> normalizedNodeHost(const QString& text);
    // The gateway site key's text rule (see ServiceKeyText).
    static std::optional<QString> validatedGatewaySiteKey(const QString& text);
};

}  // namespace tessiv
