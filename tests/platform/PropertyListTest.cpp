/*
 * Checks that PropertyList::serialize() and parse() undo each other for QVariant trees, in binary
 * and XML form, and that they return nothing for input they cannot carry. parse() receives only
 * the bytes, so it has to tell the two forms apart by itself. Much of the effort goes into dates:
 * the tests take libplist's range to be signed 32-bit seconds from 2001, expect binary output to
 * hold dates beyond it, and expect XML output to refuse them.
 */
#include "plist/PropertyList.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

using tessiv::platform::PropertyList;

TEST(PropertyList, RoundTripsEveryValueKindInBothFormats) {
    // The value 1 << 40 needs more than 32 bits, and the blob's explicit length of 3 is needed
    // because the constructor would otherwise stop at the leading zero byte. 0.25 is exact in
    // binary and the date has no fraction, so neither loses anything to rounding.
    const QVariantMap original{
        {QStringLiteral("text"), QStringLiteral("中文 and ASCII")},
        {QStringLiteral("count"), QVariant(qint64(-7))},
        {QStringLiteral("big"), QVariant(qint64(1) << 40)},
        {QStringLiteral("flag"), true},
        {QStringLiteral("ratio"), 0.25},
        {QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC)},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(2)}},
    };
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
        SCOPED_TRACE(format == PropertyList::Format::Binary ? "binary" : "xml");
        const auto bytes = PropertyList::serialize(original, format);
        ASSERT_TRUE(bytes);
        const auto parsed = PropertyList::parse(*bytes);
        ASSERT_TRUE(parsed);
        const QVariantMap map = parsed->toMap();
        EXPECT_EQ(map.value(QStringLiteral("text")).toString(), QStringLiteral("中文 and ASCII"));
        EXPECT_EQ(map.value(QStringLiteral("count")).toLongLong(), -7);
        EXPECT_EQ(map.value(QStringLiteral("big")).toLongLong(), qint64(1) << 40);
        EXPECT_TRUE(map.value(QStringLiteral("flag")).toBool());
        EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 0.25);
        EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(map.value(QStringLiteral("when")).toDateTime().toSecsSinceEpoch(), 1765000000);
        EXPECT_EQ(map.value(QStringLiteral("list")).toList().size(), 2);
    }
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
    EXPECT_FALSE(PropertyList::parse(QByteArray()));
    EXPECT_FALSE(PropertyList::parse("not a plist"));
    // The bplist00 magic is right but only two bytes follow it, too few for the 32-byte trailer
    // that ends a binary property list.
    EXPECT_FALSE(PropertyList::parse(QByteArray("bplist00\xff\xff", 10)));
}

namespace {

// Seconds from 1970 to the property-list epoch, 2001-01-01.
constexpr qint64 kEpoch2001 = 978307200;

QDateTime utc(qint64 msSince1970) { return QDateTime::fromMSecsSinceEpoch(msSince1970, Qt::UTC); }

}  // namespace

