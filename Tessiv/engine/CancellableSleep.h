#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

namespace tessiv {

// Waits on the event loop of the calling thread (never blocking it); throws
// tessiv::Cancelled as soon as `stop` is requested, also during the wait.
QCoro::Task<> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop);

}  // namespace tessiv
