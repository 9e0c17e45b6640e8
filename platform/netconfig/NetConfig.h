#pragma once

#include <QList>
#include <QString>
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

    virtual int status() const = 0;
};

// The network state in force: the primary service of each address family and
// the effective proxy settings.
class NetState {
public:
    enum class Family { IPv4, IPv6 };

    virtual ~NetState() = default;
    virtual std::optional<QString> primaryService(Family family) = 0;
    // The proxy settings in force, keyed as a proxies configuration; nothing
    // when they cannot be read.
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
};

}  // namespace tessiv::platform
