/*
 * Turns byte rates and durations into the short texts shown or spoken for a connection. The
 * throughput step picks the unit and the digits, and both the written and the spoken rate are
 * built from its result, so the two cannot disagree on the number. Durations take a separate path
 * that clamps first and then splits whole seconds into fields. Nothing is stored between calls.
 */
#include "screens/home/LiveNetworkFormat.h"

#include "ui/Localization.h"

#include <cmath>
#include <limits>

namespace tessiv {

namespace {

struct RateUnit {
    qint64 divisor;
    const char* unit;
};

// Ordered from largest to smallest because throughput takes the first divisor that fits; in
// another order 2 MiB/s would come out as "2048K".
constexpr RateUnit kRateUnits[] = {
    {qint64(1) << 30, "G"},
    {qint64(1) << 20, "M"},
    {qint64(1) << 10, "K"},
};

}  // namespace

LiveNetworkFormat::Throughput LiveNetworkFormat::throughput(qint64 bytesPerSecond, const QLocale& locale) {
    Q_UNUSED(locale);  // both interface languages write the same digits and full stop
    const qint64 rate = std::max<qint64>(bytesPerSecond, 0);
    for (const auto& row : kRateUnits) {
        if (row.divisor > rate) continue;
        // Integers throughout: a double loses the last digits near 2^53 and
        // could carry 1023.99… up to 1024.
        const qint64 whole = rate / row.divisor;
        // For 1536 the remainder is 512, and 512 * 10 / 1024 gives 5, hence "1.5". The remainder
        // is below 2^30, so multiplying by ten cannot overflow.
        const qint64 tenth = (rate % row.divisor) * 10 / row.divisor;
        QString value = QString::number(whole);
        if (tenth != 0) value += u'.' + QString::number(tenth);
        return {value, QString::fromLatin1(row.unit)};
    }
    return {QString::number(rate), QStringLiteral("B")};
}

QString LiveNetworkFormat::rate(qint64 bytesPerSecond, const QLocale& locale) {
    const auto [value, unit] = throughput(bytesPerSecond, locale);
    return value + unit + QStringLiteral("/s");
}

QString LiveNetworkFormat::spokenRate(qint64 bytesPerSecond, const QLocale& locale) {
    const auto [value, unit] = throughput(bytesPerSecond, locale);
    const bool english = AppLocalization::isEnglish(locale);
    QString spokenUnit = unit + u'B';
    if (unit == u"B") {
        // The singular is chosen from the raw argument, so a negative rate, shown as 0, reads
        // "bytes".
        if (english) spokenUnit = bytesPerSecond == 1 ? QStringLiteral("byte") : QStringLiteral("bytes");
        else spokenUnit = QStringLiteral("字节");
    }
    return english ? value + u' ' + spokenUnit + QStringLiteral(" per second")
                   : QStringLiteral("每秒 ") + value + u' ' + spokenUnit;
}

QString LiveNetworkFormat::elapsed(double seconds) {
    if (std::isnan(seconds) || seconds < 0) seconds = 0;
    // 2^63 itself does not fit; converting it (or infinity) would be undefined.
    constexpr double kBeyondRange = 9223372036854775808.0;
    // The fraction is dropped, so 3661.9 becomes 3661 and prints as 01:01:01.
    const qint64 whole = seconds >= kBeyondRange ? std::numeric_limits<qint64>::max() : static_cast<qint64>(seconds);
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>((whole / 60) % 60), static_cast<long long>(whole % 60));
}

}  // namespace tessiv
