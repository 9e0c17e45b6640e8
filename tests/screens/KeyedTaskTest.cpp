/*
 * Drives KeyedTask through key changes and compares a log of what its work did. setKey() starts
 * the work with the key and a stop token, the work suspends on a Notifier until it is released or
 * stopped, and a result goes to the apply callback if its key is still the current one. Resumption
 * depends on the Qt event loop, so the tests call settle() after a step before they look at the
 * outcome.
 */
#include "ui/KeyedTask.h"

#include "async/Notifier.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tessiv::KeyedTask;

// One resumed coroutine can post events that resume another, hence many rounds. The count is fixed
// because work may be suspended on purpose, and waiting for it to finish would hang.
void settle() {
    for (int round = 0; round < 50; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Loads that finish when the test releases their key, writing what happens
// to one log: "start K", "stop K" (ended by cancellation), "apply K=R".
struct Loads {
    QStringList log;
    // Keys stay in the set, so a load begun after its key was released finishes without waiting.
    QSet<int> released;
    tessiv::platform::Notifier changed;

    QCoro::Task<int> load(int key, std::stop_token token) {
        log << QStringLiteral("start %1").arg(key);
        // A stop request alone does not resume a suspended coroutine; the callback notifies so
        // that the loop below checks the token again.
        std::stop_callback wake(token, [this] { changed.notify(); });
        while (!released.contains(key) && !token.stop_requested()) co_await changed.wait();
        if (token.stop_requested()) log << QStringLiteral("stop %1").arg(key);
        // Reached after cancellation too: KeyedTask must drop that value, which is why the table
        // expects no apply line for a stopped load.
        co_return key * 10;
    }
    void release(int key) {
        // Inserted before the notify, since a woken load looks for its key here and would go back
        // to waiting without it.
        released.insert(key);
        changed.notify();
    }
};

struct Case {
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    // "key N", "key none", "release N", "destroy"
    QStringList steps;
    QStringList log;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class KeyedTaskTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyedTaskTable, RunsCancelsAndAppliesByKey) {
    // Declared before the task so that it is destroyed after it; both callbacks hold a reference
    // to it.
    Loads loads;
    auto task = std::make_unique<KeyedTask<int>>(
        std::function<QCoro::Task<int>(int, std::stop_token)>(
            [&loads](int key, std::stop_token token) { return loads.load(key, token); }),
        std::function<void(const int&, int)>(
            [&loads](const int& key, int result) { loads.log << QStringLiteral("apply %1=%2").arg(key).arg(result); }));
    for (const QString& step : GetParam().steps) {
        const auto words = step.split(u' ');
        if (words[0] == u"key") {
            task->setKey(words[1] == u"none" ? std::nullopt : std::optional<int>(words[1].toInt()));
        } else if (words[0] == u"release") {
            loads.release(words[1].toInt());
        } else if (words[0] == u"destroy") {
            // Leaves task null, so a case must not have a key step after this one.
            task.reset();
        } else {
            FAIL() << "unknown step " << step.toStdString();
        }
        settle();
    }
    // Compared before the releases below, which could add lines.
    EXPECT_EQ(loads.log, GetParam().log);
    // Nothing may stay suspended on the notifier past the test.
    for (int key = 0; key < 10; ++key) loads.release(key);
    settle();
}

// In BackToAnEarlierKeyStartsAfresh the first load of 1 ends at key 2, and the load of 2 ends at
// the second key 1. Releasing 2 then changes nothing, and releasing 1 applies 10 from the new
// load.
INSTANTIATE_TEST_SUITE_P(
    Steps, KeyedTaskTable,
    ::testing::Values(
        Case{"FirstKeyStartsAndApplies", {"key 1", "release 1"}, {"start 1", "apply 1=10"}},
        Case{"NoKeyRunsNothing", {"key none", "release 1"}, {}},
        Case{"SameKeyKeepsTheRunningWork", {"key 1", "key 1", "release 1"}, {"start 1", "apply 1=10"}},
        Case{"NewKeyCancelsAndRestarts",
             {"key 1", "key 2", "release 1", "release 2"},
             {"start 1", "stop 1", "start 2", "apply 2=20"}},
        Case{"ResultBeforeAKeyChangeStays",
             {"key 1", "release 1", "key 2", "release 2"},
             {"start 1", "apply 1=10", "start 2", "apply 2=20"}},
        Case{"AbsentKeyCancels", {"key 1", "key none", "release 1"}, {"start 1", "stop 1"}},
        Case{"BackToAnEarlierKeyStartsAfresh",
             {"key 1", "key 2", "key 1", "release 2", "release 1"},
             {"start 1", "stop 1", "start 2", "stop 2", "start 1", "apply 1=10"}},
        Case{"DestructionCancels", {"key 1", "destroy", "release 1"}, {"start 1", "stop 1"}},
        Case{"FinishedWorkIsNotRerunForItsKey", {"key 3", "release 3", "key 3"}, {"start 3", "apply 3=30"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A result that arrives after its key was replaced, from work that did not
// look at its token, is still never applied.
TEST(KeyedTask, ResultOfReplacedKeyIsNotApplied) {
    QStringList log;
    tessiv::platform::Notifier release;
    bool released = false;
    {
        KeyedTask<int> task(
            std::function<QCoro::Task<int>(int, std::stop_token)>(
                [&](int key, std::stop_token) -> QCoro::Task<int> {
                    // Deaf to cancellation on purpose.
                    while (!released) co_await release.wait();
                    co_return key;
                }),
            std::function<void(const int&, int)>([&](const int&, int result) { log << QString::number(result); }));
        task.setKey(1);
        settle();
        task.setKey(2);
        settle();
        released = true;
        // Lets the work of both keys run to its end, as neither looks at its token; only the 2 may
        // reach the log.
        release.notify();
        settle();
        EXPECT_TRUE(task.handle().isFinished());
    }
    EXPECT_EQ(log, QStringList{QStringLiteral("2")});
}

// Work without a result of its own sees its token stopped on a key change.
TEST(KeyedTask, PlainWorkIsCancelledOnKeyChange) {
    QStringList log;
    // Only the stop callback notifies this, so the work can end by cancellation alone.
    tessiv::platform::Notifier never;
    KeyedTask<QString> task([&](QString key, std::stop_token token) -> QCoro::Task<void> {
        log << QStringLiteral("start ") + key;
        std::stop_callback wake(token, [&] { never.notify(); });
        while (!token.stop_requested()) co_await never.wait();
        log << QStringLiteral("stop ") + key;
    });
    task.setKey(QStringLiteral("a"));
    settle();
    task.setKey(QStringLiteral("b"));
    settle();
    task.setKey(std::nullopt);
    settle();
    EXPECT_EQ(log, (QStringList{"start a", "stop a", "start b", "stop b"}));
    EXPECT_FALSE(task.handle());
}

}  // namespace
