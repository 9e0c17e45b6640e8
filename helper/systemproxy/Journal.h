#pragma once

#include "systemproxy/ProxyKind.h"

#include "netconfig/NetConfig.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>

namespace tessiv {

// One service's proxy settings as they were before an enable; for a store
// with keys of its own, also each key the enable changed, with its exact
// value before and the value written.
struct ServiceSnapshot {
    QString id;
    std::map<ProxyKind, ProxyValues> values;
    std::optional<platform::StoreKeys> storeKeys;

    bool operator==(const ServiceSnapshot&) const = default;

    // The configuration with each saved kind written back where the kind still
    // reads as the target; nothing when no kind changed. A kind someone
    // changed since, or whose saved values were the target already, stays.
    std::optional<QVariantMap> restoring(const QVariantMap& configuration, const ProxyValues& target) const;
};

// The restore journal "system-proxy.plist": a binary property list of the
// port, the kind list and one snapshot per active service. A snapshot's
// store keys go under "store", a list of {"key", "before", "written"} with
// the values as data; journals without it are read as before.
struct Journal {
    static constexpr qsizetype kMaximumSize = 65536;
    static constexpr qsizetype kMaximumStoreKeys = 32;

    qint64 port = 0;
    QList<ProxyKind> kinds;
    QList<ServiceSnapshot> services;

    bool operator==(const Journal&) const = default;

    bool isValid() const;
    // The file's bytes; nothing when they cannot be produced.
    std::optional<QByteArray> encode() const;
    // Parses a binary property list of the journal's shape (validity is
    // checked separately); nothing when the bytes do not have that shape.
    static std::optional<Journal> decode(const QByteArray& bytes);
};

}  // namespace tessiv
