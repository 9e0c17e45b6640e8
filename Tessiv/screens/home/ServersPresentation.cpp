/*
 * Turns node lists, latency results and connection state into what the node screens show, as
 * static functions that keep no state of their own. visibleIndexes does the main work: it filters
 * by the query, gives each node a sort key and returns positions in the caller's list.
 * visibleServers turns those positions into nodes, and frozenOrder turns them into a map from id
 * to place. That map is meant to be taken before a latency test and passed back in while the test
 * runs, so that rows don't jump as results arrive. The remaining functions choose contents, button
 * states, badges and texts from their arguments.
 */
#include "screens/home/ServersPresentation.h"

#include "ui/Localization.h"

#include <algorithm>

namespace tessiv {

using namespace Qt::Literals::StringLiterals;

qint64 ServersPresentation::sortLatency(const VPNServer& server, const NodeLatencyResults& results) {
    // An entry of any kind overrides the node's own latency. With a latency of 80, a node sorts at
    // 80 when it has no entry, but at kLast once its entry is testing or unreachable.
    if (const auto entry = results.constFind(server.id); entry != results.constEnd())
        return entry->kind == NodeLatencyResult::Kind::measured ? entry->delay : kLast;
    return server.latency.value_or(kLast);
}

// An empty query would match any node, since every string contains the empty one; visibleIndexes
// skips the call in that case.
bool ServersPresentation::matches(const VPNServer& server, const QString& query, bool english) {
    const auto found = [&query](const QString& term) { return term.contains(query, Qt::CaseInsensitive); };
    if (found(server.city) || found(server.region) || found(server.code)) return true;
    // A Chinese interface looks texts up as themselves.
    static const QLocale kEnglish(QLocale::English);
    // Translations are searched in addition to the stored texts, so an English interface finds a
    // node by either. Tags are compared only as stored.
    if (english && (found(L(server.city, kEnglish)) || found(L(server.region, kEnglish)))) return true;
    return std::any_of(server.tags.cbegin(), server.tags.cend(), found);
}

std::vector<qsizetype> ServersPresentation::visibleIndexes(const QList<VPNServer>& servers,
                                                          const NodeLatencyResults& results, const QString& query,
                                                          bool isTestingLatency, const FrozenOrder& orderDuringTest,
                                                          const QLocale& locale) {
    const QString trimmed = query.trimmed();
    const bool english = AppLocalization::isEnglish(locale);
    // An empty frozen order falls back to live latencies; otherwise every node would get kLast and
    // the latency order would be lost.
    const bool frozen = isTestingLatency && !orderDuringTest.isEmpty();
    std::vector<std::pair<qint64, qsizetype>> keyed;
    keyed.reserve(std::size_t(servers.size()));
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const VPNServer& server = servers.at(i);
        if (!trimmed.isEmpty() && !matches(server, trimmed, english)) continue;
        // A node missing from the frozen order, such as one added during the test, goes last.
        const qint64 key = frozen ? orderDuringTest.value(server.id, kLast) : sortLatency(server, results);
        keyed.emplace_back(key, i);
    }
    // Only the key is compared, so ties keep their list order: delays 120, 40, 40 give indexes 1,
    // 2, 0.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<qsizetype> indexes;
    indexes.reserve(keyed.size());
    for (const auto& [key, index] : keyed) indexes.push_back(index);
    return indexes;
}

QList<VPNServer> ServersPresentation::visibleServers(const QList<VPNServer>& servers, const NodeLatencyResults& results,
                                                     const QString& query, bool isTestingLatency,
                                                     const FrozenOrder& orderDuringTest, const QLocale& locale) {
    QList<VPNServer> shown;
    for (const qsizetype index : visibleIndexes(servers, results, query, isTestingLatency, orderDuringTest, locale))
        shown << servers.at(index);
    return shown;
}

ServersPresentation::FrozenOrder ServersPresentation::frozenOrder(const QList<VPNServer>& servers,
                                                                  const NodeLatencyResults& results) {
    // With an empty query no text is matched, so the locale has no effect on the order. Passing
    // false makes the keys come from the results.
    const std::vector<qsizetype> order = visibleIndexes(servers, results, QString(), false, {}, QLocale::c());
    FrozenOrder positions;
    positions.reserve(qsizetype(order.size()));
    // insert overwrites, so sorted ids a, a, b give a=1 and b=2. The gap at 0 does no harm,
    // because places are only compared with each other.
    for (std::size_t position = 0; position < order.size(); ++position)
        positions.insert(servers.at(order[position]).id, qint64(position));
    return positions;
}

