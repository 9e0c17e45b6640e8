#include "app/NodeTags.h"

#include "connection/ConnectionModel.h"


namespace tessiv {

namespace {

bool isAlphanumeric(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
    }
}

}  // namespace

QString nodeTagKey(const QString& name) {
    const QString lower = name.toLower();
    QString key;
    key.reserve(lower.size());
    // Code points, not UTF-16 units: a flag's regional indicators and other
    // emoji are surrogate pairs, and so are letters outside the BMP.
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar unit = lower.at(i);
        if (unit.isHighSurrogate() && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
            const char32_t scalar = QChar::surrogateToUcs4(unit, lower.at(i + 1));
            if (isAlphanumeric(scalar)) key.append(lower.constData() + i, 2);
            ++i;
        } else if (isAlphanumeric(unit.unicode())) {
            // A lone surrogate has no letter category and goes.
            key += unit;
        }
    }
    return key;
}

QHash<QString, QStringList> nodeTagMap(const QList<PanelNode>& nodes, const QList<VPNServer>& servers) {
    // Each group keeps its nodes in panel order; only a group of one is used.
    QHash<QString, QList<const PanelNode*>> byName;
    QHash<QString, QList<const PanelNode*>> byKey;
    byName.reserve(nodes.size());
    byKey.reserve(nodes.size());
    for (const PanelNode& node : nodes) {
        byName[node.name].append(&node);
        byKey[nodeTagKey(node.name)].append(&node);
    }

    QHash<QString, QStringList> map;
    for (const VPNServer& server : servers) {
        const QList<const PanelNode*>* group = nullptr;
        if (auto found = byName.constFind(server.city); found != byName.cend()) {
            group = &found.value();
        } else {
            const QString key = nodeTagKey(server.city);
            if (key.isEmpty()) continue;
            auto byKeyFound = byKey.constFind(key);
            if (byKeyFound == byKey.cend()) continue;
            group = &byKeyFound.value();
        }
        if (group->size() == 1) map.insert(server.id, group->first()->tags);
    }
    return map;
}

void applyNodeTags(const QList<PanelNode>& nodes, const QList<VPNServer>& servers, ConnectionModel& model) {
    model.addNodeTags(nodeTagMap(nodes, servers));
}

}  // namespace tessiv
