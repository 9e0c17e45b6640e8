/*
 * Decides which client lease holds the system proxy and puts the settings back when that lease
 * ends. The public operations take a turn in the chain, then run a Locked method or
 * restoreProxy(), which expect the turn to be held. A caller can lose its standing during an
 * await, so enableLocked() tests it again afterwards. A failed restore sets m_needsRecovery and,
 * unless the daemon is stopping, leaves a retry scheduled through reconcile().
 */
#include "ProxyController.h"

#include "ProxyHelperConfiguration.h"

namespace tessiv::helper {

const QString ProxyController::kComeBack = QStringLiteral("请回到当前使用的 Linux 账户，再重试。");
const QString ProxyController::kSettingsChanged = QStringLiteral("当前系统代理已被更改，请重新连接。");

ProxyController::ProxyController(SystemProxy& proxy, ConsoleUID consoleUID, RetryScheduler& scheduler,
                                 QString displayName, QObject* parent)
    : QObject(parent),
      m_proxy(proxy),
      m_consoleUID(std::move(consoleUID)),
      m_scheduler(scheduler),
      m_displayName(std::move(displayName)) {}

QString ProxyController::otherOwnerText() const {
    return L(SystemProxyError::alreadyInUse(m_displayName).text());
}

QString ProxyController::invalidPortText() {
    return L(SystemProxyError(SystemProxyError::Kind::invalidPort).text());
}

// A lease is live while it is open and its user is the one at the console; with no known console
// user, none is live.
bool ProxyController::isLeaseLive(const Lease& lease) const {
    if (!lease || !lease->isOpen()) return false;
    const auto console = m_consoleUID();
    return console && *console == lease->uid();
}

void ProxyController::closeStale(const Lease& lease) {
    lease->close();
    Q_EMIT leaseStale(lease);
}

// Each operation waits for its turn in the chain and holds it to its end.
QCoro::Task<ProxyController::Reply> ProxyController::enable(qint64 port, Lease lease) {
    co_await m_chain.turn();
    // A named local in the coroutine frame, so the turn lasts through the awaits below; a
    // temporary would give it up at once.
    const SerialChain::Turn turn(m_chain);
    auto reply = co_await enableLocked(port, lease);
    co_return reply;
}

QCoro::Task<ProxyController::Reply> ProxyController::restore(Lease lease) {
    co_await m_chain.turn();
    const SerialChain::Turn turn(m_chain);
    auto reply = co_await restoreLocked(lease);
    co_return reply;
}

QCoro::Task<bool> ProxyController::isApplied(Lease lease) {
    co_await m_chain.turn();
    const SerialChain::Turn turn(m_chain);
    const bool applied = co_await isAppliedLocked(lease);
    co_return applied;
}

QCoro::Task<void> ProxyController::disconnected(Lease lease) {
    co_await m_chain.turn();
    const SerialChain::Turn turn(m_chain);
    // A late disconnect of a former owner must not undo the proxy of the lease that replaced it.
    if (m_owner && m_owner == lease) co_await restoreProxy();
}

QCoro::Task<void> ProxyController::reconcile() {
    co_await m_chain.turn();
    const SerialChain::Turn turn(m_chain);
    co_await reconcileLocked();
}

QCoro::Task<bool> ProxyController::shutdown() {
    co_await m_chain.turn();
    const SerialChain::Turn turn(m_chain);
    const auto failure = co_await restoreProxy();
    co_return !failure;
}

QCoro::Task<ProxyController::Reply> ProxyController::enableLocked(qint64 port, Lease lease) {
    if (port < 1 || port > 65535) co_return invalidPortText();
    if (!isCallerLive(lease)) co_return kComeBack;
    if (m_owner && isLeaseLive(m_owner)) {
        // If the live owner holds port 8080, its own request for 8080 only checks the settings,
        // while 9090 or another lease gets the refusal.
        if (m_owner != lease || m_ownerPort != port) co_return otherOwnerText();
        const bool applied = co_await m_proxy.isAppliedToActiveServices();
        if (isCallerLive(lease)) co_return applied ? Reply() : Reply(kSettingsChanged);
        co_await restoreProxy();
        co_return kComeBack;
    }
    // closeStale() leaves m_owner set, so the next test still restores the old owner's settings
    // before the new enable.
    if (m_owner) closeStale(m_owner);
    if (m_needsRecovery || m_owner) {
        if (auto failure = co_await restoreProxy()) co_return failure;
    }
    if (!isCallerLive(lease)) co_return kComeBack;
    std::optional<QString> enableFailure;
    try {
        co_await m_proxy.enable(port, true);
    } catch (const SystemProxyError& error) {
        // C++ forbids co_await in a handler, so the text is carried out and the rollback runs
        // after it.
        enableFailure = L(error.text());
    }
    if (enableFailure) {
        // A half-applied change is rolled back from the journal.
        co_await restoreProxy();
        co_return enableFailure;
    }
    m_owner = lease;
    m_ownerPort = port;
    // The console user may have changed while the proxy was being set; the new settings are then
    // taken back.
    if (isCallerLive(lease)) co_return Reply();
    co_await restoreProxy();
    co_return kComeBack;
}

QCoro::Task<ProxyController::Reply> ProxyController::restoreLocked(Lease lease) {
    if (!isCallerLive(lease)) co_return kComeBack;
    if (m_owner && m_owner != lease && isLeaseLive(m_owner)) co_return otherOwnerText();
    co_return co_await restoreProxy();
}

QCoro::Task<bool> ProxyController::isAppliedLocked(Lease lease) {
    if (!isCallerLive(lease) || m_owner != lease) co_return false;
    const bool applied = co_await m_proxy.isAppliedToActiveServices();
    co_return applied && isCallerLive(lease);
}

QCoro::Task<void> ProxyController::reconcileLocked() {
    // shutdown() does its own restore, so nothing is left to reconcile here.
    if (m_shuttingDown) co_return;
    if (m_owner) {
        if (isLeaseLive(m_owner)) co_return;
        closeStale(m_owner);
        co_await restoreProxy();
    } else if (m_needsRecovery) {
        co_await restoreProxy();
    }
}

QCoro::Task<ProxyController::Reply> ProxyController::restoreProxy() {
    // Ownership ends even if the restore fails; from then on m_needsRecovery alone keeps the duty
    // to restore.
    m_owner.reset();
    m_ownerPort = 0;
    std::optional<QString> failure;
    try {
        co_await m_proxy.recoverIfNeeded();
    } catch (const SystemProxyError& error) {
        failure = L(error.text());
    }
    if (!failure) {
        m_needsRecovery = false;
        m_scheduler.cancel();
        co_return Reply();
    }
    m_needsRecovery = true;
    // One retry waits at a time, and none is set once the daemon is stopping.
    if (!m_scheduler.isScheduled() && !m_shuttingDown) {
        m_scheduler.schedule(kRetryDelay, [this] {
            // Not awaited: the retry runs in the chain like any other operation.
            reconcile();
        });
    }
    co_return failure;
}

}  // namespace tessiv::helper
