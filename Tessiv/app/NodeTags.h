#pragma once

#include "connection/NodeList.h"
#include "engine/VPNServer.h"
#include "panel/PanelNode.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessiv {

class ConnectionModel;

// The name used to match panel nodes to servers: the Unicode lower case of the
// name, keeping only letters, marks and numbers ("🇭🇰 Hong-Kong 01" and
// "hong kong 01" both give "hongkong01").
QString nodeTagKey(const QString& name);

// Each server's id with the tags of the one panel node that matches the
// server's name, in the servers' order, for the servers that have one: by
// exact name first, by nodeTagKey() only when no node has that exact name.
// A name or key shared by two or more panel nodes is ambiguous and matches
// nothing; an ambiguous exact name never falls back to the key.
nodelist::ServerTags nodeTagMap(const QList<PanelNode>& nodes, const QList<VPNServer>& servers);

// Hands nodeTagMap() to the model, even when it is empty.
void applyNodeTags(const QList<PanelNode>& nodes, const QList<VPNServer>& servers, ConnectionModel& model);

}  // namespace tessiv
