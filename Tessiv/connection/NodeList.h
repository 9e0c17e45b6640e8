#pragma once

#include "connection/NodeLatency.h"
#include "engine/VPNServer.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

namespace tessiv {

// The node-list rules of the connection model, kept free of its state. Nodes
// are matched by id only; the first match wins.
namespace nodelist {

std::optional<qsizetype> indexOf(const QList<VPNServer>& servers, const QString& id);

// The selection after a reload: the node with the selected id, else the
// first, else none.
std::optional<VPNServer> nextSelection(const QList<VPNServer>& servers, const std::optional<VPNServer>& selected);

// Node ids with the tags found for each, best in the nodes' own order.
using ServerTags = QList<std::pair<QString, QStringList>>;

// Each listed node's tags become the given ones followed by its own tags that
// are not among them; unknown ids and empty lists change nothing.
QList<VPNServer> withTags(QList<VPNServer> servers, const ServerTags& tags);

// Up to three nodes: reachable ones with a latency, fastest first (ties in
// list order), filled up with unmeasured ones in list order.
QList<VPNServer> quickSwitch(const QList<VPNServer>& servers, const NodeLatencyResults& results);

// Measured delays written into the nodes, unreachable ones cleared.
QList<VPNServer> withLatencies(QList<VPNServer> servers, const NodeLatencyResults& results);

// The previous results with every known latency of the list on top.
NodeLatencyResults restoredResults(NodeLatencyResults previous, const QList<VPNServer>& servers);

}  // namespace nodelist
}  // namespace tessiv
