#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessiv {
class JsonValue;
}

namespace tessiv {

// One node of the panel's node list. The window only uses it to add tags to
// the servers of the subscription profile, matched by name.
struct PanelNode {
    QString id;  // type, "-", the panel's numeric id: "vmess-7"
    QString name;
    QString type;
    QStringList tags;
    std::optional<bool> isOnline;

    // Reads "type", "id", "name", "tags" and "is_online" in that order; a
    // missing type, id or name throws PanelDecodingError.
    static PanelNode fromJson(const JsonValue& value);

    friend bool operator==(const PanelNode&, const PanelNode&) = default;
};

}  // namespace tessiv
