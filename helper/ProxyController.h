#pragma once

#include "ClientLease.h"
#include "RetryScheduler.h"
#include "SerialChain.h"

#include "systemproxy/SystemProxy.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tessiv::helper {

// The daemon's single owner of the system proxy. Client requests, closed
// connections, console changes, the start-up check, the restore retry and the
// shutdown all run through one first-in, first-out chain; one live lease at a
// time owns the proxy. Replies are Chinese texts; no text is success.
class ProxyController final : public QObject {
    Q_OBJECT
public:
    using Reply = std::optional<QString>;
    using ConsoleUID = std::function<std::optional<uid_t>()>;
    using Lease = std::shared_ptr<ClientLease>;

    static const QString kComeBack;
    static const QString kSettingsChanged;
    static constexpr std::chrono::seconds kRetryDelay{5};

    ProxyController(SystemProxy& proxy, ConsoleUID consoleUID, RetryScheduler& scheduler, QString displayName,
                    QObject* parent = nullptr);

    QCoro::Task<Reply> enable(qint64 port, Lease lease);
    QCoro::Task<Reply> restore(Lease lease);
    QCoro::Task<bool> isApplied(Lease lease);
    QCoro::Task<void> disconnected(Lease lease);
    QCoro::Task<void> reconcile();
    QCoro::Task<bool> shutdown();

    // Set once, outside the chain, when the daemon begins to stop.
    void setShuttingDown() { m_shuttingDown = true; }

    const Lease& owner() const { return m_owner; }
    bool needsRecovery() const { return m_needsRecovery; }

    QString otherOwnerText() const;
    static QString invalidPortText();

Q_SIGNALS:
    // A lease the controller closed as stale: its connection finishes its
    // replies and closes, so the client's next call runs under a new lease.
    void leaseStale(const std::shared_ptr<ClientLease>& lease);

private:
    QCoro::Task<Reply> enableLocked(qint64 port, Lease lease);
    QCoro::Task<Reply> restoreLocked(Lease lease);
    QCoro::Task<bool> isAppliedLocked(Lease lease);
    QCoro::Task<void> reconcileLocked();
    QCoro::Task<Reply> restoreProxy();
    void closeStale(const Lease& lease);
    bool isLeaseLive(const Lease& lease) const;
    bool isCallerLive(const Lease& lease) const { return !m_shuttingDown && isLeaseLive(lease); }

    SystemProxy& m_proxy;
    ConsoleUID m_consoleUID;
    RetryScheduler& m_scheduler;
    QString m_displayName;
    SerialChain m_chain;
    Lease m_owner;
    qint64 m_ownerPort = 0;
    bool m_needsRecovery = true;
    bool m_shuttingDown = false;
};

}  // namespace tessiv::helper
