#include "app/NodeTags.h"

#include "connection/ConnectionModel.h"

#include <QHashSeed>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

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

// Names (or keys) to the one node that has them, in a flat open-addressing
// table of eight-byte slots: part of the hash and the node number. A probe
// reads its slot alone and a node's text only when the hash agrees, and the
// callers prefetch the slots of the names a few steps ahead, so that a long
// node list costs per name about what a short one does.
class NodeTable {
public:
    struct Slot {
        quint32 check = 0;  // the hash's upper half
        quint32 node = 0;   // the first node with the name, plus one, and kShared; 0 for an empty slot
    };
    static constexpr quint32 kShared = 0x80000000u;  // a second node has the name too

    explicit NodeTable(qsizetype count) {
        qsizetype capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        m_slots.resize(size_t(capacity));
        m_mask = size_t(capacity) - 1;
    }

    size_t hash(QStringView name) const { return qHash(name, m_seed); }
    void prefetch(size_t hash) const { __builtin_prefetch(&m_slots[hash & m_mask]); }

    // `nameOf(j)`: the name that node j was added under.
    template <typename NameOf>
    void add(size_t hash, QStringView name, qsizetype node, NameOf&& nameOf) {
        const auto check = quint32(hash >> 32);
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.node == 0) {
                slot = {check, quint32(node + 1)};
                return;
            }
            if (slot.check == check && nameOf(first(slot)) == name) {
                slot.node |= kShared;
                return;
            }
        }
    }

    // The node that alone has the name, -1 when several have it, or nothing.
    template <typename NameOf>
    std::optional<qsizetype> find(size_t hash, QStringView name, NameOf&& nameOf) const {
        const auto check = quint32(hash >> 32);
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.node == 0) return std::nullopt;
            if (slot.check == check && nameOf(first(slot)) == name) return slot.node & kShared ? -1 : first(slot);
        }
    }

private:
    static qsizetype first(const Slot& slot) { return qsizetype(slot.node & ~kShared) - 1; }

    // Seeded per process: the names come from the panel.
    size_t m_seed = QHashSeed::globalSeed();
    size_t m_mask = 0;
    std::vector<Slot> m_slots;
};

// How many names ahead a name's slot is fetched; a key's slot is fetched
// half as far ahead, once its name is known to have no node.
constexpr qsizetype kAhead = 8;
constexpr qsizetype kHalf = kAhead / 2;

}  // namespace

QString nodeTagKey(const QString& name) {
    // Filtered where it was lowered: the kept units never overtake the ones
    // still to be read, so one string serves.
    QString key = name.toLower();
    QChar* units = key.data();
    const qsizetype size = key.size();
    qsizetype kept = 0;
    // Code points, not UTF-16 units: a flag's regional indicators and other
    // emoji are surrogate pairs, and so are letters outside the BMP.
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = units[i];
        if (unit.isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate()) {
            const QChar low = units[i + 1];
            if (isAlphanumeric(QChar::surrogateToUcs4(unit, low))) {
                units[kept++] = unit;
                units[kept++] = low;
            }
            ++i;
        } else if (isAlphanumeric(unit.unicode())) {
            // A lone surrogate has no letter category and goes.
            units[kept++] = unit;
        }
    }
    key.truncate(kept);
    return key;
}

nodelist::ServerTags nodeTagMap(const QList<PanelNode>& nodes, const QList<VPNServer>& servers) {
    if (nodes.isEmpty() || servers.isEmpty()) return {};
    NodeTable byName(nodes.size());
    NodeTable byKey(nodes.size());
    QList<QString> keys;
    keys.reserve(nodes.size());
    const auto nodeName = [&](qsizetype j) { return QStringView(nodes[j].name); };
    const auto nodeKey = [&](qsizetype j) { return QStringView(keys[j]); };

    // Each loop works in stages a few names apart, so that a slot is in the
    // cache by the time it is read; a small ring holds what lies between.
    std::array<std::pair<size_t, size_t>, kAhead> nodeHashes{};
    for (qsizetype step = 0; step < nodes.size() + kAhead; ++step) {
        if (const qsizetype i = step - kAhead; i >= 0) {
            const auto [nameHash, keyHash] = nodeHashes[size_t(i % kAhead)];
            byName.add(nameHash, nodes[i].name, i, nodeName);
            byKey.add(keyHash, nodeKey(i), i, nodeKey);
        }
        if (step < nodes.size()) {
            keys.append(nodeTagKey(nodes[step].name));
            const std::pair<size_t, size_t> hashes{byName.hash(nodes[step].name), byKey.hash(nodeKey(step))};
            byName.prefetch(hashes.first);
            byKey.prefetch(hashes.second);
            nodeHashes[size_t(step % kAhead)] = hashes;
        }
    }

    struct Pending {
        size_t nameHash = 0;
        std::optional<qsizetype> node;  // by exact name: the node, or -1 when ambiguous
        QString key;                    // else the key, when it has one
        size_t keyHash = 0;
    };
    std::array<Pending, kAhead> pending;
    // A flat list in the servers' order: a hash of the results cost more
    // per server the longer the list grew.
    nodelist::ServerTags map;
    map.reserve(std::min(servers.size(), nodes.size()));
    for (qsizetype step = 0; step < servers.size() + kAhead; ++step) {
        if (const qsizetype i = step - kAhead; i >= 0) {
            const Pending& server = pending[size_t(i % kAhead)];
            std::optional<qsizetype> node = server.node;
            if (!node && !server.key.isEmpty()) node = byKey.find(server.keyHash, server.key, nodeKey);
            if (node && *node >= 0) map.emplaceBack(servers[i].id, nodes[*node].tags);
        }
        if (const qsizetype i = step - kHalf; i >= 0 && i < servers.size()) {
            Pending& server = pending[size_t(i % kAhead)];
            server.node = byName.find(server.nameHash, servers[i].city, nodeName);
            server.key = server.node ? QString() : nodeTagKey(servers[i].city);
            if (!server.key.isEmpty()) {
                server.keyHash = byKey.hash(server.key);
                byKey.prefetch(server.keyHash);
            }
        }
        if (step < servers.size()) {
            Pending& server = pending[size_t(step % kAhead)];
            server.nameHash = byName.hash(servers[step].city);
            byName.prefetch(server.nameHash);
        }
    }
    return map;
}

void applyNodeTags(const QList<PanelNode>& nodes, const QList<VPNServer>& servers, ConnectionModel& model) {
    model.addNodeTags(nodeTagMap(nodes, servers));
}

}  // namespace tessiv
