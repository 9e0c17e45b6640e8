#pragma once

#include "engine/MihomoHosts.h"
#include "engine/MihomoProfileError.h"
#include "engine/RouteMode.h"
#include "engine/VPNServer.h"
#include "engine/YamlNode.h"
#include "service/RemoteConfiguration.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace tessiv {

// The account's subscription profile, parsed once into the node list, the
// core's proxy definitions, the managed rules and the host pins. Immutable;
// every node load builds a new one.
class MihomoProfile {
public:
    // Normalised host -> replacement host, as the remote configuration holds them.
    using HostReplacements = std::map<QString, QString>;

    static constexpr qsizetype kMaxSubscriptionBytes = 2 * 1024 * 1024;
    static constexpr std::size_t kMaxProxies = 2000;
    static constexpr qint64 kNodeBudget = 100000;
    static constexpr int kMaxDepth = 19;
    static constexpr std::size_t kMaxScalarBytes = 16384;
    // Scalar bytes walked in all proxy items, an alias's text counted at each
    // use: four times the largest subscription, so that repeating a long text
    // through aliases costs no more than a large profile written out.
    static constexpr qint64 kScalarByteBudget = 4 * kMaxSubscriptionBytes;

    // Throws MihomoProfileError.
    MihomoProfile(const QByteArray& subscription, const std::optional<RemoteConfiguration::NodeVisibility>& visibility,
                  const HostReplacements& replacements, bool usesSubscriptionHosts);

    // The accepted nodes, in document order.
    const QList<VPNServer>& servers() const { return m_servers; }
    // The accepted proxy definitions as one compact JSON array.
    const QByteArray& proxyData() const { return m_proxyData; }
    // The ten fixed rules, then the managed rules; never empty.
    const QStringList& rules() const { return m_rules; }
    const MihomoHosts::PinnedHosts& pinnedHosts() const { return m_pinnedHosts; }
    // Node name -> core name, only for names that had to be replaced (they hold "%").
    const QHash<QString, QString>& coreNodeNames() const { return m_coreNodeNames; }
    // Node name -> core name of its unreplaced definition, for host-replaced nodes.
    const QMap<QString, QString>& originalNodes() const { return m_originalNodes; }
    // The name under which the core knows a node.
    QString coreName(const QString& nodeName) const { return m_coreNodeNames.value(nodeName, nodeName); }

    // The JSON document the core reads for one local mixed port and route
    // mode: compact, keys ascending at every depth. Throws the JSON library's
    // error only if `proxyData` could not be read back.
    QByteArray configuration(int port, RouteMode mode) const;

    // Walks a proxy item within the depth limit and the shared node and
    // scalar byte budgets; a failed walk keeps what it spent.
    static bool bounded(const YamlNode& node, int depth, qint64& remaining, qint64& remainingBytes);
    // An integer 1-65535, or a text holding one in plain decimal with an optional sign.
    static std::optional<int> port(const nlohmann::json* value);
    // prefix + "-" + a new upper-case UUID not yet in `aliases` (then added).
    static QString reserveCoreAlias(const QString& prefix, QSet<QString>& aliases);
    // The entry without the keys a profile may not set, with its name, type and port.
    static nlohmann::json proxyDefinition(nlohmann::json map, const QString& name, const QString& type, int port);

private:
    QList<VPNServer> m_servers;
    QByteArray m_proxyData;
    QStringList m_rules;
    MihomoHosts::PinnedHosts m_pinnedHosts;
    QHash<QString, QString> m_coreNodeNames;
    QMap<QString, QString> m_originalNodes;
};

}  // namespace tessiv
