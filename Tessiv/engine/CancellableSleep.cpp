#include "engine/CancellableSleep.h"

#include "async/Sleep.h"
#include "ui/Cancellation.h"

namespace tessiv {

QCoro::Task<> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
    throwIfCancelled(stop);
    // Timers count whole milliseconds: shorter waits round up to one.
    const auto delay = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(duration));
    const bool elapsed = co_await platform::sleepFor(delay, stop);
    if (!elapsed) throw Cancelled();
}

}  // namespace tessiv
