#pragma once

#include <QLocale>
#include <QString>

namespace tessiv {

// How the home page writes live rates and connection time. Rates are
// 1024-based with at most one decimal, truncated; times have unbounded hours.
class LiveNetworkFormat {
public:
    struct Throughput {
        QString value;
        QString unit;  // "B", "K", "M" or "G"
        friend bool operator==(const Throughput&, const Throughput&) = default;
    };

    // The largest unit not above the rate; a negative rate counts as 0. A
    // full stop separates the decimal in both interface languages and
    // digits are never grouped.
    static Throughput throughput(qint64 bytesPerSecond, const QLocale& locale);
    // "1.5K/s", "512B/s", "0B/s".
    static QString rate(qint64 bytesPerSecond, const QLocale& locale);
    // What assistive technologies read for a rate: "1.5 KB per second",
    // "1 byte per second"; "每秒 1.5 KB", "每秒 512 字节".
    static QString spokenRate(qint64 bytesPerSecond, const QLocale& locale);
    // "HH:MM:SS" of whole seconds, hours not limited to two digits; negative
    // or not a number counts as 0, anything past the 64-bit range as its end.
    static QString elapsed(double seconds);
};

}  // namespace tessiv
