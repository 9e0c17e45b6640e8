/*
 * Carries a session through restoring, signing in and signing out as coroutines that wait for
 * keyring jobs on another queue. useOrigin, establish and signOut each raise m_generation; restore
 * only notes it. After each wait a coroutine compares its ticket with the counter and leaves the
 * state alone when they differ. establish and signOut set the per-origin block before their
 * keyring job and lift it only when the job has succeeded, so the order of those steps matters.
 */
#include "panel/AccountSessionManager.h"

#include "panel/SameOrigin.h"
#include "panel/SerialQueue.h"
#include "service/PanelError.h"
#include "settings/UserDefaults.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <qcoro/qcorofuture.h>

namespace tessiv {

namespace {

// Keyring jobs: plain functions whose parameters are copied into their
// frames, so nothing they use belongs to the main thread.
QCoro::Task<std::optional<AccountSession>> loadJob(SessionKeychain keychain, QUrl origin, bool allowPrompt) {
    co_return co_await keychain.load(origin, allowPrompt);
}

QCoro::Task<void> saveJob(SessionKeychain keychain, AccountSession session, QUrl origin) {
    co_await keychain.save(session, origin);
}

QCoro::Task<void> removeSessionJob(SessionKeychain keychain, AccountSession session, QUrl origin) {
    co_await keychain.remove(session, origin);
}

QCoro::Task<void> removeJob(SessionKeychain keychain, QUrl origin) {
    co_await keychain.remove(origin);
}

}  // namespace

SerialQueue& AccountSessionManager::keychainQueue() {
    // Allocated once and never deleted, so no destructor runs at exit while a job might still be
    // using the queue.
    static SerialQueue* queue = new SerialQueue(QStringLiteral("tessiv.account-session"));
    return *queue;
}

AccountSessionManager::AccountSessionManager(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent)
    : AccountSessionManager(std::move(defaults), SessionKeychain(), parent) {}

AccountSessionManager::AccountSessionManager(std::shared_ptr<platform::UserDefaults> defaults, SessionKeychain keychain,
                                             QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_keychain(std::move(keychain)) {}

AccountSessionManager::~AccountSessionManager() = default;

void AccountSessionManager::assertMainThread() const {
    // Compares with the thread this object lives in; the check vanishes in builds where Qt
    // assertions are disabled.
    Q_ASSERT_X(QThread::currentThread() == thread(), "AccountSessionManager", "used off its thread");
}

QString AccountSessionManager::restoreBlockedKey(const QUrl& origin) {
    return kRestoreBlockedKeyPrefix + origin.toString(QUrl::FullyEncoded);
}

bool AccountSessionManager::isRestoreBlocked(const QUrl& origin) const {
    const auto value = m_defaults->value(restoreBlockedKey(origin));
    // A missing entry counts as not blocked.
    return value && value->toBool();
}

void AccountSessionManager::blockRestore(const QUrl& origin) {
    m_defaults->setValue(restoreBlockedKey(origin), true);
    m_defaults->sync();
}

void AccountSessionManager::unblockRestore(const QUrl& origin) {
    // No sync is needed here: if this change is lost, the origin stays blocked and the user has to
    // sign in again, but no withdrawn session returns.
    m_defaults->remove(restoreBlockedKey(origin));
}

QString AccountSessionManager::text(Notice notice, const std::optional<QLocale>& locale) {
    switch (notice) {
        case Notice::expired:
            return localized(QStringLiteral("上次登录已过期，请重新登录。"),
                             QStringLiteral("Your previous session expired. Sign in again."), locale);
        case Notice::restoreFailed:
            return localized(QStringLiteral("暂时无法验证上次登录。你可以重试或重新登录。"),
                             QStringLiteral("Couldn\u2019t check your previous session. Try again or sign in."),
                             locale);
        case Notice::saveFailed:
            return localized(QStringLiteral("已登录，但钥匙环未能保存本次会话。重启后可能需要重新登录。"),
                             QStringLiteral("You\u2019re signed in, but the keyring couldn\u2019t save the session. "
                                            "You may need to sign in again after restarting."),
                             locale);
        case Notice::signOutCleanupFailed:
            return localized(QStringLiteral("已退出登录。钥匙环中的旧会话仍待清除。"),
                             QStringLiteral("You\u2019re signed out. The old keyring entry couldn\u2019t be removed."),
                             locale);
    }
    return {};
}

void AccountSessionManager::setSession(std::optional<AccountSession> session) {
    // An equal value emits nothing. Otherwise the member is set before the signal, so directly
    // connected slots read the new session.
    if (session == m_session) return;
    m_session = std::move(session);
    Q_EMIT sessionChanged();
}

void AccountSessionManager::setRestoring(bool restoring) {
    if (restoring == m_isRestoring) return;
    m_isRestoring = restoring;
    Q_EMIT isRestoringChanged();
}

void AccountSessionManager::setNotice(std::optional<Notice> notice) {
    if (notice == m_notice) return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void AccountSessionManager::useOrigin(const std::optional<QUrl>& origin) {
    assertMainThread();
    // The same origin keeps its session, and running jobs stay valid.
    if (sameOrigin(origin, m_origin)) return;
    m_origin = origin;
    // Raised before the setters emit, so slots already find older tickets void. Queued keyring
    // jobs still run; only their results are ignored.
    ++m_generation;
    setSession(std::nullopt);
    // A restore that has just been voided no longer resets this itself, because its guard finds an
    // old ticket.
    setRestoring(false);
    setNotice(std::nullopt);
}

QCoro::Task<void> AccountSessionManager::restore(QUrl origin, bool allowKeychainPrompt, Validator validating,
                                                 std::stop_token stop) {
    assertMainThread();
    if (stop.stop_requested()) co_return;
    if (!m_origin || !sameOrigin(origin, m_origin) || m_session || m_isRestoring || isRestoreBlocked(origin)) {
        co_return;
    }
    // Only read, not raised: a second restore is already kept out by m_isRestoring, so tickets
    // need to detect other changes only.
    const quint64 ticket = m_generation;
    QPointer<AccountSessionManager> self(this);
    // self is tested first because the manager may be destroyed during a wait, and m_generation is
    // then gone.
    const auto current = [&] { return self && m_generation == ticket; };
    setRestoring(true);
    setNotice(std::nullopt);
    // Every way out ends this restore, unless a newer change has voided it.
    const auto finish = qScopeGuard([&] {
        if (current()) setRestoring(false);
    });
    // A failure the caller did not cause by giving up.
    const auto fail = [&] {
        if (!stop.stop_requested() && current()) setNotice(Notice::restoreFailed);
    };

    std::optional<AccountSession> loaded;
    try {
        // The keychain and origin are copied into the job, which may outlive this manager.
        auto job = keychainQueue().run([keychain = m_keychain, origin, allowKeychainPrompt] {
            return loadJob(keychain, origin, allowKeychainPrompt);
        });
        loaded = co_await job;
    } catch (...) {
        fail();
        co_return;
    }
    // An empty keyring ends the restore quietly, without a notice.
    if (stop.stop_requested() || !loaded || !current()) co_return;

    bool refused = false;
    try {
        // The validator gets its own copy, so loaded is still intact when it is published below.
        auto validation = validating(*loaded);
        co_await std::move(validation);
    } catch (const PanelError& error) {
        // Only signInRequired counts as a refusal. After other failures the stored entry is kept,
        // so a later restore can try it again.
        if (error.kind() != PanelError::Kind::signInRequired) {
            fail();
            co_return;
        }
        // Noted in a flag because C++ does not allow co_await inside a catch handler; the removal
        // follows below.
        refused = true;
    } catch (...) {
        fail();
        co_return;
    }
    // The panel's answer may arrive after a sign-in or a change of origin, and must not replace
    // the newer state.
    if (stop.stop_requested() || !current()) co_return;
    if (!refused) {
        setSession(loaded);
        co_return;
    }

    bool removed = true;
    try {
        auto job = keychainQueue().run(
            [keychain = m_keychain, session = *loaded, origin] { return removeSessionJob(keychain, session, origin); });
        co_await job;
    } catch (...) {
        removed = false;
    }
    // The block is needed only if the refused entry may still be there. An overtaken restore
    // leaves the flag to the newer change. This comes before the stop check, so a caller giving up
    // does not skip it.
    if (!removed && current()) blockRestore(origin);
    if (stop.stop_requested()) co_return;
    if (current()) setNotice(Notice::expired);
}

QCoro::Task<void> AccountSessionManager::establish(AccountSession session, std::stop_token stop) {
    assertMainThread();
    throwIfCancelled(stop);
    if (!m_origin || !sameOrigin(session.panelURL, m_origin)) throw Cancelled();
    // Copied because useOrigin may change m_origin during the wait.
    const QUrl origin = *m_origin;
    // Voids a running restore or an earlier establish; the restoring state must then be reset
    // here.
    const quint64 ticket = ++m_generation;
    setRestoring(false);
    setNotice(std::nullopt);
    // Until the write succeeds the keyring may hold an older session, which must not be restored.
    blockRestore(origin);
    QPointer<AccountSessionManager> self(this);

    bool saved = true;
    try {
        auto job = keychainQueue().run(
            [keychain = m_keychain, session, origin] { return saveJob(keychain, session, origin); });
        co_await job;
    } catch (...) {
        saved = false;
    }
    // Throws without touching the flag or the session. From the keyring job on, only the ticket
    // decides; stop is not consulted again.
    if (!self || m_generation != ticket) throw Cancelled();
    if (saved) unblockRestore(origin);
    // Published even when saving failed: the session works for this run, and the block stays in
    // place.
    setSession(session);
    if (!saved) setNotice(Notice::saveFailed);
}

QCoro::Task<void> AccountSessionManager::signOut() {
    assertMainThread();
    if (!m_origin || !m_session) co_return;
    const QUrl origin = *m_origin;
    // m_session stays published during the removal, so a second signOut can start meanwhile. It
    // takes a new ticket, the first call returns early, and the second finishes the work.
    const quint64 ticket = ++m_generation;
    blockRestore(origin);
    QPointer<AccountSessionManager> self(this);

    bool removed = true;
    try {
        auto job = keychainQueue().run([keychain = m_keychain, origin] { return removeJob(keychain, origin); });
        co_await job;
    } catch (...) {
        removed = false;
    }
    if (!self || m_generation != ticket) co_return;
    // After a failed removal the block remains, which keeps the leftover entry from being
    // restored.
    if (removed) unblockRestore(origin);
    setSession(std::nullopt);
    // A successful sign-out also clears an older notice.
    setNotice(removed ? std::nullopt : std::optional(Notice::signOutCleanupFailed));
}

}  // namespace tessiv
