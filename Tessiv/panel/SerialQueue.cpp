#include "panel/SerialQueue.h"

#include <deque>

namespace tessiv {

// Lives on the worker thread; holds the jobs not yet started.
struct SerialQueue::Worker : QObject {
    std::deque<std::function<QCoro::Task<>()>> pending;
    bool busy = false;

    void push(std::function<QCoro::Task<>()> job) {
        pending.push_back(std::move(job));
        if (!busy) next();
    }

    void next() {
        if (pending.empty()) {
            busy = false;
            return;
        }
        busy = true;
        auto job = std::move(pending.front());
        pending.pop_front();
        drive(std::move(job));
    }

    // Detached: the job finishes on this thread's event loop and then starts
    // the one behind it.
    QCoro::Task<> drive(std::function<QCoro::Task<>()> job) {
        co_await job();
        next();
    }
};

SerialQueue::SerialQueue(const QString& name) : m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(name);
    m_worker = new Worker;
    m_worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

SerialQueue::~SerialQueue() {
    m_thread->quit();
    m_thread->wait();
}

void SerialQueue::enqueue(std::function<QCoro::Task<>()> job) {
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, job = std::move(job)]() mutable { worker->push(std::move(job)); },
        Qt::QueuedConnection);
}

}  // namespace tessiv
