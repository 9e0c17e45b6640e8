/*
 * Puts three coroutine jobs on one queue before awaiting any of them, then checks from a shared
 * log that they ran one after another. The results and the exception are collected by coroutines
 * on the application's thread.
 */
#include "panel/SerialQueue.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

using tessiv::SerialQueue;

TEST(session, QueueRunsJobsInOrderOneAtATimeOnItsNamedThread) {
    SerialQueue queue(QStringLiteral("tessiv.account-session"));
    // The jobs write the log on the queue's thread. The final comparison needs no lock, since all
    // three jobs have been awaited by then.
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
        // Never reached, but it makes the lambda a coroutine, so the exception is kept in the task
        // and surfaces at co_await.
        co_return;
    });

    const auto [name, two] = tessiv::testing::run([&]() -> QCoro::Task<std::pair<QString, int>> {
        const QString n = co_await first;
        // Awaiting the job's future must bring the caller back to its own thread, not leave it on
        // the queue's.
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
