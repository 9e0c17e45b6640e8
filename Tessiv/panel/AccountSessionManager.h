#pragma once

#include "service/AccountSession.h"
#include "service/SessionKeychain.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv::platform {
class UserDefaults;
}

namespace tessiv {

class SerialQueue;

// The window's owner of the signed-in session of the current panel origin:
// restores it from the keyring and has the panel confirm it, stores a new one
// and removes it on sign-out. Every keyring job runs on the process-wide
// queue "tessiv.account-session"; a generation ticket voids the results of
// jobs that a newer change overtook. A per-origin flag in the settings keeps
// an entry that may be stale (a write or delete that did not finish) from
// being restored. Main thread only.
class AccountSessionManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)

public:
    enum class Notice { expired, restoreFailed, saveFailed, signOutCleanupFailed };

    static inline const QString kRestoreBlockedKeyPrefix = QStringLiteral("tessiv.accountSession.restoreBlocked.");

    // Asks the panel whether a restored session still holds; throws on refusal.
    using Validator = std::function<QCoro::Task<void>(AccountSession)>;

    explicit AccountSessionManager(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent = nullptr);
    // The keyring store of sessions: service "local.tessiv.macos.session" by default.
    AccountSessionManager(std::shared_ptr<platform::UserDefaults> defaults, SessionKeychain keychain,
                          QObject* parent = nullptr);
    ~AccountSessionManager() override;

    const std::optional<AccountSession>& session() const { return m_session; }
    bool isRestoring() const { return m_isRestoring; }
    std::optional<Notice> notice() const { return m_notice; }
    const std::optional<QUrl>& origin() const { return m_origin; }

    // Another origin withdraws the session and voids every pending job.
    void useOrigin(const std::optional<QUrl>& origin);
    // Restores the stored session of the manager's origin once the panel has
    // confirmed it. Does nothing while a session or a restore is there, for
    // another origin, or while the origin is blocked. Never throws.
    QCoro::Task<void> restore(QUrl origin, bool allowKeychainPrompt, Validator validating, std::stop_token stop = {});
    // Stores and publishes a new session of the manager's origin. Throws
    // Cancelled when it does not take the session over (wrong origin, or
    // overtaken by a newer change); a failed keyring write is only a notice.
    QCoro::Task<void> establish(AccountSession session, std::stop_token stop = {});
    // Deletes the stored session and withdraws the published one. Never throws.
    QCoro::Task<void> signOut();

    static QString restoreBlockedKey(const QUrl& origin);
    bool isRestoreBlocked(const QUrl& origin) const;
    static QString text(Notice notice, const std::optional<QLocale>& locale = std::nullopt);

    // The process-wide keyring queue.
    static SerialQueue& keychainQueue();

Q_SIGNALS:
    void sessionChanged();
    void isRestoringChanged();
    void noticeChanged();

private:
    void setSession(std::optional<AccountSession> session);
    void setRestoring(bool restoring);
    void setNotice(std::optional<Notice> notice);
    // Sets the flag and puts it on disk before the keyring job is queued, so
    // a crash in between cannot bring a withdrawn session back.
    void blockRestore(const QUrl& origin);
    void unblockRestore(const QUrl& origin);
    void assertMainThread() const;

    std::shared_ptr<platform::UserDefaults> m_defaults;
    SessionKeychain m_keychain;
    std::optional<AccountSession> m_session;
    bool m_isRestoring = false;
    std::optional<Notice> m_notice;
    std::optional<QUrl> m_origin;
    quint64 m_generation = 0;
};

}  // namespace tessiv
