/*
 * Moves proxy settings between ProxyValues and a proxies configuration map, one ProxyKind at a
 * time. read and write work on the same three keys, so writing back what was read restores which
 * keys are present and what they say, with numbers stored as qint64. The ProxyKind overloads look
 * up the key names and pass them to the overloads that take keys, while integer decides which
 * numbers read accepts. No state is kept here; the caller owns the map.
 */
#include "systemproxy/ProxyKind.h"

#include <cmath>

namespace tessiv {

namespace {

// The enum value is the table index (http 0, https 1, socks 2), so ProxyKind and the table have to
// stay in the same order.
const platform::proxykeys::KindKeys& keysOf(ProxyKind kind) {
    return platform::proxykeys::kKindKeys[int(kind)];
}

// Kept apart from integer() because hasAutomaticProxy also has to recognise fractions, which
// integer() refuses.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString rawValue(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::http:
        return QStringLiteral("http");
    case ProxyKind::https:
        return QStringLiteral("https");
    case ProxyKind::socks:
        return QStringLiteral("socks");
    }
    return {};
}

// Matching goes through rawValue so that the two directions cannot drift apart. It is exact:
// "HTTP" gives nothing.
std::optional<ProxyKind> proxyKindFromRawValue(const QString& raw) {
    for (auto kind : {ProxyKind::http, ProxyKind::https, ProxyKind::socks}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

QList<ProxyKind> proxyKinds(bool withSOCKS) {
    if (withSOCKS) return {ProxyKind::http, ProxyKind::https, ProxyKind::socks};
    return {ProxyKind::http, ProxyKind::https};
}

ProxyValues ProxyValues::target(qint64 port) {
    return ProxyValues{1, QStringLiteral("127.0.0.1"), port};
}

std::optional<qint64> ProxyConfiguration::integer(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const auto unsignedValue = value.toULongLong();
        // A value above 2^63 - 1 has no qint64 form and would come out of the cast negative.
        if (unsignedValue > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(unsignedValue);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        const auto whole = qint64(number);
        // The cast drops a fraction and the comparison exposes it: 8080.0 gives 8080, while 8080.5
        // comes back as 8080.0 and is refused.
        if (double(whole) != number) return std::nullopt;
        return whole;
    }
    default:
        return std::nullopt;
    }
}

std::optional<ProxyValues> ProxyConfiguration::read(ProxyKind kind, const QVariantMap& configuration) {
    return read(keysOf(kind), configuration, &ProxyConfiguration::integer);
}

// An empty map gives a ProxyValues with three absent fields, which is a valid result and not the
// same as nothing.
std::optional<ProxyValues> ProxyConfiguration::read(const platform::proxykeys::KindKeys& keys, const QVariantMap& map,
                                                    Integer integer) {
    ProxyValues values;
    if (map.contains(keys.enabled)) {
        values.enabled = integer(map.value(keys.enabled));
        if (!values.enabled) return std::nullopt;
    }
    if (map.contains(keys.address)) {
        const auto address = map.value(keys.address);
        if (address.typeId() != QMetaType::QString) return std::nullopt;
        values.address = address.toString();
    }
    if (map.contains(keys.port)) {
        values.port = integer(map.value(keys.port));
        if (!values.port) return std::nullopt;
    }
    return values;
}

void ProxyConfiguration::write(ProxyKind kind, const ProxyValues& values, QVariantMap& configuration) {
    write(keysOf(kind), values, configuration);
}

void ProxyConfiguration::write(const platform::proxykeys::KindKeys& keys, const ProxyValues& values, QVariantMap& map) {
    if (values.enabled) map.insert(keys.enabled, *values.enabled);
    else map.remove(keys.enabled);
    if (values.address) map.insert(keys.address, *values.address);
    else map.remove(keys.address);
    if (values.port) map.insert(keys.port, *values.port);
    else map.remove(keys.port);
}

bool ProxyConfiguration::hasAutomaticProxy(const QVariantMap& configuration) {
    for (const auto& key : {platform::proxykeys::kProxyAutoConfigEnable, platform::proxykeys::kProxyAutoDiscoveryEnable}) {
        if (!configuration.contains(key)) continue;
        const auto value = configuration.value(key);
        if (!isNumber(value)) return true;
        // A number counts by its integer part, as the preferences store it.
        const double number = value.toDouble();
        // 0.5 truncates to 0 and counts as off, 1.5 counts as on, and so do NaN and infinity.
        if (!std::isfinite(number) || std::trunc(number) != 0.0) return true;
    }
    return false;
}

}  // namespace tessiv