ServersPresentation::Content ServersPresentation::content(bool isDemo, bool signedIn, bool isLoading, bool hasServers,
                                                          bool hasVisible) {
    // The order of the checks matters: a reload with nodes already present skips the loading state
    // and keeps showing the list, or noMatch if the query hides them all.
    if (!isDemo && !signedIn) return Content::signedOut;
    if (isLoading && !hasServers) return Content::loading;
    if (!hasServers) return Content::noNodes;
    if (!hasVisible) return Content::noMatch;
    return Content::list;
}

bool ServersPresentation::refreshEnabled(bool isLoading, bool isTestingLatency, const ConnectionState& connection) {
    // Refreshing needs a full disconnect, whereas testEnabled rules out only the connecting state.
    return !isLoading && !isTestingLatency && connection.kind() == ConnectionState::Kind::disconnected;
}

bool ServersPresentation::testEnabled(bool isLoading, bool isTestingLatency, bool hasServers, bool canChangeSelection,
                                      const ConnectionState& connection) {
    return !isLoading && !isTestingLatency && hasServers && canChangeSelection &&
           connection.kind() != ConnectionState::Kind::connecting;
}

QString ServersPresentation::countText(qsizetype count, const QLocale& locale) {
    // QString::number adds no group separators, so 1234 nodes read "1234" in both languages.
    const QString digits = QString::number(count);
    return localized(u"节点（"_s + digits + u"）"_s, u"Nodes ("_s + digits + u")"_s, locale);
}

ServersPresentation::Status ServersPresentation::rowStatus(const std::optional<NodeLatencyResult>& result) {
    if (result && result->kind == NodeLatencyResult::Kind::measured)
        return {u"在线"_s, &ThemePalette::accent, &ThemePalette::mint, 1.0};
    if (result && result->kind == NodeLatencyResult::Kind::unreachable)
        return {u"超时"_s, &ThemePalette::warning, &ThemePalette::warning, 0.1};
    // Reached both without a result and while a test is running.
    return {u"未测试"_s, &ThemePalette::muted, &ThemePalette::raised, 1.0};
}

std::optional<ServersPresentation::Status> ServersPresentation::currentNodeStatus(
    const std::optional<NodeLatencyResult>& result) {
    // Filtered here because rowStatus would give these two cases the untested badge.
    if (!result || result->kind == NodeLatencyResult::Kind::testing) return std::nullopt;
    return rowStatus(result);
}

std::optional<NodeLatencyResult> ServersPresentation::resultOf(const std::optional<VPNServer>& server,
                                                               const NodeLatencyResults& results) {
    if (!server) return std::nullopt;
    // Returns a copy, which stays valid if the results change later.
    if (const auto entry = results.constFind(server->id); entry != results.constEnd()) return *entry;
    return std::nullopt;
}

QString ServersPresentation::currentNodeName(const std::optional<VPNServer>& selected, const QLocale& locale) {
    return selected ? L(selected->city, locale) : L(u"暂无节点"_s, locale);
}

QString ServersPresentation::currentNodeSubtitle(const std::optional<VPNServer>& selected, const QLocale& locale) {
    return selected ? localized(u"当前代理线路"_s, u"Current proxy node"_s, locale) : L(u"查看节点线路"_s, locale);
}

QString ServersPresentation::currentNodeHint(const QLocale& locale) {
    return localized(u"打开节点线路"_s, u"Open node list"_s, locale);
}

QString ServersPresentation::noQuickNodesText(const QLocale& locale) {
    return localized(u"暂无可快速切换的线路。"_s, u"No nodes are available for quick switching."_s, locale);
}

QString ServersPresentation::rowSubtitle(const VPNServer& server, const QLocale& locale) {
    const QString region = L(server.region, locale);
    // Compares the translated texts, so two different stored names that read the same in this
    // locale also count as a repeat.
    if (region.isEmpty() || region == L(server.city, locale)) return {};
    return region;
}

}  // namespace tessiv
