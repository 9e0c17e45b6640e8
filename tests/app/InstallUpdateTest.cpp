/*
 * Follows an update hand-off in TessivAppDelegate: it waits for an open sheet, starts the
 * installer and asks the application to quit, or throws and leaves it running. Harness replaces
 * the clock, timers, sheet check and launcher, and records launches, terminations and how the
 * coroutine ended. A test sets the Harness fields, calls start(), then moves time with advance()
 * and reads the records.
 */
#include "app/TessivAppDelegate.h"

#include "support/ManualClock.h"
#include "ui/Cancellation.h"
#include "update/MacOSUpdateError.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using tessiv::MacOSUpdateError;
using tessiv::MacOSUpdateInstaller;
using tessiv::PreparedMacOSUpdate;
using tessiv::QuitCoordinator;
using tessiv::TessivAppDelegate;
using namespace std::chrono_literals;

namespace {

// Handling one event may post another, so several rounds are run to let chained continuations
// finish.
void settle() {
    for (int round = 0; round < 5; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The value stays running until the coroutine ends. A normal return counts as other, as does a
// MacOSUpdateError of a kind other than install.
enum class Outcome { running, install, cancelled, other, launchFailed };

// The delegate with the system's parts replaced: a hand-moved clock, a sheet
// that closes when the test says, and a recorded installer start.
struct Harness {
    // Declared before the delegate and so destroyed after it, because the hand-off closures and
    // timers given to the delegate use this clock.
    tessiv::testing::ManualClock clock;
    TessivAppDelegate delegate;
    // The sheet counts as open while the clock is below this value. The default of zero means no
    // sheet, so start() alone reaches the launch.
    std::chrono::milliseconds sheetClosesAt{0};
    int launches = 0;
    int terminations = 0;
    bool launchThrows = false;
    Outcome outcome = Outcome::running;
    std::stop_source stop;

    Harness() {
        // Cuts the delegate's own reaction to terminate, so that a quit is only counted and the
        // test process lives on.
        QObject::disconnect(&delegate.quit(), &QuitCoordinator::terminate, &delegate, nullptr);
        QObject::connect(&delegate.quit(), &QuitCoordinator::terminate, [this] { ++terminations; });
        delegate.setUpdateHandOff({
            [this](const PreparedMacOSUpdate&) {
                // Counted before the throw, so a failed start still registers as an attempt.
                ++launches;
                if (launchThrows) throw std::runtime_error("cannot start");
                return MacOSUpdateInstaller::Child{};
            },
            [this] { return clock.now(); },
            tessiv::testing::timersOf(clock),
            [this] { return clock.now() < sheetClosesAt; },
        });
    }

    void start() {
        // The returned task is dropped: the coroutine starts at once and reports through outcome
        // instead of a return value.
        run();
        settle();
    }
    // Moves the clock in small steps, letting the hand-off look each time.
    void advance(std::chrono::milliseconds total) {
        // One large jump could skip over timers that are set only when an earlier one fires. With
        // 10 ms steps, advance(200ms) gives the hand-off twenty chances to look.
        for (auto passed = 0ms; passed < total; passed += 10ms) {
            clock.advance(10ms);
            settle();
        }
    }

private:
    QCoro::Task<void> run() {
        // A named value: this compiler may destroy a temporary argument of a co_await twice.
        const PreparedMacOSUpdate update{"/nonexistent/.tessiv-update-x", "", "", "1.1.0"};
        // Handlers are tried in order, so the specific errors come before std::runtime_error,
        // which here stands for the launcher's own exception.
        try {
            co_await delegate.installUpdate(update, stop.get_token());
            outcome = Outcome::other;
        } catch (const MacOSUpdateError& error) {
            outcome = error.kind() == MacOSUpdateError::Kind::install ? Outcome::install : Outcome::other;
        } catch (const tessiv::Cancelled&) {
            outcome = Outcome::cancelled;
        } catch (const std::runtime_error&) {
            outcome = Outcome::launchFailed;
        }
    }
};

}  // namespace

TEST(InstallUpdateTest, WaitsForASheetThatClosesAndQuits) {
    Harness h;
    h.sheetClosesAt = 1000ms;
    h.start();
    // At 900 ms the sheet is still open and nothing starts. At 1100 ms it has closed, so the
    // installer starts and the quit follows, while the coroutine goes on waiting for the
    // application to end.
    h.advance(900ms);
    EXPECT_EQ(h.launches, 0);
    h.advance(200ms);
    EXPECT_EQ(h.launches, 1);
    EXPECT_EQ(h.terminations, 1);
    EXPECT_TRUE(h.delegate.quit().updateReadyToQuit());
    EXPECT_EQ(h.outcome, Outcome::running);
}

TEST(InstallUpdateTest, ASheetOpenForThreeSecondsFails) {
    Harness h;
    h.sheetClosesAt = 1h;
    h.start();
    // The two steps lie on either side of the limit: at 2950 ms the hand-off still waits, at 3050
    // ms it has given up without a launch.
    h.advance(2950ms);
    EXPECT_EQ(h.outcome, Outcome::running);
    h.advance(100ms);
    EXPECT_EQ(h.outcome, Outcome::install);
    EXPECT_EQ(h.launches, 0);
    EXPECT_EQ(h.terminations, 0);
}

TEST(InstallUpdateTest, AQuitUnderWayStartsNoInstaller) {
    Harness h;
    h.delegate.quit().setPrepareToQuit([]() -> QCoro::Task<bool> {
        // This preparation outlasts the test, which keeps the quit under way while the update is
        // attempted.
        co_await tessiv::platform::sleepFor(24h, {});
        co_return true;
    });
    h.delegate.quit().requestQuit();
    ASSERT_TRUE(h.delegate.quit().isQuitting());
    h.start();
    EXPECT_EQ(h.outcome, Outcome::install);
    EXPECT_EQ(h.launches, 0);

    Harness ready;
    // No quit is running here; the flag alone is enough to refuse a second hand-off.
    ready.delegate.quit().setUpdateReadyToQuit(true);
    ready.start();
    EXPECT_EQ(ready.outcome, Outcome::install);
    EXPECT_EQ(ready.launches, 0);
}

TEST(InstallUpdateTest, FailuresLeaveTheApplicationRunning) {
    Harness failing;
    failing.launchThrows = true;
    failing.start();
    EXPECT_EQ(failing.outcome, Outcome::launchFailed);
    EXPECT_FALSE(failing.delegate.quit().updateReadyToQuit());
    EXPECT_EQ(failing.terminations, 0);

    Harness cancelled;
    cancelled.sheetClosesAt = 1h;
    cancelled.start();
    // The stop arrives while the sheet still holds the hand-off back, so it ends as cancelled
    // before anything is launched.
    cancelled.stop.request_stop();
    cancelled.advance(100ms);
    EXPECT_EQ(cancelled.outcome, Outcome::cancelled);
    EXPECT_EQ(cancelled.launches, 0);

    // The event loop still running 5 s after the quit request: the hand-off gives up.
    Harness stuck;
    stuck.start();
    ASSERT_EQ(stuck.launches, 1);
    // The quit request was only counted, so the event loop keeps running. At 4900 ms the hand-off
    // still waits; at 5100 ms it fails and updateReadyToQuit() is false again.
    stuck.advance(4900ms);
    EXPECT_EQ(stuck.outcome, Outcome::running);
    stuck.advance(200ms);
    EXPECT_EQ(stuck.outcome, Outcome::install);
    EXPECT_FALSE(stuck.delegate.quit().updateReadyToQuit());
}
