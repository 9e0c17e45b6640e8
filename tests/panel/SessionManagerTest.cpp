/*
 * Drives the session manager through restore, establish and sign-out on in-memory settings and an
 * in-memory keyring, then checks the published session, the notice, the stored entry and the flag
 * that blocks a restore. The fixture gives each manager a gated store wrapped around the memory
 * store: tests seed and inspect the inner one directly, and can hold the manager's own calls at
 * the gate. A controllable validator stands in for the panel's answer. The manager's signals write
 * lines to a shared log, so tests can compare the order of changes as well as the final state.
 */
#include "PanelTestSupport.h"

#include "panel/AccountSessionManager.h"
#include "panel/SerialQueue.h"
#include "service/KeychainItems.h"
#include "service/PanelError.h"
#include "service/PanelOrigin.h"
#include "service/SessionKeychain.h"
#include "settings/FileUserDefaults.h"
#include "support/GatedSecretStore.h"
#include "support/MemorySecretStore.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/Cancellation.h"

#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

using tessiv::AccountSession;
using tessiv::AccountSessionManager;
using tessiv::PanelError;
using tessiv::testing::failureOf;
using tessiv::testing::GatedSecretStore;
using tessiv::testing::isA;
using tessiv::testing::MemorySecretStore;
using tessiv::testing::MemoryUserDefaults;
using tessiv::testing::pumpUntil;
using Notice = AccountSessionManager::Notice;
using Operation = MemorySecretStore::Operation;

namespace {

const QString kService = QString::fromLatin1(tessiv::SessionKeychain::kService);

QUrl origin(const char* text) {
    // The result is dereferenced unchecked, so the text must be an address that validatedPanelURL
    // accepts.
    return *tessiv::validatedPanelURL(QString::fromLatin1(text));
}

const QUrl kOrigin = origin("https://panel.example.test");
const QUrl kOtherOrigin = origin("https://other.example.test");

AccountSession signedIn(const QString& email = QStringLiteral("a@example.test"), const QUrl& at = kOrigin) {
    return {email, QStringLiteral("token-") + email, at};
}

// Settings that log when they reach the disk, beside a keyring whose calls
// can be held at a gate.
class LoggingDefaults final : public tessiv::platform::UserDefaults {
public:
    std::optional<QVariant> value(const QString& key) const override { return m_inner.value(key); }
    void setValue(const QString& key, const QVariant& value) override { m_inner.setValue(key, value); }
    void remove(const QString& key) override { m_inner.remove(key); }
    bool sync() override {
        ++syncs;
        return m_inner.sync();
    }
    // Atomic, so that a sync made on another thread can be counted while the test reads the
    // number.
    std::atomic<int> syncs{0};

private:
    MemoryUserDefaults m_inner;
};

// A validating operation the test controls: it records each session and
// answers with the outcome set, once the test lets it go.
struct Validation {
    enum class Outcome { accept, signInRequired, networkError };
    Outcome outcome = Outcome::accept;
    // Read when a validation begins, so it must be set before the restore reaches the validator.
    bool held = false;
    QList<AccountSession> seen;
    // Made anew by each held validation. A non-null gate tells the test that the validator has
    // been entered and is about to wait.
    std::shared_ptr<QPromise<void>> gate;

    AccountSessionManager::Validator validator() {
        // The coroutine reaches the Validation through the closure, so both the Validation and the
        // returned function must outlive a suspended call. The session is taken by value, so it
        // stays valid across the wait.
        return [this](AccountSession s) -> QCoro::Task<void> {
            seen << s;
            if (held) {
                gate = std::make_shared<QPromise<void>>();
                gate->start();
                co_await gate->future();
            }
            // The outcome is looked at after the gate, so a test may still change it while the
            // validation is held.
            if (outcome == Outcome::signInRequired) throw PanelError::signInRequired();
            if (outcome == Outcome::networkError) throw std::runtime_error("network down");
        };
    }
    // Valid only once a held validation has created the gate; tests wait for that with pumpUntil
    // first.
    void release() { gate->finish(); }
};

// gtest names the suite after the fixture: "panel.session.<case>".
class session : public ::testing::Test {
protected:
    session()
        : m_store(std::make_shared<MemorySecretStore>()),
          m_gated(std::make_shared<GatedSecretStore>(m_store)),
          m_defaults(std::make_shared<LoggingDefaults>()) {}

