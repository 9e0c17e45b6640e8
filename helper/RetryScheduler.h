/*
 * Keeps at most one delayed callback, behind an interface that a QTimer implements; the timer
 * fires only while its thread's event loop runs. Scheduling again replaces the waiting callback
 * and restarts the delay.
 */
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

namespace tessiv::helper {

// Runs one pending callback after a delay; the controller's restore retry.
class RetryScheduler {
public:
    virtual ~RetryScheduler() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    virtual void cancel() = 0;
    virtual bool isScheduled() const = 0;
};

class TimerRetryScheduler final : public RetryScheduler {
public:
    TimerRetryScheduler() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The callback leaves the member before it runs, so one that calls schedule() stores
            // its successor without this handler clearing it afterwards.
            auto callback = std::move(m_callback);
            m_callback = nullptr;
            if (callback) callback();
        });
    }
    void schedule(std::chrono::milliseconds delay, std::function<void()> callback) override {
        m_callback = std::move(callback);
        m_timer.start(delay);
    }
    void cancel() override {
        m_timer.stop();
        m_callback = nullptr;
    }
    bool isScheduled() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_callback;
};

}  // namespace tessiv::helper
