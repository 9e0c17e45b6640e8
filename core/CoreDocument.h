#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessiv::core {

// The part of the configuration document the core acts on. Everything is
// checked up front: a document the core cannot honour stops it at start.
struct CoreDocument {
    struct Node {
        QString name;
        QString server;  // empty: the node has no server to reach
        int port = 0;
    };

    int mixedPort = 0;
    QString bindAddress;      // "127.0.0.1" unless the document names another
    QString mode;             // lower-case: "rule", "global" or "direct"
    QString controllerPath;   // absolute; empty: no controller
    QString secret;           // empty: the controller asks for no bearer
    QHash<QString, Node> nodes;
    QStringList globalMembers;  // members of the select group "GLOBAL"

    // Nothing for a document that is not a JSON object, lacks an integer
    // "mixed-port" in 1..65535, or holds a node, group or rule the core
    // cannot use. `home` resolves a relative controller socket name.
    static std::optional<CoreDocument> parse(const QByteArray& json, const QString& home);
};

// Whether a routing rule is one the core understands, with a well-formed
// payload and a known target.
bool isValidRule(const QString& rule, const QHash<QString, CoreDocument::Node>& nodes, const QStringList& groups);

}  // namespace tessiv::core
