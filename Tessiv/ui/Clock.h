#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tessiv {

// Runs work after a delay on the caller's thread. The system clock uses Qt's
// timers; tests put in a clock they advance by hand.
class Clock {
public:
    virtual ~Clock() = default;

    // Calls `work` once after `delay`, on `context`'s thread, unless `context`
    // is gone by then.
    virtual void callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> work) = 0;

    static Clock& system();
};

class SystemClock final : public Clock {
public:
    void callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> work) override {
        QTimer::singleShot(delay, context, std::move(work));
    }
};

inline Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace tessiv
