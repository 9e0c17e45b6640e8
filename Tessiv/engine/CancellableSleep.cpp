#include "engine/CancellableSleep.h"

#include "engine/AsyncEvent.h"
#include "ui/Cancellation.h"

#include <QMetaObject>
#include <QTimer>

namespace tessiv {

QCoro::Task<> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
    throwIfCancelled(stop);
    AsyncEvent woken;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&woken] { woken.set(); });
    // The stop may come from any thread; the wake-up runs on this one.
    const std::stop_callback onStop(stop, [&timer, &woken] {
        QMetaObject::invokeMethod(&timer, [&woken] { woken.set(); }, Qt::QueuedConnection);
    });
    // Timers count whole milliseconds: shorter waits round up to one.
    timer.start(std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(duration)));
    co_await woken;
    throwIfCancelled(stop);
}

}  // namespace tessiv
