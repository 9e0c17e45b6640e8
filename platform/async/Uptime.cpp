/*
 * Reports milliseconds since the clock was first read: the inner static timer starts on that
 * reading, which is therefore about 0.
 */
#include "async/Uptime.h"

#include <QElapsedTimer>

namespace tessiv::platform {

const UptimeClock& systemUptime() {
    static const UptimeClock clock = [] {
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return std::chrono::milliseconds(started.elapsed());
    };
    return clock;
}

}  // namespace tessiv::platform