    // Uses the fixture's current settings and store, so a second manager made in the same test
    // sees what the first one left, as after a restart. Both write to the same log.
    std::unique_ptr<AccountSessionManager> makeManager() {
        auto manager = std::make_unique<AccountSessionManager>(
            m_defaults, tessiv::SessionKeychain(tessiv::KeychainItems(kService, m_gated)));
        // The handlers log the state at the moment of the signal. They keep a raw pointer to the
        // manager, which is enough because the connections end with it.
        QObject::connect(manager.get(), &AccountSessionManager::sessionChanged, [this, m = manager.get()] {
            m_log << (m->session() ? QStringLiteral("session ") + m->session()->email : QStringLiteral("no session"));
        });
        QObject::connect(manager.get(), &AccountSessionManager::isRestoringChanged, [this, m = manager.get()] {
            m_log << (m->isRestoring() ? QStringLiteral("restoring") : QStringLiteral("restored"));
        });
        QObject::connect(manager.get(), &AccountSessionManager::noticeChanged, [this, m = manager.get()] {
            m_log << (m->notice() ? QStringLiteral("notice %1").arg(static_cast<int>(*m->notice()))
                                  : QStringLiteral("no notice"));
        });
        return manager;
    }

    // Writes through the inner store, past the gate, so it works with the gate closed. Its calls
    // still add to the store's total, so tests that compare totals take their starting number
    // afterwards.
    void store(const AccountSession& s, const QUrl& at = kOrigin) {
        tessiv::testing::run(tessiv::SessionKeychain(tessiv::KeychainItems(kService, m_store)).save(s, at));
    }
    // The account name of an entry is the fully encoded origin, so each origin has an entry of its
    // own.
    bool stored(const QUrl& at = kOrigin) const {
        return m_store->data(kService, at.toString(QUrl::FullyEncoded)).has_value();
    }
    // Only the presence of the key is looked at, not the value stored under it.
    bool blocked(const QUrl& at = kOrigin) const {
        return m_defaults->value(AccountSessionManager::restoreBlockedKey(at)).has_value();
    }

    // Must stay declared before m_gated: members are initialised in this order, and the gated
    // store is built from this one.
    std::shared_ptr<MemorySecretStore> m_store;
    std::shared_ptr<GatedSecretStore> m_gated;
    std::shared_ptr<LoggingDefaults> m_defaults;
    QStringList m_log;
};

// Gives the same line that the noticeChanged handler logs, so the two formats must be changed
// together.
QString notice(Notice n) {
    return QStringLiteral("notice %1").arg(static_cast<int>(n));
}

}  // namespace

TEST_F(session, RestorePublishesAConfirmedSession) {
    store(signedIn());
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    Validation validation;
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_EQ(validation.seen, QList<AccountSession>{signedIn()});
    EXPECT_EQ(manager->session(), signedIn());
    // The session is published while the manager still counts as restoring, so a listener that
    // waits for the restore to end finds the session already there.
    EXPECT_EQ(m_log, (QStringList{"restoring", "session a@example.test", "restored"}));

    // The same origin again changes nothing.
    manager->useOrigin(kOrigin);
    EXPECT_EQ(manager->session(), signedIn());
}

// An empty keyring is an ordinary start and no failure: the validator is not called, and the log
// shows no notice between the two restoring changes.
TEST_F(session, RestoreWithNothingStoredLeavesNoNotice) {
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    Validation validation;
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_TRUE(validation.seen.isEmpty());
    EXPECT_EQ(m_log, (QStringList{"restoring", "restored"}));
}

