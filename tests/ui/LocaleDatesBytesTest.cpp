/*
 * Checks how LocaleFormat writes dates and byte counts as text. Locale and time zone are passed
 * with each call and the inputs are fixed, so the results do not depend on the language or zone of
 * the machine. The two locales below are shared by the tests, and most checks are tables of an
 * input and its exact text.
 */
#include "ui/LocaleFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessiv {
namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

TEST(LocaleFormat, MediumDateByLocaleAndZone) {
    struct Case {
        QDateTime instant;
        QLocale locale;
        QByteArray zone;
        QString expected;
    };
    const QDateTime newYear(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    // One instant that falls on two days: 23:30 UTC is 07:30 on January 6 in Shanghai (UTC+8), but
    // 18:30 on January 5 in New York (UTC-5).
    const QDateTime lateUtc(QDate(2026, 1, 5), QTime(23, 30), Qt::UTC);
    const std::vector<Case> cases = {
        {newYear, kEnglish, "UTC", "Jan 5, 2026"},
        {newYear, kChinese, "UTC", QString::fromUtf8("2026年1月5日")},
        // The day is the one of the zone the date is shown in.
        {lateUtc, kEnglish, "Asia/Shanghai", "Jan 6, 2026"},
        {lateUtc, kEnglish, "America/New_York", "Jan 5, 2026"},
        {QDateTime(QDate(1969, 12, 31), QTime(0, 0), Qt::UTC), kEnglish, "UTC", "Dec 31, 1969"},
        {QDateTime(), kEnglish, "UTC", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instant.toString(Qt::ISODate).toStdString() + " " + c.zone.toStdString());
        EXPECT_EQ(LocaleFormat::mediumDate(c.instant, c.locale, QTimeZone(c.zone)), c.expected);
    }
}

TEST(LocaleFormat, MediumDateOfAnAbsurdYearIsWrittenOrEmpty) {
    // Year 300000 fits a QDateTime; it is either written with its year or
    // left out, never a wrong day.
    const QDateTime far(QDate(300000, 3, 1), QTime(12, 0), Qt::UTC);
    ASSERT_TRUE(far.isValid());
    const QString written = LocaleFormat::mediumDate(far, kEnglish, QTimeZone("UTC"));
    if (!written.isEmpty()) {
        EXPECT_TRUE(written.contains(QStringLiteral("300000"))) << written.toStdString();
    }
    // Half of the largest qint64, read as milliseconds, lies about 146 million years after 1970.
    // Here only the empty text passes, while the year 300000 above may also be written out.
    const QDateTime beyond = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() / 2, Qt::UTC);
    EXPECT_EQ(LocaleFormat::mediumDate(beyond, kEnglish, QTimeZone("UTC")), QString());
}

TEST(LocaleFormat, ByteCountsInStepsOf1024) {
    struct Case {
        qint64 bytes;
        QString english;
        QString chinese;
    };
    constexpr qint64 kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
    // The unit is chosen after rounding: kMB - 1 is 1023.999 KB, which rounds to 1024 and so
    // becomes 1 MB. A gigabyte and a thousandth is 1.001 GB, which two decimals reduce to 1 GB.
    // The largest qint64 is one byte short of 8 EB.
    const std::vector<Case> cases = {
        {0, "0 bytes", QString::fromUtf8("0 字节")},
        {1, "1 byte", QString::fromUtf8("1 字节")},
        {1023, "1023 bytes", QString::fromUtf8("1023 字节")},
        {1024, "1 KB", "1 KB"},
        {1536, "2 KB", "2 KB"},            // KB without decimals
        {kMB - 1, "1 MB", "1 MB"},        // rounds up into the next unit
        {kMB + kMB / 2, "1.5 MB", "1.5 MB"},
        {kMB + kMB / 10, "1.1 MB", "1.1 MB"},
        {10 * kMB, "10 MB", "10 MB"},      // trailing zeros dropped
        {kGB + kGB / 4, "1.25 GB", "1.25 GB"},
        {kGB + kGB / 1000, "1 GB", "1 GB"},
        {100 * kGB, "100 GB", "100 GB"},
        {3 * kTB, "3 TB", "3 TB"},
        {kTB * 1024 * 1024, "1 EB", "1 EB"},
        {std::numeric_limits<qint64>::max(), "8 EB", "8 EB"},
        {-2 * kKB, "-2 KB", "-2 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(LocaleFormat::byteCount(c.bytes, kEnglish), c.english);
        EXPECT_EQ(LocaleFormat::byteCount(c.bytes, kChinese), c.chinese);
    }
}

}  // namespace
}  // namespace tessiv
