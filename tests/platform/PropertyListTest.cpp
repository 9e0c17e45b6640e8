#include "plist/PropertyList.h"

#include <QDateTime>

#include <gtest/gtest.h>

using tessiv::platform::PropertyList;

TEST(PropertyList, RoundTripsEveryValueKindInBothFormats) {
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
    EXPECT_FALSE(PropertyList::parse(QByteArray("bplist00\xff\xff", 10)));
}