TEST_F(session, RestoreDoesNothingWhenNotAllowed) {
    store(signedIn());
    // Saving the entry has already used some store calls; the refused restores below must add none
    // to this number.
    const int stored = m_store->totalCalls();
    auto manager = makeManager();
    Validation validation;
    // No origin yet, then another origin.
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    manager->useOrigin(kOrigin);
    tessiv::testing::run(manager->restore(kOtherOrigin, false, validation.validator()));
    // Blocked origin.
    m_defaults->setValue(AccountSessionManager::restoreBlockedKey(kOrigin), true);
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    // Lifted again, so that the next call can be turned down only for its stop token.
    m_defaults->remove(AccountSessionManager::restoreBlockedKey(kOrigin));
    // A cancelled caller.
    std::stop_source stop;
    stop.request_stop();
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator(), stop.get_token()));
    // Covers the four calls above together: none of them read the keyring or sent a signal that
    // reaches the log.
    EXPECT_EQ(m_store->totalCalls(), stored);
    EXPECT_TRUE(m_log.isEmpty());

    // While a restore runs.
    validation.held = true;
    auto first = manager->restore(kOrigin, false, validation.validator());
    ASSERT_TRUE(pumpUntil([&] { return validation.gate != nullptr; }));
    // The validator is running by now, so the keyring read is over and the number is steady. A
    // second restore that touched the store would raise it.
    const int running = m_store->totalCalls();
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_EQ(m_store->totalCalls(), running);
    EXPECT_EQ(validation.seen.size(), 1);
    validation.release();
    tessiv::testing::run(std::move(first));

    // While a session is published.
    ASSERT_TRUE(manager->session());
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    // Still the number taken during the validation, so neither finishing the first restore nor
    // this refused one made another store call.
    EXPECT_EQ(m_store->totalCalls(), running);
}

TEST_F(session, RefusedSessionIsDeletedAndReportedExpired) {
    store(signedIn());
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    Validation validation{Validation::Outcome::signInRequired};
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    // No session line appears: a session the panel refuses is not published even for a moment.
    EXPECT_EQ(m_log, (QStringList{"restoring", notice(Notice::expired), "restored"}));
    EXPECT_FALSE(stored());
    // The entry is gone, so no flag is needed to keep it from being restored.
    EXPECT_FALSE(blocked());
    EXPECT_FALSE(manager->session());
}

TEST_F(session, FailedDeleteOfARefusedSessionBlocksTheOrigin) {
    store(signedIn());
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    // Makes the manager's deletion of the refused entry fail. The entry then stays in the keyring,
    // and the flag in the settings has to keep it from being used.
    m_store->failNext(Operation::Remove, tessiv::platform::secret_status::interactionNotAllowed);
    Validation validation{Validation::Outcome::signInRequired};
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_EQ(manager->notice(), Notice::expired);
    EXPECT_TRUE(stored());
    EXPECT_TRUE(blocked());
    // With the flag set, the next restore must stop before it reads the keyring, so the number of
    // calls stays the same.
    const int calls = m_store->totalCalls();
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_EQ(m_store->totalCalls(), calls);
}

TEST_F(session, OtherValidationFailureKeepsTheEntryForARetry) {
    store(signedIn());
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    // A network error says nothing about the token, so the entry must survive, unlike after a
    // refusal.
    Validation validation{Validation::Outcome::networkError};
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_EQ(manager->notice(), Notice::restoreFailed);
    EXPECT_TRUE(stored());
    // The same Validation serves both attempts, since its outcome is read when the validator runs.
    validation.outcome = Validation::Outcome::accept;
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    EXPECT_EQ(manager->session(), signedIn());
    // A restore that succeeds also clears the notice the failed one left.
    EXPECT_FALSE(manager->notice());
}

