#include "ui/TextMeasures.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

int linesOf(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return count;
}

TEST(TextElision, LongAddressesAreShortenedInTheMiddleToTwoLines) {
    QFont font;
    font.setPixelSize(17);
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("m").repeated(12));
    struct Case {
        QString text;
        bool shortened;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a@b.c"), false},
        {QStringLiteral("someone@example.com"), false},
        {QStringLiteral("a.very.long.mailbox.name.for.testing@an-even-longer-subdomain.example.co.uk"), true},
        {QStringLiteral("x").repeated(400) + QStringLiteral("@end.example"), true},
        {QString::fromUtf8("😀").repeated(200) + QStringLiteral("@e.x"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString shown = elidedMiddle(c.text, font, width, 2);
        EXPECT_LE(linesOf(shown, font, width), 2);
        if (!c.shortened) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 0);
        EXPECT_TRUE(c.text.startsWith(shown.left(cut)));
        EXPECT_TRUE(c.text.endsWith(shown.mid(cut + 1)));
        EXPECT_FALSE(shown.mid(cut + 1).isEmpty());
        EXPECT_TRUE(shown.isValidUtf16());
    }
}

TEST(ReadablePrefix, KeepsWhatTheLinesCanShowAndMarksTheCut) {
    const qsizetype two = 2 * kReadableLineLength;
    struct Case {
        const char* name;
        QString text;
        int lines;
        QString expected;
    };
    const QString pair = QString::fromUtf8("😀");
    const std::vector<Case> cases = {
        {"short text stays", QStringLiteral("Standard plan"), 2, QStringLiteral("Standard plan")},
        {"exactly the limit stays", QString(two, u'a'), 2, QString(two, u'a')},
        {"one more is cut", QString(two + 1, u'a'), 2, QString(two, u'a') + QChar(0x2026)},
        {"a mebibyte word", QString(1 << 20, u'w'), 1, QString(kReadableLineLength, u'w') + QChar(0x2026)},
        {"no half of a surrogate pair", QString(kReadableLineLength - 1, u'b') + pair.repeated(4), 1,
         QString(kReadableLineLength - 1, u'b') + QChar(0x2026)},
        {"no lines still keeps a line", QString(kReadableLineLength + 5, u'c'), 0,
         QString(kReadableLineLength, u'c') + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = readablePrefix(c.text, c.lines);
        EXPECT_EQ(shown, c.expected);
        EXPECT_TRUE(shown.isValidUtf16());
    }
}

}  // namespace
}  // namespace tessiv
