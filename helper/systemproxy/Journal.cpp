/*
 * Stores the proxy values saved for each service as a binary property list, reads them back, and
 * works out which of them may be put back. decode() checks types and structure, while isValid()
 * checks ranges and completeness; neither calls the other, and encode() does not validate, so a
 * journal read from bytes needs both checks before use. ServiceSnapshot::restoring() then merges
 * saved values into a current configuration without writing anything itself.
 */
#include "systemproxy/Journal.h"

#include "plist/PropertyList.h"

#include <QSet>

namespace tessiv {

namespace {

// Used at two levels: for the journal's own port and, through kValueKeys, inside each kind's
// values. These strings are the stored format, so changing one makes existing journals unreadable.
const QString kPort = QStringLiteral("port");
const QString kKinds = QStringLiteral("kinds");
const QString kServices = QStringLiteral("services");
const QString kId = QStringLiteral("id");
const QString kValues = QStringLiteral("values");
const QString kStore = QStringLiteral("store");
const QString kKey = QStringLiteral("key");
const QString kBefore = QStringLiteral("before");
const QString kWritten = QStringLiteral("written");
// A kind's values in the journal, under keys of their own.
const platform::proxykeys::KindKeys kValueKeys{QStringLiteral("enabled"), QStringLiteral("address"), kPort};

// Only a property-list integer counts; Booleans and reals are other types.
std::optional<qint64> plistInteger(const QVariant& value) {
    // The type is tested first because toLongLong() also converts: true would become 1 and the
    // string "8080" would become 8080.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) return value.toLongLong();
    return std::nullopt;
}

std::optional<ProxyValues> decodeValues(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return ProxyConfiguration::read(kValueKeys, value.toMap(), plistInteger);
}

QVariantMap encodeValues(const ProxyValues& values) {
    QVariantMap map;
    ProxyConfiguration::write(kValueKeys, values, map);
    return map;
}

// Reads an id, a flat list that alternates kind and values, and optional store keys. Any wrong
// type refuses the whole service, so no partly read snapshot is returned.
std::optional<ServiceSnapshot> decodeService(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const auto map = value.toMap();
    if (map.value(kId).typeId() != QMetaType::QString || map.value(kValues).typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    ServiceSnapshot snapshot{map.value(kId).toString(), {}};
    const auto pairs = map.value(kValues).toList();
    // An odd length would leave a kind without values and make pairs[i + 1] read past the end.
    // With four elements the loop reads 0 with 1, then 2 with 3.
    if (pairs.size() % 2 != 0) return std::nullopt;
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        if (pairs[i].typeId() != QMetaType::QString) return std::nullopt;
        const auto kind = proxyKindFromRawValue(pairs[i].toString());
        const auto values = decodeValues(pairs[i + 1]);
        // A repeated kind is refused, since nothing says which of the two saved values is right.
        if (!kind || !values || snapshot.values.contains(*kind)) return std::nullopt;
        snapshot.values.emplace(*kind, *values);
    }
    // Without this field storeKeys stays unset, which is distinct from a stored empty list.
    if (map.contains(kStore)) {
        if (map.value(kStore).typeId() != QMetaType::QVariantList) return std::nullopt;
        platform::StoreKeys keys;
        for (const auto& entry : map.value(kStore).toList()) {
            if (entry.typeId() != QMetaType::QVariantMap) return std::nullopt;
            const auto fields = entry.toMap();
            if (fields.value(kKey).typeId() != QMetaType::QString) return std::nullopt;
            platform::StoreKey key{fields.value(kKey).toString(), std::nullopt, std::nullopt};
            for (const auto& [name, field] : {std::pair{kBefore, &key.before}, std::pair{kWritten, &key.written}}) {
                // A missing field stays absent in the key and is not turned into empty bytes.
                if (!fields.contains(name)) continue;
                if (fields.value(name).typeId() != QMetaType::QByteArray) return std::nullopt;
                *field = fields.value(name).toByteArray();
            }
            keys.append(key);
        }
        snapshot.storeKeys = keys;
    }
    return snapshot;
}

QVariantList encodeStoreKeys(const platform::StoreKeys& keys) {
    QVariantList list;
    for (const auto& key : keys) {
        QVariantMap fields{{kKey, key.key}};
        if (key.before) fields.insert(kBefore, *key.before);
        if (key.written) fields.insert(kWritten, *key.written);
        list.append(fields);
    }
    return list;
}

}  // namespace

// Puts a saved value back only where the current one still equals target, so a setting changed in
// the meantime is kept. With target port 8080 and saved port 3128, other fields being equal, a
// current 8080 becomes 3128 but a current 9090 stays.
std::optional<QVariantMap> ServiceSnapshot::restoring(const QVariantMap& configuration,
                                                      const ProxyValues& target) const {
    auto result = configuration;
    bool changed = false;
    for (const auto& [kind, saved] : values) {
        // Restoring this kind would change nothing, so it must not count as a change.
        if (saved == target) continue;
        // Compared with the configuration passed in, not with result, so writing one kind cannot
        // affect the test of the next.
        const auto current = ProxyConfiguration::read(kind, configuration);
        if (!current || *current != target) continue;
        ProxyConfiguration::write(kind, saved, result);
        changed = true;
    }
    // Nothing tells the caller that no write is needed.
    if (!changed) return std::nullopt;
    return result;
}

bool Journal::isValid() const {
    if (port < 1 || port > 65535) return false;
    // The list must equal one of the two full sets, order included; a subset is refused.
    if (kinds != proxyKinds(false) && kinds != proxyKinds(true)) return false;
    if (services.isEmpty() || services.size() > 2) return false;
    QSet<QString> ids;
    for (const auto& service : services) {
        if (service.id.isEmpty() || service.id.size() > 128 || ids.contains(service.id)) return false;
        ids.insert(service.id);
        // The equal count, together with the lookup of each kind below, rules out both missing and
        // additional kinds.
        if (service.values.size() != size_t(kinds.size())) return false;
        for (const auto kind : kinds) {
            const auto it = service.values.find(kind);
            if (it == service.values.end()) return false;
            // An absent flag is accepted; a present one must be 0 or 1, so 2 is refused.
            if (it->second.enabled && *it->second.enabled != 0 && *it->second.enabled != 1) return false;
        }
        if (service.storeKeys) {
            if (service.storeKeys->size() > kMaximumStoreKeys) return false;
            for (const auto& key : *service.storeKeys) {
                if (key.key.isEmpty() || key.key.size() > 256) return false;
            }
        }
    }
    return true;
}

std::optional<QByteArray> Journal::encode() const {
    QVariantList kindList;
    for (const auto kind : kinds) kindList.append(rawValue(kind));
    QVariantList serviceList;
    for (const auto& service : services) {
        QVariantList pairs;
        // Walking kinds rather than the map writes the pairs in the journal's own order. A kind
        // without saved values is skipped here, and isValid() would refuse such a journal.
        for (const auto kind : kinds) {
            const auto it = service.values.find(kind);
            if (it == service.values.end()) continue;
            pairs.append(rawValue(kind));
            pairs.append(encodeValues(it->second));
        }
        QVariantMap entry{{kId, service.id}, {kValues, pairs}};
        if (service.storeKeys) entry.insert(kStore, encodeStoreKeys(*service.storeKeys));
        serviceList.append(entry);
    }
    const QVariantMap top{{kPort, port}, {kKinds, kindList}, {kServices, serviceList}};
    return platform::PropertyList::serialize(top, platform::PropertyList::Format::Binary);
}

std::optional<Journal> Journal::decode(const QByteArray& bytes) {
    // Only the binary form that encode() writes is accepted; a property list in XML is refused
    // before parsing.
    if (!bytes.startsWith("bplist00")) return std::nullopt;
    const auto parsed = platform::PropertyList::parse(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const auto top = parsed->toMap();
    Journal journal;
    const auto port = plistInteger(top.value(kPort));
    if (!port || top.value(kKinds).typeId() != QMetaType::QVariantList ||
        top.value(kServices).typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    // Any integer is taken here: 70000 decodes, and isValid() refuses it.
    journal.port = *port;
    for (const auto& entry : top.value(kKinds).toList()) {
        if (entry.typeId() != QMetaType::QString) return std::nullopt;
        const auto kind = proxyKindFromRawValue(entry.toString());
        if (!kind) return std::nullopt;
        journal.kinds.append(*kind);
    }
    for (const auto& entry : top.value(kServices).toList()) {
        auto service = decodeService(entry);
        // One bad service refuses the whole journal, so a caller never gets a shortened list of
        // services to restore.
        if (!service) return std::nullopt;
        journal.services.append(std::move(*service));
    }
    return journal;
}

}  // namespace tessiv