TEST_F(session, UnusableStoredItemsFailTheRestoreAndStay) {
    const QString account = kOrigin.toString(QUrl::FullyEncoded);
    // The items are put into the store as raw bytes, without going through the keychain's save.
    // The large one has 24 × 1,024 + 1 = 24,577 bytes, one more than 24 KiB.
    const std::vector<std::pair<const char*, QByteArray>> items = {
        {"another origin", R"({"email":"a@example.test","authorization":"t","gateway":"https://x.example.test"})"},
        {"not JSON", "not json"},
        {"too large", QByteArray(24'577, 'x')},
        {"bad e-mail", R"({"email":"no-at-sign","authorization":"t","gateway":"https://panel.example.test"})"},
        {"bad token", R"({"email":"a@example.test","authorization":"","gateway":"https://panel.example.test"})"},
    };
    for (const auto& [name, bytes] : items) {
        SCOPED_TRACE(name);
        m_store->put(kService, account, bytes);
        // A new manager for each item, so the notice checked below cannot be left from the item
        // before.
        auto manager = makeManager();
        manager->useOrigin(kOrigin);
        Validation validation;
        tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
        EXPECT_EQ(manager->notice(), Notice::restoreFailed);
        EXPECT_TRUE(validation.seen.isEmpty());
        // A failed read must leave the entry byte for byte as it was; only a refusal by the panel
        // leads to deletion.
        EXPECT_EQ(m_store->data(kService, account), bytes);
    }
}

TEST_F(session, LockedItemWithoutPromptFailsWithoutUnlocking) {
    store(signedIn());
    m_store->setLocked(kService, kOrigin.toString(QUrl::FullyEncoded), true);
    m_store->setPromptAnswer(MemorySecretStore::PromptAnswer::Cancel);
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    Validation validation;
    tessiv::testing::run(manager->restore(kOrigin, false, validation.validator()));
    // A locked entry is told apart from a missing one, which would leave no notice at all.
    EXPECT_EQ(manager->notice(), Notice::restoreFailed);
    EXPECT_FALSE(manager->session());
}

TEST_F(session, OriginChangeWhileTheRestoreWaitsForThePanelDropsItsResult) {
    store(signedIn());
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    Validation validation;
    validation.held = true;
    auto restoring = manager->restore(kOrigin, false, validation.validator());
    // Once the gate exists, the keyring read is done and the restore is waiting for the validator
    // alone.
    ASSERT_TRUE(pumpUntil([&] { return validation.gate != nullptr; }));
    manager->useOrigin(kOtherOrigin);
    // The origin change ends the restoring state at once, without waiting for the old validation.
    EXPECT_FALSE(manager->isRestoring());
    validation.release();
    tessiv::testing::run(std::move(restoring));
    EXPECT_FALSE(manager->session());
    // The validator accepts in the end, but its late answer publishes nothing and adds no second
    // "restored" line.
    EXPECT_EQ(m_log, (QStringList{"restoring", "restored"}));
}

TEST_F(session, OriginChangeDuringTheKeychainReadDropsItsResult) {
    store(signedIn());
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    Validation validation;
    // Closed before the restore starts, so its keyring read is held and the origin can change in
    // the middle of it.
    m_gated->close();
    auto restoring = manager->restore(kOrigin, false, validation.validator());
    ASSERT_TRUE(m_gated->waitForArrivals(1));
    manager->useOrigin(kOtherOrigin);
    manager->useOrigin(kOrigin);  // back again: still a newer generation
    m_gated->open();
    tessiv::testing::run(std::move(restoring));
    // The outdated restore is noticed before validation, so the token just read is not passed to
    // the validator.
    EXPECT_TRUE(validation.seen.isEmpty());
    EXPECT_FALSE(manager->session());
    EXPECT_FALSE(manager->isRestoring());
}

TEST_F(session, EstablishStoresPublishesAndClearsTheFlag) {
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    // Holding the save makes the state between setting the flag and writing the entry visible to
    // the test.
    m_gated->close();
    auto establishing = manager->establish(signedIn());
    // The flag is on disk before the keyring job runs.
    ASSERT_TRUE(m_gated->waitForArrivals(1));
    EXPECT_TRUE(blocked());
    // The flag must be synced and not merely set. If the process ended during the save, the next
    // start would then find the flag and leave the entry alone.
    EXPECT_GE(m_defaults->syncs.load(), 1);
    m_gated->open();
    EXPECT_FALSE(failureOf(std::move(establishing)));
    EXPECT_EQ(manager->session(), signedIn());
    // The flag goes once the entry is saved; left in place, it would block restoring the new
    // session.
    EXPECT_FALSE(blocked());
    EXPECT_TRUE(stored());
}

TEST_F(session, EstablishForAnotherOriginIsRefused) {
    auto manager = makeManager();
    EXPECT_TRUE(isA<tessiv::Cancelled>(failureOf(manager->establish(signedIn()))));  // no origin
    manager->useOrigin(kOrigin);
    EXPECT_TRUE(isA<tessiv::Cancelled>(failureOf(manager->establish(signedIn("a@example.test", kOtherOrigin)))));
    // A session that names no origin is refused in the same way as one for another origin.
    AccountSession withoutOrigin = signedIn();
    withoutOrigin.panelURL.reset();
    EXPECT_TRUE(isA<tessiv::Cancelled>(failureOf(manager->establish(withoutOrigin))));
    // The refusal comes before any side effect: no store call, no flag, no signal in the log.
    EXPECT_EQ(m_store->totalCalls(), 0);
    EXPECT_FALSE(blocked());
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(session, FailedSaveStillSignsInAndBlocksTheNextStart) {
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    m_store->setUnavailable(tessiv::platform::secret_status::noDefaultKeychain);
    // A failed save is not reported as a failed sign-in: the task ends normally, the session is
    // published, and the notice tells of the problem.
    EXPECT_FALSE(failureOf(manager->establish(signedIn())));
    EXPECT_EQ(manager->session(), signedIn());
    EXPECT_EQ(manager->notice(), Notice::saveFailed);
    EXPECT_TRUE(blocked());

    m_store->setUnavailable(tessiv::platform::secret_status::success);
    // Puts an older session where the save failed. Without the flag, the next start would bring
    // back this account instead of the one that signed in last.
    store(signedIn("old@example.test"));
    // Shares the settings and the store with the first manager, and so plays the next start of the
    // program.
    auto restarted = makeManager();
    restarted->useOrigin(kOrigin);
    Validation validation;
    tessiv::testing::run(restarted->restore(kOrigin, false, validation.validator()));
    EXPECT_FALSE(restarted->session());
    EXPECT_TRUE(validation.seen.isEmpty());
}

// Each round holds one establish at its save, makes a newer change, then opens the gate. The held
// call must end as cancelled, and the state must be the one the newer change asked for.
TEST_F(session, NewerChangeDuringEstablishCancelsIt) {
    enum class Change { origin, establish, signOut };
    for (const Change change : {Change::origin, Change::establish, Change::signOut}) {
        SCOPED_TRACE(static_cast<int>(change));
        auto manager = makeManager();
        manager->useOrigin(kOrigin);
        // Sign-out does nothing without a session, so this round first needs one published. The
        // gate is still open here; closed, this wait would not end.
        if (change == Change::signOut) {
            tessiv::testing::run(manager->establish(signedIn("first@example.test")));
        }
        m_gated->close();
        auto establishing = manager->establish(signedIn());
        ASSERT_TRUE(m_gated->waitForArrivals(1));
        // Stays empty for the origin change, which gives no task to wait for.
        std::optional<QCoro::Task<void>> later;
        if (change == Change::origin) manager->useOrigin(kOtherOrigin);
        if (change == Change::establish) later = manager->establish(signedIn("second@example.test"));
        if (change == Change::signOut) later = manager->signOut();
        // Opened before either task is awaited, because neither can be relied on to finish while
        // the first save is held.
        m_gated->open();
        EXPECT_TRUE(isA<tessiv::Cancelled>(failureOf(std::move(establishing))));
        if (later) {
            EXPECT_FALSE(failureOf(std::move(*later)));
        }
        switch (change) {
            case Change::origin:
                EXPECT_FALSE(manager->session());
                break;
            case Change::establish:
                EXPECT_EQ(manager->session(), signedIn("second@example.test"));
                break;
            case Change::signOut:
                EXPECT_FALSE(manager->session());
                break;
        }
        // Fresh stores for the next round, so entries left by this one cannot affect it. They
        // reach only managers made after this point.
        m_store = std::make_shared<MemorySecretStore>();
        m_gated = std::make_shared<GatedSecretStore>(m_store);
    }
}

TEST_F(session, SignOut) {
    auto manager = makeManager();
    manager->useOrigin(kOrigin);
    // With no session published, sign-out must not touch the keyring.
    tessiv::testing::run(manager->signOut());  // nothing to sign out
    EXPECT_EQ(m_store->totalCalls(), 0);

    tessiv::testing::run(manager->establish(signedIn()));
    // Drops the lines from signing in, so the comparison below sees those of the sign-out alone.
    m_log.clear();
    tessiv::testing::run(manager->signOut());
    EXPECT_EQ(m_log, (QStringList{"no session"}));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(blocked());

    tessiv::testing::run(manager->establish(signedIn()));
    // Signing out must succeed for the user even if the entry cannot be removed: the session goes,
    // a notice tells of the leftover, and the flag keeps it from being restored.
    m_store->failNext(Operation::Remove, tessiv::platform::secret_status::noDefaultKeychain);
    tessiv::testing::run(manager->signOut());
    EXPECT_FALSE(manager->session());
    EXPECT_EQ(manager->notice(), Notice::signOutCleanupFailed);
    EXPECT_TRUE(blocked());
}

TEST_F(session, NoticeTexts) {
    const QLocale english(QLocale::English);
    EXPECT_EQ(AccountSessionManager::text(Notice::expired, QLocale(QLocale::Chinese)),
              QStringLiteral("上次登录已过期，请重新登录。"));
    // The bytes E2 80 99 are the UTF-8 form of the typographic apostrophe, U+2019. A hex escape
    // takes in all hex digits that follow, so a text where the next letter is a to f would need
    // the literal split after the escape.
    EXPECT_EQ(AccountSessionManager::text(Notice::restoreFailed, english),
              QString::fromUtf8("Couldn\xE2\x80\x99t check your previous session. Try again or sign in."));
    EXPECT_EQ(AccountSessionManager::text(Notice::signOutCleanupFailed, english),
              QString::fromUtf8("You\xE2\x80\x99re signed out. The old keyring entry couldn\xE2\x80\x99t be removed."));
}

TEST_F(session, SecondManagerOnTheSameSettingsFileSeesTheFlag) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.plist"));
    // This test uses its own store and settings file and none of the fixture's, so the flag has to
    // pass through the file.
    auto secrets = std::make_shared<MemorySecretStore>();
    auto keychain = tessiv::SessionKeychain(tessiv::KeychainItems(kService, secrets));
    secrets->setUnavailable(tessiv::platform::secret_status::noDefaultKeychain);
    {
        // The inner scope destroys the first manager before the second is made, so the second can
        // learn of the flag only from the file.
        AccountSessionManager first(std::make_shared<tessiv::platform::FileUserDefaults>(path), keychain);
        first.useOrigin(kOrigin);
        tessiv::testing::run(first.establish(signedIn()));
        EXPECT_EQ(first.notice(), Notice::saveFailed);
    }
    secrets->setUnavailable(tessiv::platform::secret_status::success);
    // Saves a usable entry after the failure, so that only the flag can be the reason the restore
    // below does nothing.
    tessiv::testing::run(keychain.save(signedIn(), kOrigin));
    AccountSessionManager second(std::make_shared<tessiv::platform::FileUserDefaults>(path), keychain);
    second.useOrigin(kOrigin);
    EXPECT_TRUE(second.isRestoreBlocked(kOrigin));
    const int calls = secrets->totalCalls();
    // The validator would accept any session, so a restore that got as far as validation would
    // show up as a published session.
    tessiv::testing::run(second.restore(kOrigin, false, [](AccountSession) -> QCoro::Task<void> { co_return; }));
    EXPECT_FALSE(second.session());
    EXPECT_EQ(secrets->totalCalls(), calls);
}

// The same queue must also carry values and exceptions back to the waiting side, so the jobs
// differ in kind: a string, a number and a throw.
TEST_F(session, QueueRunsJobsInOrderOneAtATimeOnItsNamedThread) {
    tessiv::SerialQueue queue(QStringLiteral("tessiv.account-session"));
    std::mutex mutex;
    QStringList log;
    const auto record = [&](const QString& line) {
        std::lock_guard lock(mutex);
        log << line;
    };

    // The first job suspends on a timer; the second must still wait for it.
    auto first = queue.run([&]() -> QCoro::Task<QString> {
        record(QStringLiteral("first start"));
        QTimer timer;
        timer.setSingleShot(true);
        // The 50 ms wait frees the queue's thread while the first job is unfinished. A queue that
        // only kept the starting order would log "second" before "first end".
        timer.start(50);
        co_await timer;
        record(QStringLiteral("first end"));
        co_return QThread::currentThread()->objectName();
    });
    auto second = queue.run([&]() -> QCoro::Task<int> {
        record(QStringLiteral("second"));
        co_return 2;
    });
    auto failing = queue.run([&]() -> QCoro::Task<void> {
        record(QStringLiteral("third"));
        throw std::runtime_error("refused");
        // Keeps the lambda a coroutine although the throw comes first; without it the exception
        // would leave the call itself and not the task.
        co_return;
    });

    const auto [name, two] = tessiv::testing::run([&]() -> QCoro::Task<std::pair<QString, int>> {
        const QString n = co_await first;
        // The job ran on the queue's thread, yet the code after co_await must be back on the
        // application's thread.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        const int t = co_await second;
        co_return std::make_pair(n, t);
    }());
    EXPECT_EQ(name, QStringLiteral("tessiv.account-session"));
    EXPECT_EQ(two, 2);
    // waitFor cannot carry an exception out; catch it inside.
    const bool threw = tessiv::testing::run([&]() -> QCoro::Task<bool> {
        try {
            co_await failing;
        } catch (const std::runtime_error&) {
            co_return true;
        }
        co_return false;
    }());
    EXPECT_TRUE(threw);
    EXPECT_EQ(log, (QStringList{"first start", "first end", "second", "third"}));
}
