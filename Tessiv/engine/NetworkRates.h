#pragma once

#include <QtGlobal>

namespace tessiv {

// The core's live upload and download rates, in bytes per second; never negative.
struct NetworkRates {
    qint64 uploadBytesPerSecond = 0;
    qint64 downloadBytesPerSecond = 0;

    bool operator==(const NetworkRates& other) const = default;
};

}  // namespace tessiv
