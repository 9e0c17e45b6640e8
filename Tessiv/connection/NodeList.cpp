/*
 * Functions over node lists that keep no state: they return new lists and results, and the caller
 * decides what to store. Latency passes between two forms here: withLatencies() writes results
 * into nodes, and restoredResults() turns the nodes' latencies back into results.
 */
#include "connection/NodeList.h"

#include <algorithm>

namespace tessiv::nodelist {

std::optional<qsizetype> indexOf(const QList<VPNServer>& servers, const QString& id) {
    for (qsizetype i = 0; i < servers.size(); ++i)
        if (servers.at(i).id == id) return i;
    return std::nullopt;
}

std::optional<VPNServer> nextSelection(const QList<VPNServer>& servers, const std::optional<VPNServer>& selected) {
    if (selected) {
        // The node is taken from the new list, not from selected, so a reload brings in its
        // changed fields.
        if (const auto index = indexOf(servers, selected->id)) return servers.at(*index);
    }
    if (servers.isEmpty()) return std::nullopt;
    return servers.first();
}

QList<VPNServer> withTags(QList<VPNServer> servers, const ServerTags& tags) {
    const auto merge = [](VPNServer& server, const QStringList& found) {
        if (found.isEmpty()) return;
        QStringList merged = found;
        // Found [b, c] with own [a, b] becomes [b, c, a].
        for (const auto& own : std::as_const(server.tags))
            if (!found.contains(own)) merged.append(own);
        server.tags = merged;
    };
    // Tags found for a list come in its order: one walk over both pairs
    // them, and the ids are hashed only when the orders differ.
    qsizetype next = 0;
    // This pass only counts matches. For nodes A, B, C the tags A, C reach next == 2 and take the
    // short path; tags C, A stop at 1 and go to the hash, and so does a list with an unknown id.
    for (const auto& server : std::as_const(servers))
        if (next < tags.size() && tags[next].first == server.id) ++next;
    if (next == tags.size()) {
        next = 0;
        for (auto& server : servers)
            if (next < tags.size() && tags[next].first == server.id) merge(server, tags[next++].second);
        return servers;
    }
    QHash<QString, const QStringList*> byId;
    byId.reserve(tags.size());
    // The pointers refer into tags, which stays unchanged through the loop below.
    for (const auto& [id, found] : tags) byId.insert(id, &found);
    for (auto& server : servers)
        if (const QStringList* found = byId.value(server.id)) merge(server, *found);
    return servers;
}

QList<VPNServer> quickSwitch(const QList<VPNServer>& servers, const NodeLatencyResults& results) {
    QList<VPNServer> measured;
    QList<VPNServer> unmeasured;
    for (const auto& server : servers) {
        const auto found = results.constFind(server.id);
        // Unreachable drops a node even if it still carries an old latency; a node under test or
        // without a result stays in.
        if (found != results.cend() && found->kind == NodeLatencyResult::Kind::unreachable) continue;
        (server.latency ? measured : unmeasured).append(server);
    }
    std::stable_sort(measured.begin(), measured.end(),
                     [](const VPNServer& a, const VPNServer& b) { return *a.latency < *b.latency; });
    // Latencies 80, 30, 30, 20 give 20 and both 30s; a single measured node leaves two places for
    // the loop below.
    QList<VPNServer> picked = measured.mid(0, 3);
    for (const auto& server : std::as_const(unmeasured)) {
        if (picked.size() >= 3) break;
        picked.append(server);
    }
    return picked;
}

QList<VPNServer> withLatencies(QList<VPNServer> servers, const NodeLatencyResults& results) {
    for (auto& server : servers) {
        const auto found = results.constFind(server.id);
        if (found == results.cend()) continue;
        // A testing result matches neither branch, so the node keeps its earlier latency until the
        // run decides.
        if (found->kind == NodeLatencyResult::Kind::measured) server.latency = found->delay;
        else if (found->kind == NodeLatencyResult::Kind::unreachable) server.latency.reset();
    }
    return servers;
}

NodeLatencyResults restoredResults(NodeLatencyResults previous, const QList<VPNServer>& servers) {
    // A node without a latency leaves its previous entry alone, so an unreachable mark survives.
    for (const auto& server : servers)
        if (server.latency) previous.insert(server.id, NodeLatencyResult::measured(*server.latency));
    return previous;
}

}  // namespace tessiv::nodelist
