#pragma once

#include "connection/NodeLatency.h"
#include "engine/ConnectionState.h"
#include "engine/VPNServer.h"
#include "ui/ThemePalette.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

namespace tessiv {

// What the node screens decide from the connection model's published values:
// which nodes the picker lists and in what order, which of its contents it
// shows, when its buttons work, and the texts and colours of node badges.
// Free of widgets; the screens only draw it.
class ServersPresentation {
public:
    ServersPresentation() = delete;

    using Color = QColor ThemePalette::*;
    // Node id to its place in the list captured when a latency test starts.
    using FrozenOrder = QHash<QString, qint64>;

    static constexpr qint64 kLast = std::numeric_limits<qint64>::max();

    // A node's place in the latency order: its measured delay, else (with no
    // result at all) its own latency; testing, timed out or unknown go last.
    static qint64 sortLatency(const VPNServer& server, const NodeLatencyResults& results);

    // The positions in `servers` of the nodes to list: those matching the
    // trimmed query (any case, in the given language), in latency order, or
    // in the frozen order while a test runs. The sort is stable.
    static std::vector<qsizetype> visibleIndexes(const QList<VPNServer>& servers, const NodeLatencyResults& results,
                                                 const QString& query, bool isTestingLatency,
                                                 const FrozenOrder& orderDuringTest, const QLocale& locale);
    static QList<VPNServer> visibleServers(const QList<VPNServer>& servers, const NodeLatencyResults& results,
                                           const QString& query, bool isTestingLatency,
                                           const FrozenOrder& orderDuringTest, const QLocale& locale);
    // Whether a node is found by the query (already trimmed, not empty).
    static bool matches(const VPNServer& server, const QString& trimmedQuery, bool english);

    // The order of every node by its current latency; a repeated id keeps
    // its later place.
    static FrozenOrder frozenOrder(const QList<VPNServer>& servers, const NodeLatencyResults& results);

    // The picker's content below its search row; the first that applies.
    enum class Content { signedOut, loading, noNodes, noMatch, list };
    static Content content(bool isDemo, bool signedIn, bool isLoading, bool hasServers, bool hasVisible);
    static bool showsFilters(bool isDemo, bool signedIn) { return isDemo || signedIn; }
    static bool refreshEnabled(bool isLoading, bool isTestingLatency, const ConnectionState& connection);
    static bool testEnabled(bool isLoading, bool isTestingLatency, bool hasServers, bool canChangeSelection,
                            const ConnectionState& connection);
    // "节点（N）" / "Nodes (N)".
    static QString countText(qsizetype count, const QLocale& locale);

    // The status badge of a list row.
    struct Status {
        QString title;  // the Chinese key
        Color foreground = &ThemePalette::muted;
        Color background = &ThemePalette::raised;
        qreal backgroundOpacity = 1.0;
        friend bool operator==(const Status&, const Status&) = default;
    };
    static Status rowStatus(const std::optional<NodeLatencyResult>& result);
    // The home card's badge: online, timed out, or none while untested or
    // being tested.
    static std::optional<Status> currentNodeStatus(const std::optional<NodeLatencyResult>& result);
    static std::optional<NodeLatencyResult> resultOf(const std::optional<VPNServer>& server,
                                                     const NodeLatencyResults& results);

    // The current-node card's name and subtitle, and the card's hint.
    static QString currentNodeName(const std::optional<VPNServer>& selected, const QLocale& locale);
    static QString currentNodeSubtitle(const std::optional<VPNServer>& selected, const QLocale& locale);
    static QString currentNodeHint(const QLocale& locale);
    // The quick-switch card's message when no node qualifies.
    static QString noQuickNodesText(const QLocale& locale);
    // A row's second line, or nothing when it is empty or repeats the title.
    static QString rowSubtitle(const VPNServer& server, const QLocale& locale);
};

}  // namespace tessiv
