#include "async/Sleep.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <optional>

namespace tessiv::platform {

namespace {

// Reports the first of "time passed" and "stopped"; later ones are dropped.
class Wake final : public QObject {
    Q_OBJECT
public:
    void finish(bool elapsed) {
        if (m_result) return;
        m_result = elapsed;
        Q_EMIT woke(elapsed);
    }
    const std::optional<bool>& result() const { return m_result; }

Q_SIGNALS:
    void woke(bool elapsed);

private:
    std::optional<bool> m_result;
};

}  // namespace

const TimerFactory& systemTimers() {
    static const TimerFactory timers = [](std::chrono::milliseconds delay, QObject* context,
                                          std::function<void()> work) {
        QTimer::singleShot(delay, context, std::move(work));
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
    // A timer source may fire at once, before anything awaits the signal.
    if (target->result()) co_return *target->result();
    const auto elapsed = co_await qCoro(target, &Wake::woke);
    co_return elapsed;
}

}  // namespace tessiv::platform

#include "Sleep.moc"
