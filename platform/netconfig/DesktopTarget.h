#pragma once

#include "netconfig/NetConfig.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tessiv::platform {

// One desktop's proxy setting store of the user, seen as a proxies
// configuration. A value the store holds but that cannot be read exactly is
// given as a non-text, non-number value, so that readers refuse it rather than
// guess. Changes are planned key by key in the store's own terms, with each
// key's exact value before, so that they can be put back exactly.
class DesktopTarget {
public:
    virtual ~DesktopTarget() = default;
    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual std::optional<QVariantMap> read(int& status) = 0;
    // The keys that writing the configuration changes (its kinds' keys, an
    // absent key resetting the setting, and the proxy mode that follows from
    // them), read from the store as it is now. A key that already holds the
    // value to write is left out.
    virtual std::optional<StoreKeys> plan(const QVariantMap& configuration, int& status) = 0;
    // The keys of an earlier plan that still hold the value written, each
    // with its value before to write back. A key changed since is left out.
    virtual std::optional<StoreKeys> planReturn(const StoreKeys& written, int& status) = 0;
    // Writes each key's written value, all in one step where the store
    // allows it.
    virtual bool write(const StoreKeys& keys, int& status) = 0;
    // Tells running programs to pick up the written settings.
    virtual bool notify(int& status) = 0;
    // The hosts the user wants reached directly; nothing when the store
    // cannot be read.
    virtual std::optional<QStringList> exceptions(int& /*status*/) { return QStringList(); }
    // The folders where the store's files change.
    virtual QStringList watchPaths() const { return {}; }

protected:
    // Checks every kind's address and port before the first write, so that a
    // refused value leaves the settings as they were. Gives whether some kind
    // is enabled with a host, or nothing (EINVAL in status) when a value is
    // refused. portAccepted is asked for each kind index (http, https, socks).
    static std::optional<bool> checkKinds(const QVariantMap& configuration,
                                          const std::function<bool(int kind, qint64 port)>& portAccepted,
                                          int& status);
};

}  // namespace tessiv::platform
