#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tessiv::platform {

// One network service of the current set: on the desktop, one proxy setting
// store (GNOME, KDE) of the user; in the file store, an entry of its document.
struct NetService {
    QString id;
    std::optional<QString> name;
    bool enabled = true;
};

// A service's proxies protocol. The configuration is whatever the store holds
// (normally a dictionary of "HTTPEnable", "HTTPProxy", … keys); absent when
// the service has none.
struct NetProxies {
    bool enabled = true;
    std::optional<QVariant> configuration;
};

// One key of a store that keeps proxy settings under keys of its own (a
// desktop's), with its exact value before a change and the value the change
// writes; an absent value is a key that is not set.
struct StoreKey {
    QString key;
    std::optional<QByteArray> before;
    std::optional<QByteArray> written;

    bool operator==(const StoreKey&) const = default;
};
using StoreKeys = QList<StoreKey>;

// A session on the network preferences: read the current set, stage changes
// in memory, store them (commit) and put the stored settings into force
// (apply). Every call that fails leaves its reason in status().
class NetPrefs {
public:
    virtual ~NetPrefs() = default;

    // Takes the preferences lock without waiting; false while another session
    // (in this or another process) holds it.
    virtual bool lock() = 0;
    virtual void unlock() = 0;

    // The services of the current set in the set's order; nothing when the set
    // cannot be read.
    virtual std::optional<QList<NetService>> services() = 0;
    // A service's proxies protocol as staged; nothing when the service or its
    // protocol does not exist.
    virtual std::optional<NetProxies> proxies(const QString& serviceId) = 0;
    // Stages a new configuration for a service, or none at all.
    virtual bool stage(const QString& serviceId, const std::optional<QVariantMap>& configuration) = 0;
    virtual bool commit() = 0;
    virtual bool apply() = 0;

    // A store with keys of its own tells, for a service staged with stage(),
    // each key the commit changes. Nothing from a store whose configuration
    // is all it keeps.
    virtual std::optional<StoreKeys> stagedKeys(const QString& /*serviceId*/) { return std::nullopt; }
    // Stages putting back the value before of every key that still holds the
    // value written; a key changed since stays. changed tells whether some
    // key is staged.
    virtual bool stageReturn(const QString& /*serviceId*/, const StoreKeys& /*keys*/, bool& /*changed*/) {
        return false;
    }
    // Whether some key still holds the value written, read afresh from the
    // store; nothing when the store cannot be read.
    virtual std::optional<bool> holdsWritten(const QString& /*serviceId*/, const StoreKeys& /*keys*/) {
        return std::nullopt;
    }

    virtual int status() const = 0;
};

// The network state in force: the primary service of each address family and
// the effective proxy settings.
class NetState {
public:
    enum class Family { IPv4, IPv6 };

    virtual ~NetState() = default;
    virtual std::optional<QString> primaryService(Family family) = 0;
    // The proxy settings in force, keyed as a proxies configuration, with the
    // hosts that go direct under "ExceptionsList"; nothing when they cannot
    // be read.
    virtual std::optional<QVariantMap> effectiveProxies() = 0;
};

// Opens sessions on one network configuration. Implementations are used from
// one worker thread at a time.
class NetConfig {
public:
    struct OpenedPrefs {
        std::unique_ptr<NetPrefs> prefs;  // null when the session cannot be opened
        int status = 0;
    };

    virtual ~NetConfig() = default;
    virtual OpenedPrefs openPrefs() = 0;
    // Null when the state cannot be reached.
    virtual std::unique_ptr<NetState> openState() = 0;
    // The folders whose entries change when the settings in force change
    // (a store replaces its files by renaming, so folders are watched, not
    // files). Empty when the configuration has no way to tell.
    virtual QStringList watchPaths() const { return {}; }
};

}  // namespace tessiv::platform
