#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

namespace tessiv {

namespace platform {
class NetConfig;
class NetConfigWatcher;
}  // namespace platform

// The application's own traffic follows the desktop's proxy settings, so
// that while connected it too goes through the core. One resolver reads the
// settings in force (NetState::effectiveProxies), keeps them as a snapshot
// under a lock and answers every thread's proxy questions from it: HTTPS to
// the HTTPS proxy, other HTTP to the HTTP proxy, anything else to SOCKS; a
// missing HTTP or HTTPS proxy falls back to SOCKS, and a plain socket with no
// SOCKS proxy tunnels through the HTTPS proxy. Hosts on the exception list, "none",
// automatic settings (a proxy auto-configuration file is not evaluated) and
// unreadable settings go direct; a kind with a bad host or port counts as
// not set. A change in the store refreshes the snapshot.
//
// Qt itself never proxies loopback hosts (localhost, 127.0.0.0/8, ::1) for
// the application-wide factory; a network manager given its own factory
// (makeFactory) is asked for every host.
class SystemProxyResolver final : public QObject {
    Q_OBJECT

public:
    struct Snapshot {
        std::optional<QNetworkProxy> http;
        std::optional<QNetworkProxy> https;
        std::optional<QNetworkProxy> socks;
        QStringList exceptions;

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    explicit SystemProxyResolver(std::shared_ptr<platform::NetConfig> config, QObject* parent = nullptr);
    ~SystemProxyResolver() override;

    // What the composition root calls once, before any network client
    // exists: reads the settings, makes the resolver the application's proxy
    // factory (QNetworkProxy::applicationProxy() then follows it too, for the
    // chat view) and refreshes it whenever the store changes.
    static SystemProxyResolver* installForApplication(std::shared_ptr<platform::NetConfig> config,
                                                      QObject* parent = nullptr);

    // Reads the settings on the calling thread (at most the store's deadline).
    void refreshNow();
    // Reads them on the resolver's worker; a newer refresh wins.
    QCoro::Task<void> refresh();
    // Refreshes on every change the store's folders show.
    void watch();

    Snapshot snapshot() const;
    QList<QNetworkProxy> proxiesFor(const QNetworkProxyQuery& query) const;
    // A factory answering from this resolver's snapshot; usable from any
    // thread, also after the resolver is gone. The caller owns it (Qt takes
    // it over when installed).
    QNetworkProxyFactory* makeFactory() const;

    // The snapshot of a proxies configuration as the store gives it.
    static Snapshot snapshotOf(const std::optional<QVariantMap>& proxies);
    static QList<QNetworkProxy> select(const Snapshot& snapshot, const QNetworkProxyQuery& query);
    // Exception entries: "host", "*.domain", ".domain", "*", "<local>" (names
    // without a dot) and address ranges "10.0.0.0/8"; case aside.
    static bool isException(const QStringList& exceptions, const QString& host);

Q_SIGNALS:
    // A refresh put a new snapshot in force.
    void refreshed();

private:
    struct Shared {
        mutable std::mutex mutex;
        Snapshot snapshot;
    };
    void apply(Snapshot snapshot);

    std::shared_ptr<platform::NetConfig> m_config;
    std::shared_ptr<Shared> m_shared;
    QThreadPool m_worker;
    quint64 m_generation = 0;
    platform::NetConfigWatcher* m_watcher = nullptr;
};

}  // namespace tessiv
