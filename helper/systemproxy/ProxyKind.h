#pragma once

#include "netconfig/ProxyKeys.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tessiv {

// The three proxy kinds, in the order they are always written.
enum class ProxyKind { http, https, socks };

QString rawValue(ProxyKind kind);
std::optional<ProxyKind> proxyKindFromRawValue(const QString& raw);

// The kind list of an enable: http, https and, when asked for, socks.
QList<ProxyKind> proxyKinds(bool withSOCKS);

// One kind's settings; an absent field is an absent key.
struct ProxyValues {
    std::optional<qint64> enabled;
    std::optional<QString> address;
    std::optional<qint64> port;

    bool operator==(const ProxyValues&) const = default;

    // What an enable writes for a port: enabled, 127.0.0.1, the port.
    static ProxyValues target(qint64 port);
};

// Reading and writing the kinds of a proxies configuration.
class ProxyConfiguration {
public:
    // A number that equals its own integer value gives it (a Boolean gives 0
    // or 1); a fraction, a text or anything else gives nothing.
    static std::optional<qint64> integer(const QVariant& value);

    using Integer = std::optional<qint64> (*)(const QVariant&);

    // One kind's values; nothing when a present key holds a value of the
    // wrong type, which makes the kind unreadable.
    static std::optional<ProxyValues> read(ProxyKind kind, const QVariantMap& configuration);
    // The same under other keys, with numbers read by `integer`.
    static std::optional<ProxyValues> read(const platform::proxykeys::KindKeys& keys, const QVariantMap& map,
                                           Integer integer);

    // Writes one kind's values; an absent field removes its key.
    static void write(ProxyKind kind, const ProxyValues& values, QVariantMap& configuration);
    static void write(const platform::proxykeys::KindKeys& keys, const ProxyValues& values, QVariantMap& map);

    // An automatic-proxy key that is present and not the number 0.
    static bool hasAutomaticProxy(const QVariantMap& configuration);
};

}  // namespace tessiv
