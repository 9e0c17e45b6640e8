#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stop_token>

namespace tessiv::platform {

// Starts timers: calls `work` once after `delay` on `context`'s thread unless
// `context` is gone by then. The system's uses Qt timers; tests hand in one
// driven by a clock they advance themselves.
using TimerFactory = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)>;

// Qt's single-shot timers.
const TimerFactory& systemTimers();

// Waits `delay` on the caller's thread without blocking it. Answers true when
// the time has passed and false as soon as `token` is stopped (also when it
// already is).
QCoro::Task<bool> sleepFor(std::chrono::milliseconds delay, std::stop_token token,
                           const TimerFactory& timers = systemTimers());

}  // namespace tessiv::platform
