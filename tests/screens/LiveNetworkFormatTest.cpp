/*
 * Checks the text shown and spoken for network rates, and the text for elapsed time. A table sends
 * each rate through rate() and spokenRate() in English and Chinese, while a loop checks the same
 * scaling from throughput() as a value and a bare unit letter. Rates scale in steps of 1024 up to
 * G, with one decimal that is cut off, not rounded, and dropped when zero. elapsed() turns a
 * double of seconds into hours, minutes and seconds, held between 0 and the qint64 maximum.
 */
#include "screens/home/LiveNetworkFormat.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tessiv::LiveNetworkFormat;

const QLocale kEnglish(QStringLiteral("en"));
const QLocale kChinese(QStringLiteral("zh_CN"));
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

struct RateCase {
    qint64 rate;
    QString shown;        // the same in both languages
    // English alone has a singular here, used for exactly 1 byte.
    QString spokenEnglish;
    QString spokenChinese;
};

// GoogleTest finds this overload by argument type and prints the rate for a failed row instead of
// the struct's raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate; }

class RateTable : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTable, ShowsAndSpeaksTheRate) {
    const RateCase& c = GetParam();
    EXPECT_EQ(LiveNetworkFormat::rate(c.rate, kEnglish), c.shown);
    EXPECT_EQ(LiveNetworkFormat::rate(c.rate, kChinese), c.shown);
    EXPECT_EQ(LiveNetworkFormat::spokenRate(c.rate, kEnglish), c.spokenEnglish);
    EXPECT_EQ(LiveNetworkFormat::spokenRate(c.rate, kChinese), c.spokenChinese);
}

// 1100 / 1024 is 1.07, cut to 1.0 and shown as 1K; 1048575 / 1024 is 1023.999, cut to 1023.9. kMax
// is 2^63 - 1, just below 2^33 G, which gives 8589934591.9 and not 8589934592.
INSTANTIATE_TEST_SUITE_P(
    Rates, RateTable,
    ::testing::Values(
        RateCase{0, "0B/s", "0 bytes per second", "每秒 0 字节"},
        RateCase{1, "1B/s", "1 byte per second", "每秒 1 字节"},
        RateCase{2, "2B/s", "2 bytes per second", "每秒 2 字节"},
        RateCase{512, "512B/s", "512 bytes per second", "每秒 512 字节"},
        RateCase{1023, "1023B/s", "1023 bytes per second", "每秒 1023 字节"},
        RateCase{1024, "1K/s", "1 KB per second", "每秒 1 KB"},
        RateCase{1100, "1K/s", "1 KB per second", "每秒 1 KB"},
        RateCase{1536, "1.5K/s", "1.5 KB per second", "每秒 1.5 KB"},
        // Truncated, never carried up to the next unit.
        RateCase{1048575, "1023.9K/s", "1023.9 KB per second", "每秒 1023.9 KB"},
        RateCase{1048576, "1M/s", "1 MB per second", "每秒 1 MB"},
        RateCase{5368709120, "5G/s", "5 GB per second", "每秒 5 GB"},
        // No unit above G, and no digit grouping in either language.
        RateCase{qint64(1) << 40, "1024G/s", "1024 GB per second", "每秒 1024 GB"},
        RateCase{kMax, "8589934591.9G/s", "8589934591.9 GB per second", "每秒 8589934591.9 GB"},
        // A negative rate counts as none.
        RateCase{-1, "0B/s", "0 bytes per second", "每秒 0 字节"},
        RateCase{kMin, "0B/s", "0 bytes per second", "每秒 0 字节"}));

TEST(LiveNetworkFormat, ThroughputSplitsValueAndUnit) {
    // (2^53 + 1) / 2^30 is 2^23 = 8388608 with one byte left over, too little for a decimal.
    const std::pair<qint64, LiveNetworkFormat::Throughput> cases[] = {
        {0, {"0", "B"}}, {1023, {"1023", "B"}}, {1024, {"1", "K"}}, {1536, {"1.5", "K"}},
        {1048576, {"1", "M"}}, {(qint64(1) << 30) * 3 / 2, {"1.5", "G"}},
        // Near 2^53 a double would lose the last digits.
        {(qint64(1) << 53) + 1, {"8388608", "G"}},
    };
    for (const auto& [rate, expected] : cases) {
        EXPECT_EQ(LiveNetworkFormat::throughput(rate, kChinese), expected) << rate;
    }
}

struct ElapsedCase {
    double seconds;
    QString text;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) { *os << c.seconds; }

class ElapsedTable : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTable, WritesHoursMinutesSeconds) {
    EXPECT_EQ(LiveNetworkFormat::elapsed(GetParam().seconds), GetParam().text);
}

// 3725 is 3600 + 2 * 60 + 5, hence 01:02:05, and hours grow past two digits when needed. The top
// is 2^63 - 1 = 2562047788015215 * 3600 + 1807, and 1807 s is 30:07. Converting NaN or an
// out-of-range double to an integer is undefined in C++, so the limits have to be applied before
// the conversion.
INSTANTIATE_TEST_SUITE_P(
    Times, ElapsedTable,
    ::testing::Values(ElapsedCase{0, "00:00:00"}, ElapsedCase{0.999, "00:00:00"}, ElapsedCase{59.9, "00:00:59"},
                      ElapsedCase{60, "00:01:00"}, ElapsedCase{3725, "01:02:05"},
                      ElapsedCase{359999, "99:59:59"}, ElapsedCase{360000, "100:00:00"},
                      ElapsedCase{1e18, "277777777777777:46:40"},
                      // Nothing to count, or a start in the future.
                      ElapsedCase{-0.5, "00:00:00"}, ElapsedCase{-1e300, "00:00:00"},
                      ElapsedCase{-std::numeric_limits<double>::infinity(), "00:00:00"},
                      ElapsedCase{std::nan(""), "00:00:00"},
                      // A wall-clock jump: past the 64-bit range, held at its end.
                      ElapsedCase{9223372036854775808.0, "2562047788015215:30:07"},
                      ElapsedCase{1e300, "2562047788015215:30:07"},
                      ElapsedCase{std::numeric_limits<double>::infinity(), "2562047788015215:30:07"}));

}  // namespace
