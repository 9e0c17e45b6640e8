/*
 * Checks the stoppable sleep, the task handle and the notifier, mostly against a clock that the
 * test moves by hand. Suspended coroutines resume from the event loop, so the tests advance the
 * clock, stop a token or notify, call settle(), and then read what the coroutine has written. The
 * coroutines write into locals of the test through references, so they must have ended before
 * those locals go out of scope.
 */
#include "ConnectionFakes.h"

#include "async/Notifier.h"
#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::optional<bool> elapsed;
};

QCoro::Task<void> sleepInto(Outcome& outcome, std::chrono::milliseconds delay, std::stop_token token,
                            platform::TimerFactory timers) {
    // The assignment happens after the wait, so an empty elapsed means the sleep is still pending,
    // true that the time ran out and false that it was stopped.
    outcome.elapsed = co_await platform::sleepFor(delay, token, timers);
}

}  // namespace

TEST(Sleep, EndsWhenTheTimeHasPassedOrWhenStopped) {
    struct Case {
        const char* name;
        std::chrono::milliseconds advance;
        bool stopBefore;
        bool stopDuring;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases = {
        {"time passes", 500ms, false, false, true},
        {"not yet", 499ms, false, false, std::nullopt},
        {"already stopped", 0ms, true, false, false},
        {"stopped while waiting", 100ms, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        std::stop_source source;
        if (c.stopBefore) source.request_stop();
        Outcome outcome;
        sleepInto(outcome, 500ms, source.get_token(), timersOf(clock));
        clock.advance(c.advance);
        settle();
        if (c.stopDuring) {
            source.request_stop();
            settle();
            clock.advance(1000ms);  // the timer firing later changes nothing
            settle();
        }
        EXPECT_EQ(outcome.elapsed, c.expected);
        source.request_stop();  // a wait still pending unwinds
        settle();
    }
}

TEST(Sleep, UsesQtTimersByDefault) {
    std::stop_source source;
    EXPECT_TRUE(tessiv::testing::run(platform::sleepFor(1ms, source.get_token())));
}

TEST(TaskHandle, StartsFromTheEventLoopAndReportsItsEnd) {
    ManualClock clock;
    std::vector<QString> steps;
    auto handle = platform::TaskHandle::start([&](std::stop_token token) -> QCoro::Task<void> {
        steps.push_back(QStringLiteral("started"));
        const bool elapsed = co_await platform::sleepFor(100ms, token, timersOf(clock));
        steps.push_back(elapsed ? QStringLiteral("elapsed") : QStringLiteral("stopped"));
    });
    // start() only schedules the body, so nothing has run before settle().
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(handle.isFinished());
    settle();
    EXPECT_EQ(steps, std::vector<QString>{QStringLiteral("started")});

    bool awaited = false;
    // The handle and the flag are parameters, not captures: parameters live in the coroutine's
    // frame, while the closure is a temporary that is gone at the end of this statement.
    [](platform::TaskHandle h, bool& done) -> QCoro::Task<void> {
        co_await h.finished();
        done = true;
    }(handle, awaited);
    // The clock never moves in this test, so the 100 ms sleep can end only through cancel().
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    settle();
    EXPECT_TRUE(handle.isFinished());
    EXPECT_TRUE(awaited);
    EXPECT_EQ(steps.back(), QStringLiteral("stopped"));
}

TEST(TaskHandle, AnEmptyHandleIsFinishedAndCopiesShareOneTask) {
    platform::TaskHandle empty;
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty.isFinished());
    tessiv::testing::run(empty.finished());

    auto handle = platform::TaskHandle::start([](std::stop_token) -> QCoro::Task<void> { co_return; });
    const auto copy = handle;
    EXPECT_TRUE(copy == handle);
    copy.cancel();
    EXPECT_TRUE(handle.isCancelled());
    settle();
    EXPECT_TRUE(handle.isFinished());
}

TEST(Notifier, WakesEachWaiterOnceHoweverOftenItIsNotified) {
    platform::Notifier notifier;
    int resumed = 0;
    const auto waiter = [](platform::Notifier& n, int& count) -> QCoro::Task<void> {
        co_await n.wait();
        ++count;
        co_await n.wait();
        ++count;
    };
    waiter(notifier, resumed);
    waiter(notifier, resumed);
    notifier.notify();
    notifier.notify();  // before the waiters have run: nobody new is waiting
    // Both waiters run now, count once each and wait again, which gives 2. Had the second notify()
    // been remembered, the renewed waits would have ended too and given 4.
    settle();
    EXPECT_EQ(resumed, 2);
    notifier.notify();
    settle();
    EXPECT_EQ(resumed, 4);
}
