#include "async/Sleep.h"

#include <QTimer>

#include "async/Notifier.h"

#include <memory>
#include <optional>

namespace tessiv::platform {

namespace {

// Reports the first of "time passed" and "stopped"; later ones are dropped.
// The QObject is the timers' context: a timer or stop that comes after the
// wait has ended finds it gone and does nothing.
class Wake final : public QObject {
public:
    void finish(bool elapsed) {
        if (result) return;
        result = elapsed;
        notifier.notify();
    }

    std::optional<bool> result;
    Notifier notifier;
};

}  // namespace

const TimerFactory& systemTimers() {
    static const TimerFactory timers = [](std::chrono::milliseconds delay, QObject* context,
                                          std::function<void()> work) {
        // Precise: a coarse timer may fire up to 5% early, and a wait of
        // "at least two seconds" must never end before them.
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(work));
    };
    return timers;
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds delay, std::stop_token token, const TimerFactory& timers) {
    if (token.stop_requested()) co_return false;
    auto wake = std::make_unique<Wake>();
    Wake* target = wake.get();
    timers(delay, target, [target] { target->finish(true); });
    // A stop may be requested from any thread; the wake-up is posted to ours.
    std::stop_callback onStop(token, [target] {
        QMetaObject::invokeMethod(target, [target] { target->finish(false); }, Qt::QueuedConnection);
    });
    // A timer source may fire at once, before anything waits.
    if (!target->result) co_await target->notifier.wait();
    co_return *target->result;
}

}  // namespace tessiv::platform
