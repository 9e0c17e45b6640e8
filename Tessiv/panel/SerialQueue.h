#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace tessiv {

// One named worker thread that runs jobs strictly one after another, in the
// order they were queued. A job may be a plain function or a coroutine; the
// next job starts only when the previous one has finished, also when it
// suspended on the way. Callers await the returned future, which resumes them
// on their own thread.
class SerialQueue {
public:
    explicit SerialQueue(const QString& name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    QThread* thread() const { return m_thread.get(); }

    // Runs a coroutine job (a callable returning QCoro::Task<T>) on the worker.
    template <typename Job>
    auto run(Job job) -> QFuture<typename decltype(job())::value_type> {
        using T = typename decltype(job())::value_type;
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        // The job's state travels as parameters of a coroutine function:
        // those are copied into its frame, unlike a lambda's captures.
        enqueue([promise, job = std::move(job)]() mutable { return fulfil<T, Job>(promise, std::move(job)); });
        return future;
    }

private:
    template <typename T, typename Job>
    static QCoro::Task<> fulfil(std::shared_ptr<QPromise<T>> promise, Job job) {
        promise->start();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await job();
            } else {
                promise->addResult(co_await job());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }

    void enqueue(std::function<QCoro::Task<>()> job);

    struct Worker;
    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread
};

}  // namespace tessiv
