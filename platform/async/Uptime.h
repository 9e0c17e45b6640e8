#pragma once

#include <chrono>
#include <functional>

namespace tessiv::platform {

// The time since an arbitrary fixed start on a monotonic clock that a change
// of the wall clock never moves. Deadlines of background work read it; tests
// hand in a clock they advance themselves.
using UptimeClock = std::function<std::chrono::milliseconds()>;

// The system's monotonic clock (QElapsedTimer).
const UptimeClock& systemUptime();

}  // namespace tessiv::platform
