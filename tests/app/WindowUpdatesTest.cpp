/*
 * Drives WindowUpdates through a fake window, covering the start-up check, the manual check in the
 * sheet and the two-stage installation. The object under test reaches its surroundings through
 * callbacks, which read FakeWindow's fields and record every effect there. Release lookups, and
 * installations when a gate is set, stay suspended until the test wakes them, so a test can change
 * the session or connection in between. After each step that starts or resumes a coroutine,
 * settle() has to run before results are checked. The prepared update is a real directory on disk,
 * so whether it still exists shows whether it was kept or discarded.
 */
#include "app/WindowUpdates.h"

#include "async/Notifier.h"
#include "ui/Cancellation.h"
#include "update/MacOSUpdateError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using tessiv::AccountSession;
using tessiv::MacOSUpdateError;
using tessiv::OperationFeedback;
using tessiv::PreparedMacOSUpdate;
using tessiv::RemoteConfiguration;
using tessiv::StartupUpdateNotice;
using tessiv::UpdateCheckState;
using tessiv::WindowUpdates;
using Kind = UpdateCheckState::Kind;
using NoticeKind = StartupUpdateNotice::Kind;
using ErrorKind = MacOSUpdateError::Kind;

namespace {

// Handling one event can post another, as when a resumed coroutine wakes its caller, so a single
// pass may not be enough. The number of rounds is fixed so that a lookup left unanswered on
// purpose does not hang the test.
void settle() {
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

const AccountSession kAlice{"alice@example.com", "token-a", QUrl("https://panel.example.com")};
const AccountSession kBob{"bob@example.com", "token-b", QUrl("https://panel.example.com")};

// Apart from the version every field is the same, so the version is what decides the outcome of a
// check.
RemoteConfiguration::MacOSUpdate release(const QString& version) {
    return {version, QUrl("https://example.com/t.tsvpkg"), std::nullopt, QString("notes"), false};
}

// One release lookup the test answers.
struct Lookup {
    // What the caller passed in, kept so that a test can tell whose lookup this is and whether it
    // asked for a refresh.
    std::optional<AccountSession> session;
    bool refresh = false;
    // The lookup coroutine is suspended here until reply() wakes it.
    tessiv::platform::Notifier gate;
    std::optional<RemoteConfiguration::MacOSUpdate> answer;
    bool fails = false;

    // The answer and the failure flag are stored before the notification because the coroutine
    // reads them once it wakes. Settling at the end lets the caller check the outcome straight
    // after reply() returns.
    void reply(std::optional<RemoteConfiguration::MacOSUpdate> value, bool failure = false) {
        answer = std::move(value);
        fails = failure;
        gate.notify();
        settle();
    }
};

// The window as the object sees it, with every effect recorded.
struct FakeWindow {
    // Doubles as the connection state: an empty value means disconnected, and isDisconnected below
    // reads this same field. A different time stands for a new connection.
    std::optional<QDateTime> since = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    std::optional<AccountSession> session = kAlice;
    bool signingOut = false;
    bool sheetOpen = false;
    bool homeIdle = true;
    int sheetsOpened = 0;
    int sheetsClosed = 0;
    // What the shutdown reports. It is separate from disconnectedAfter so that a shutdown can
    // claim success while the connection is still up, and the reverse.
    bool shutdownAnswer = true;
    bool disconnectedAfter = true;
    int shutdowns = 0;
    std::vector<std::shared_ptr<Lookup>> lookups;
    std::vector<PreparedMacOSUpdate> installs;
    std::optional<ErrorKind> installError;
    bool installForeignError = false;
    std::vector<OperationFeedback> feedback;
    // Runs inside the shutdown, which lets a test change the window's state while an installation
    // is waiting for it.
    std::function<void()> duringShutdown;
    // When set, an installation waits for it.
    std::shared_ptr<tessiv::platform::Notifier> installGate;

    // The callbacks capture this, so the FakeWindow must stay at its address for as long as a
    // WindowUpdates built from them is in use. Because they read the fields at call time, a test
    // can change a field later and the object sees the new value.
    WindowUpdates::Window window() {
        WindowUpdates::Window w;
        w.connectionStart = [this] { return since; };
        w.session = [this] { return session; };
        w.isSigningOut = [this] { return signingOut; };
        w.isUpdatesSheetOpen = [this] { return sheetOpen; };
        w.openUpdatesSheet = [this] {
            sheetOpen = true;
            ++sheetsOpened;
        };
        w.closeSheet = [this] {
            sheetOpen = false;
            ++sheetsClosed;
        };
        // An open sheet makes the home page busy even while homeIdle is true, so tests need not
        // keep the two fields in step.
        w.isHomeIdle = [this] { return homeIdle && !sheetOpen; };
        w.latestRelease = [this](std::optional<AccountSession> s,
                                 bool refresh) -> QCoro::Task<std::optional<RemoteConfiguration::MacOSUpdate>> {
            // Shared between the list and the coroutine, so the entry stays valid across the wait
            // even if the list is reallocated by later lookups.
            auto lookup = std::make_shared<Lookup>();
            lookup->session = s;
            lookup->refresh = refresh;
            // Listed before the wait, since a test has to find the pending lookup in order to
            // answer it.
            lookups.push_back(lookup);
            co_await lookup->gate.wait();
            if (lookup->fails) throw std::runtime_error("lookup failed");
            co_return lookup->answer;
        };
        w.shutdownConnection = [this]() -> QCoro::Task<bool> {
            ++shutdowns;
            // The hook runs while the connection still has its start time. Only afterwards is that
            // cleared, and only if the shutdown is meant to succeed in disconnecting.
            if (duringShutdown) duringShutdown();
            if (disconnectedAfter) since.reset();
            co_return shutdownAnswer;
        };
        w.isDisconnected = [this] { return !since.has_value(); };
        w.installUpdate = [this](PreparedMacOSUpdate update) -> QCoro::Task<void> {
            // Recorded before the gate, so a test can count hand-offs that have started but not
            // finished.
            installs.push_back(update);
            if (const auto gate = installGate) co_await gate->wait();
            // With both errors set, the foreign one wins. Both are read after the gate, so a test
            // may still set them while the installation waits.
            if (installForeignError) throw std::runtime_error("no");
            if (installError) throw MacOSUpdateError(*installError);
            co_return;
        };
        w.showFeedback = [this](OperationFeedback f) { feedback.push_back(f); };
        w.locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
        return w;
    }
};

struct Harness {
    FakeWindow fake;
    // Declared after fake because its initialiser uses it. Members are destroyed in reverse order,
    // so the callbacks' target also outlives this object. The running version is 1.0.0, which
    // makes 1.1.0 an update and 1.0.0 not.
    WindowUpdates updates{fake.window(), "1.0.0"};
    QTemporaryDir root;

    void refresh() {
        updates.refresh();
        settle();
    }
    // Creates the staging directory for real, so that a later check for its existence tells a
    // discarded update from a kept one. A second call in the same harness finds the directory
    // already there and still succeeds.
    PreparedMacOSUpdate staged() {
        const QString directory = root.path() + "/.tessiv-update-1";
        EXPECT_TRUE(QDir().mkpath(directory + "/tessiv"));
        return {directory, directory + "/tessiv", root.path() + "/tessiv", "1.1.0"};
    }
    // Runs the sheet's install action; answers the error kind, "cancelled" or nothing.
    std::optional<QString> install(const PreparedMacOSUpdate& update) {
        // Starts as "running" so that an installation that never finishes differs from one that
        // succeeded, which leaves the value empty.
        std::optional<QString> outcome = QString("running");
        // Everything is passed as a parameter rather than captured. The lambda is a temporary that
        // is gone after this statement, and captures would go with it, while parameters live in
        // the coroutine's own frame.
        [](WindowUpdates& u, PreparedMacOSUpdate p, std::optional<QString>& out) -> QCoro::Task<void> {
            try {
                co_await u.prepareUpdateInstallation(p);
                out.reset();
            } catch (const MacOSUpdateError& error) {
                out = QString::number(int(error.kind()));
            } catch (const tessiv::Cancelled&) {
                out = QString("cancelled");
            }
        }(updates, update, outcome);
        settle();
        return outcome;
    }
};

QString kindText(ErrorKind kind) { return QString::number(int(kind)); }

}  // namespace

TEST(WindowUpdatesTest, TheStartupCheckShowsAnAvailableUpdateOncePerSession) {
    Harness h;
    // Without a connection the start-up check does not begin, and the refresh leaves no lookup
    // behind.
    h.fake.since.reset();
    h.refresh();
    EXPECT_TRUE(h.fake.lookups.empty());

    h.fake.since = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    h.refresh();
    ASSERT_EQ(h.fake.lookups.size(), 1U);
    // The start-up check does not ask for a refresh, whereas the manual check does.
    EXPECT_FALSE(h.fake.lookups[0]->refresh);
    EXPECT_EQ(h.fake.lookups[0]->session, kAlice);
    h.fake.lookups[0]->reply(release("1.1.0"));
    EXPECT_EQ(h.fake.sheetsOpened, 1);
    EXPECT_EQ(h.updates.startupUpdateNotice().kind, NoticeKind::finished);
    EXPECT_EQ(h.updates.updateCheck().kind, Kind::available);
    EXPECT_EQ(h.updates.updateSession(), kAlice);

    // Closed and reconnected: not again for this session.
    h.fake.sheetOpen = false;
    // Sixty seconds later is a new connection start, yet the finished notice for this session
    // holds back a second lookup.
    h.fake.since = h.fake.since->addSecs(60);
    h.refresh();
    EXPECT_EQ(h.fake.lookups.size(), 1U);
    EXPECT_EQ(h.fake.sheetsOpened, 1);

    // Another session gets its own check.
    h.fake.session = kBob;
    // No refresh() is called here: the change of session by itself has to start the new check.
    h.updates.sessionChanged();
    settle();
    ASSERT_EQ(h.fake.lookups.size(), 2U);
    EXPECT_EQ(h.fake.lookups[1]->session, kBob);
}

TEST(WindowUpdatesTest, StartupResultsThatShowNothing) {
    struct Case {
        const char* name;
        std::optional<RemoteConfiguration::MacOSUpdate> answer;
        bool fails;
    };
    // Each of these ends the start-up check for good, a failed lookup included. After the
    // reconnect below the count stays at one, so a failure is not retried for the same session.
    // The last row offers 1.0.0, which equals the running version.
    for (const auto& c : std::vector<Case>{{"lookup fails", std::nullopt, true},
                                           {"nothing published", std::nullopt, false},
                                           {"not newer", release("1.0.0"), false}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.refresh();
        ASSERT_EQ(h.fake.lookups.size(), 1U);
        h.fake.lookups[0]->reply(c.answer, c.fails);
        EXPECT_EQ(h.updates.startupUpdateNotice().kind, NoticeKind::finished);
        EXPECT_EQ(h.fake.sheetsOpened, 0);
        h.fake.since = h.fake.since->addSecs(60);
        h.refresh();
        EXPECT_EQ(h.fake.lookups.size(), 1U);
    }
}

TEST(WindowUpdatesTest, ALateStartupResultIsDropped) {
    Harness h;
    h.refresh();
    h.fake.since.reset();  // disconnected while waiting
    // The refresh lets the object notice the disconnect before the old lookup is answered. The
    // notice then reads pending, not finished, which is what allows another check on the next
    // connection.
    h.refresh();
    h.fake.lookups[0]->reply(release("1.1.0"));
    EXPECT_EQ(h.updates.startupUpdateNotice().kind, NoticeKind::pending);
    EXPECT_EQ(h.fake.sheetsOpened, 0);

    // The next connection of the same session checks again; a ready result
    // waits while the home page is busy and never shows to another session.
    h.fake.since = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    h.fake.homeIdle = false;
    h.refresh();
    ASSERT_EQ(h.fake.lookups.size(), 2U);
    h.fake.lookups[1]->reply(release("1.1.0"));
    EXPECT_EQ(h.updates.startupUpdateNotice().kind, NoticeKind::ready);
    EXPECT_FALSE(h.updates.startupUpdateToPresent());
    // The ready result belongs to the first session. Even with the home page idle again it must
    // not be offered to the second one.
    h.fake.session = kBob;
    h.fake.homeIdle = true;
    EXPECT_FALSE(h.updates.startupUpdateToPresent());
    h.fake.session = kAlice;
    // The fields of the fake send no signal when they change, so a refresh is needed for the
    // waiting result to open the sheet. The original session is back, so it may now show.
    h.refresh();
    EXPECT_EQ(h.fake.sheetsOpened, 1);
}

TEST(WindowUpdatesTest, AManualCheckEndsTheStartupCheckAndRunsInTheSheet) {
    Harness h;
    h.refresh();
    ASSERT_EQ(h.fake.lookups.size(), 1U);
    // Replaces the running start-up check: its notice is finished at once, the sheet opens, and a
    // second lookup starts with a refresh while the first is still unanswered.
    h.updates.requestUpdateCheck();
    settle();
    EXPECT_EQ(h.updates.startupUpdateNotice().kind, NoticeKind::finished);
    EXPECT_TRUE(h.fake.sheetOpen);
    ASSERT_EQ(h.fake.lookups.size(), 2U);
    EXPECT_TRUE(h.fake.lookups[1]->refresh);
    EXPECT_EQ(h.updates.updateCheck().kind, Kind::checking);

    h.fake.lookups[0]->reply(release("1.1.0"));  // the start-up check's late answer
    // The late answer offered a newer version, but it belongs to the ended check and must not
    // overwrite the state of the manual one.
    EXPECT_EQ(h.updates.updateCheck().kind, Kind::checking);
    h.fake.lookups[1]->reply(std::nullopt, true);
    EXPECT_EQ(h.updates.updateCheck(), UpdateCheckState::make(Kind::unavailable, "1.0.0"));

    // Retry while connected checks again; while disconnected it says a connection is needed.
    h.updates.requestUpdateCheck();
    settle();
    ASSERT_EQ(h.fake.lookups.size(), 3U);
    h.fake.lookups[2]->reply(release("1.2.0"));
    EXPECT_EQ(h.updates.updateCheck().kind, Kind::available);
    h.fake.since.reset();
    EXPECT_FALSE(h.updates.canCheckForUpdates());
    // Nothing is looked up without a connection, so the new state is there on return and no
    // settle() is needed. It also replaces the available result from before.
    h.updates.requestUpdateCheck();
    EXPECT_EQ(h.updates.updateCheck(), UpdateCheckState::make(Kind::connectionRequired, "1.0.0"));

    // Nothing while signing out, and no content for another session.
    h.fake.signingOut = true;
    EXPECT_FALSE(h.updates.showsSheetContent());
    h.fake.signingOut = false;
    EXPECT_TRUE(h.updates.showsSheetContent());
    h.fake.session = kBob;
    EXPECT_FALSE(h.updates.showsSheetContent());
}

TEST(WindowUpdatesTest, AnUnparsableVersionIsUnavailableWithoutALookup) {
    // Harness fixes the version at 1.0.0, so the object is built directly on a fake window with an
    // empty one.
    FakeWindow fake;
    WindowUpdates updates(fake.window(), "");
    EXPECT_EQ(updates.updateCheck(), UpdateCheckState::make(Kind::unavailable, ""));
    updates.refresh();
    settle();
    EXPECT_TRUE(fake.lookups.empty());
    EXPECT_EQ(updates.startupUpdateNotice().kind, NoticeKind::finished);
    EXPECT_EQ(WindowUpdates::releaseVersion({{"CFBundleShortVersionString", "1.2.3"}}), "1.2.3");
    // A missing entry gives an empty version, which is the case tested above: unavailable, with no
    // lookup made.
    EXPECT_EQ(WindowUpdates::releaseVersion({}), "");
}

TEST(WindowUpdatesTest, InstallingShutsDownKeepsTheUpdateAndHandsItOverAfterTheSheet) {
    Harness h;
    // Opens the sheet and ties it to the current session, both of which an installation needs. The
    // lookup itself can stay unanswered, because the tests pass in the prepared update themselves.
    h.updates.requestUpdateCheck();
    settle();
    const auto update = h.staged();
    EXPECT_EQ(h.install(update), std::nullopt);
    EXPECT_EQ(h.fake.shutdowns, 1);
    EXPECT_EQ(h.fake.sheetsClosed, 1);
    // The first stage ends here: connection down, sheet asked to close, update kept but not yet
    // installed. The fake's closeSheet does not report a dismissal, which lets the test look at
    // the state between the two stages.
    ASSERT_TRUE(h.updates.updateToInstall());
    EXPECT_TRUE(h.fake.installs.empty());

    h.updates.sheetDismissed();
    settle();
    // The dismissal ends the sheet's session as well as starting the hand-off.
    EXPECT_FALSE(h.updates.updateSession());
    ASSERT_EQ(h.fake.installs.size(), 1U);
    EXPECT_EQ(h.fake.installs[0].directory, update.directory);
    // A hand-off that succeeds leaves the staged files in place.
    EXPECT_TRUE(QFileInfo::exists(update.directory));
    EXPECT_TRUE(h.fake.feedback.empty());
}

// A dismissal while the hand-off runs starts no second one, which would
// throw away the update being installed.
TEST(WindowUpdatesTest, OneHandOffPerPreparedUpdate) {
    Harness h;
    // Holds the first hand-off open, so the second dismissal arrives while it is still running.
    // The error set next takes effect once the gate opens.
    h.fake.installGate = std::make_shared<tessiv::platform::Notifier>();
    h.fake.installError = ErrorKind::install;
    h.updates.requestUpdateCheck();
    settle();
    const auto update = h.staged();
    ASSERT_EQ(h.install(update), std::nullopt);
    h.updates.sheetDismissed();
    settle();
    h.updates.sheetDismissed();
    settle();
    EXPECT_EQ(h.fake.installs.size(), 1U);
    EXPECT_TRUE(QFileInfo::exists(update.directory));
    ASSERT_TRUE(h.updates.updateToInstall());

    // The installation now fails, and only at this point is the update dropped, its directory
    // removed and a single message shown.
    h.fake.installGate->notify();
    settle();
    EXPECT_FALSE(h.updates.updateToInstall());
    EXPECT_FALSE(QFileInfo::exists(update.directory));
    EXPECT_EQ(h.fake.feedback.size(), 1U);
}

// A sheet closed with no update kept ends the sheet's session; a kept update keeps it.
TEST(WindowUpdatesTest, ClosingTheSheetEndsItsSessionUnlessAnUpdateWaits) {
    Harness h;
    h.updates.requestUpdateCheck();
    settle();
    ASSERT_EQ(h.updates.updateSession(), kAlice);
    h.updates.endUpdateSession();
    EXPECT_EQ(h.updates.updateSession(), std::nullopt);

    Harness kept;
    kept.updates.requestUpdateCheck();
    settle();
    ASSERT_EQ(kept.install(kept.staged()), std::nullopt);
    // Called between the two stages, while the update waits for its hand-off. The session has to
    // survive because the hand-off still depends on it.
    kept.updates.endUpdateSession();
    EXPECT_EQ(kept.updates.updateSession(), kAlice);
}

TEST(WindowUpdatesTest, InstallationIsRefusedWithoutItsPreconditions) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        QString expected;
        int shutdowns;
    };
    // The last number shows where the refusal happens. With 0 the installation is turned down
    // before the connection is touched; with 1 the shutdown has run and the conditions are checked
    // again after it, which is how a sign-out during the shutdown is caught.
    const std::vector<Case> cases{
        {"sheet not open", [](Harness& h) { h.fake.sheetOpen = false; }, kindText(ErrorKind::install), 0},
        {"signing out", [](Harness& h) { h.fake.signingOut = true; }, kindText(ErrorKind::install), 0},
        {"other session", [](Harness& h) { h.fake.session = kBob; }, kindText(ErrorKind::install), 0},
        {"restore pending", [](Harness& h) { h.fake.shutdownAnswer = false; },
         kindText(ErrorKind::proxyRecoveryFailed), 1},
        {"still connected", [](Harness& h) { h.fake.disconnectedAfter = false; },
         kindText(ErrorKind::proxyRecoveryFailed), 1},
        {"sign-out during the shutdown", [](Harness& h) { h.fake.duringShutdown = [&h] { h.fake.signingOut = true; }; },
         kindText(ErrorKind::install), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.updates.requestUpdateCheck();
        settle();
        // Applied after the sheet has opened for the first session, so each case spoils a state
        // that would otherwise let the installation through.
        c.arrange(h);
        EXPECT_EQ(h.install(h.staged()), c.expected);
        EXPECT_EQ(h.fake.shutdowns, c.shutdowns);
        EXPECT_FALSE(h.updates.updateToInstall());
        // A refused installation leaves the sheet open and keeps no update.
        EXPECT_EQ(h.fake.sheetsClosed, 0);
    }

    Harness twice;
    twice.updates.requestUpdateCheck();
    settle();
    EXPECT_EQ(twice.install(twice.staged()), std::nullopt);
    // Reopened so that the closed sheet cannot be the reason for the refusal. What remains is the
    // update already kept from the first installation.
    twice.fake.sheetOpen = true;
    EXPECT_EQ(twice.install(twice.staged()), kindText(ErrorKind::install));
}

TEST(WindowUpdatesTest, AFailedHandOffDiscardsTheUpdateAndSaysWhy) {
    struct Case {
        const char* name;
        std::optional<ErrorKind> error;
        bool foreign;
        QString message;
    };
    for (const auto& c : std::vector<Case>{
             {"installer refused", ErrorKind::installationLocation, false,
              "The current app location is read-only. Move the app to a location you can modify and try again."},
             {"other error", std::nullopt, true, QString::fromUtf8("Couldn\u2019t install the update. Try again in a moment.")}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.updates.requestUpdateCheck();
        settle();
        const auto update = h.staged();
        ASSERT_EQ(h.install(update), std::nullopt);
        // Set after the preparation has succeeded, so the error strikes in the hand-off that the
        // dismissal starts.
        h.fake.installError = c.error;
        h.fake.installForeignError = c.foreign;
        h.updates.sheetDismissed();
        settle();
        EXPECT_FALSE(h.updates.updateToInstall());
        EXPECT_FALSE(QFileInfo::exists(update.directory));
        ASSERT_EQ(h.fake.feedback.size(), 1U);
        EXPECT_EQ(h.fake.feedback[0].kind, OperationFeedback::Kind::error);
        EXPECT_EQ(h.fake.feedback[0].message, c.message);
    }

    // The session changed before the hand-off ran: discarded silently.
    Harness changed;
    changed.updates.requestUpdateCheck();
    settle();
    const auto update = changed.staged();
    ASSERT_EQ(changed.install(update), std::nullopt);
    changed.fake.session = kBob;
    changed.updates.sheetDismissed();
    settle();
    EXPECT_TRUE(changed.fake.installs.empty());
    EXPECT_FALSE(QFileInfo::exists(update.directory));
    EXPECT_TRUE(changed.fake.feedback.empty());
    EXPECT_FALSE(changed.updates.updateToInstall());
}