TEST(PropertyList, BinaryDatesRoundTripWholeAcrossTheCentury) {
    const qint64 lastLibplistSecond = (kEpoch2001 + 2147483647LL) * 1000;  // 2069-01-19 03:14:07
    // Works out to -1169176448 s from 1970, which is 1932-12-13 20:45:52 UTC.
    const qint64 firstLibplistSecond = (kEpoch2001 - 2147483648LL) * 1000;
    struct Row {
        const char* name;
        QVariantList dates;
    };
    // 2100-01-01 lies 4102444800 - 978307200 = 3124137600 s past 2001, above the limit of
    // 2147483647. The last row sets two equal far dates around the lowest 32-bit date and adds
    // another one second later, so a date restored in the wrong place shows up.
    const std::vector<Row> rows = {
        {"one second after 1970", {utc(1000)}},
        {"last second libplist carries", {utc(lastLibplistSecond), utc(lastLibplistSecond + 999)}},
        {"one second past it", {utc(lastLibplistSecond + 1000)}},
        {"2100-01-01", {utc(4102444800LL * 1000)}},
        {"year 10000 with milliseconds", {utc(253402300800LL * 1000 + 250)}},
        {"before 1901", {utc(firstLibplistSecond - 1000), utc(-5000000000LL * 1000)}},
        {"a repeated far date beside its would-be stand-in",
         {utc(4102444800LL * 1000), utc(firstLibplistSecond), utc(4102444800LL * 1000), utc(4102444801LL * 1000)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's last date also sits in a nested dictionary, so dates have to survive there and
        // not just in the outer list.
        const QVariantMap original{{QStringLiteral("dates"), row.dates},
                                   {QStringLiteral("nested"), QVariantMap{{QStringLiteral("d"), row.dates.last()}}}};
        const auto bytes = PropertyList::serialize(original, PropertyList::Format::Binary);
        ASSERT_TRUE(bytes);
        const auto parsed = PropertyList::parse(*bytes);
        ASSERT_TRUE(parsed);
        const QVariantList dates = parsed->toMap().value(QStringLiteral("dates")).toList();
        ASSERT_EQ(dates.size(), row.dates.size());
        for (qsizetype i = 0; i < dates.size(); ++i) {
            EXPECT_EQ(dates[i].toDateTime().toMSecsSinceEpoch(), row.dates[i].toDateTime().toMSecsSinceEpoch()) << i;
        }
        EXPECT_EQ(parsed->toMap().value(QStringLiteral("nested")).toMap().value(QStringLiteral("d")).toDateTime(),
                  row.dates.last().toDateTime());
    }
}

TEST(PropertyList, FarDatesAreRefusedRatherThanTruncated) {
    // The XML form cannot be mended after libplist wrote it.
    EXPECT_FALSE(PropertyList::serialize(QVariantMap{{QStringLiteral("d"), utc(4102444800LL * 1000)}},
                                         PropertyList::Format::Xml));
    // A binary date too far for any calendar, or not a number at all.
    for (const quint64 bits : {0x7ff8000000000000ULL, 0x7ff0000000000000ULL, 0x4415af1d78b58c40ULL /* 1e20 */}) {
        SCOPED_TRACE(bits);
        // Starts from a valid list with one date, whose eight bytes are then overwritten with NaN,
        // infinity or 1e20 seconds.
        auto bytes = PropertyList::serialize(QVariantList{utc(0)}, PropertyList::Format::Binary);
        ASSERT_TRUE(bytes);
        // In the binary form 0x33 marks a date and a big-endian double follows it. A result below
        // 8 would mean not found (-1) or a hit inside the bplist00 header.
        const qsizetype at = bytes->indexOf('\x33');
        ASSERT_GE(at, 8);
        // Writes the highest byte first: i = 0 shifts by 56 and i = 7 by 0, so 1e20 starts with 44
        // 15 and ends with 40.
        for (int i = 0; i < 8; ++i) (*bytes)[at + 1 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
        EXPECT_FALSE(PropertyList::parse(*bytes));
    }
}

TEST(PropertyList, LargeBinaryListsKeepEveryValue) {
    // Enough objects and bytes for wider references and offsets, long texts
    // in both encodings and integers of every width.
    QVariantList items;
    // These 70,000 distinct values are more than two-byte references can number (65,536). They run
    // from -35,000 to 69,999 * 65,537 - 35,000 = 4,587,489,463, which also passes 32 bits.
    for (qint64 i = 0; i < 70'000; ++i) items.append(i * 65'537 - 35'000);
    // Eight characters 40 times make 320, past the 255 that a one-byte length holds; the 300
    // letters of the ASCII text pass it too.
    const QString chinese = QStringLiteral("工单回复已读状态").repeated(40);
    const QVariantMap original{
        {QStringLiteral("items"), items},
        {QStringLiteral("chinese"), chinese},
        {QStringLiteral("ascii"), QString(300, 'a')},
        {QStringLiteral("blob"), QByteArray(70'000, 'b')},
        {QStringLiteral("widths"), QVariantList{qint64(0), qint64(255), qint64(256), qint64(65'536), qint64(1) << 33,
                                                qint64(-1), std::numeric_limits<qint64>::min()}},
    };
    const auto bytes = PropertyList::serialize(original, PropertyList::Format::Binary);
    ASSERT_TRUE(bytes);
    const auto parsed = PropertyList::parse(*bytes);
    ASSERT_TRUE(parsed);
    const QVariantMap map = parsed->toMap();
    EXPECT_EQ(map.value(QStringLiteral("items")).toList(), items);
    EXPECT_EQ(map.value(QStringLiteral("chinese")).toString(), chinese);
    EXPECT_EQ(map.value(QStringLiteral("ascii")).toString(), QString(300, 'a'));
    EXPECT_EQ(map.value(QStringLiteral("blob")).toByteArray(), QByteArray(70'000, 'b'));
    EXPECT_EQ(map.value(QStringLiteral("widths")).toList(), original.value(QStringLiteral("widths")).toList());
}
