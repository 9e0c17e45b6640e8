/*
 * Checks how long text is cut for display: shortened in the middle to fit a number of laid-out
 * lines, cut to a readable prefix, and stripped of long runs of combining marks. The elision test
 * lays the result out again with linesOf, independently of the code under test, while the other
 * tests compare exact strings and index spans. Lengths and positions here count UTF-16 units, so
 * characters made of two units appear in several cases to show that no cut falls inside one.
 */
#include "ui/TextMeasures.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

// Counts the lines the text takes when it may break at any character. setLineWidth decides how
// much text a line takes, so it has to be called before the next createLine; an invalid line means
// that the text is used up.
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
    // The width is derived from the font itself, twelve times the letter m, so the cases do not
    // depend on which font the machine provides.
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("m").repeated(12));
    struct Case {
        QString text;
        bool shortened;
    };
    // The first two texts must fit as they are; the others are far longer than two lines. The
    // emoji case puts surrogate pairs around the cut, where a careless split would leave half a
    // character.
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
        // U+2026 is the ellipsis that marks the cut. An index of 0 would mean that nothing of the
        // beginning was kept, and -1 that there is no mark at all.
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 0);
        // What stands on either side of the ellipsis must be an untouched start and end of the
        // original, and the end must not be empty.
        EXPECT_TRUE(c.text.startsWith(shown.left(cut)));
        EXPECT_TRUE(c.text.endsWith(shown.mid(cut + 1)));
        EXPECT_FALSE(shown.mid(cut + 1).isEmpty());
        EXPECT_TRUE(shown.isValidUtf16());
    }
}

TEST(ReadablePrefix, KeepsWhatTheLinesCanShowAndMarksTheCut) {
    // The limit for two lines. The cases around it use this length and one more, so an error of
    // one unit in either direction shows.
    const qsizetype two = 2 * kReadableLineLength;
    struct Case {
        const char* name;
        QString text;
        int lines;
        QString expected;
    };
    const QString pair = QString::fromUtf8("😀");
    // U+0301 is a combining acute accent, one UTF-16 unit long, so count is both the number of
    // marks and the length of the string.
    const auto marks = [](qsizetype count) { return QString(count, QChar(0x0301)); };
    // U+1D167, a combining mark written as a surrogate pair.
    const QString tremolo = QString::fromUcs4(U"\U0001D167");
    // Marks past the thirtieth in a run go without an ellipsis, as with 45 marks before b, yet a
    // million marks do end in one. In the surrogate case one unit is left on the line and the
    // emoji needs two, so the result stays a unit short of the limit. Zero lines is treated as
    // one.
    const std::vector<Case> cases = {
        {"short text stays", QStringLiteral("Standard plan"), 2, QStringLiteral("Standard plan")},
        {"exactly the limit stays", QString(two, u'a'), 2, QString(two, u'a')},
        {"one more is cut", QString(two + 1, u'a'), 2, QString(two, u'a') + QChar(0x2026)},
        {"a mebibyte word", QString(1 << 20, u'w'), 1, QString(kReadableLineLength, u'w') + QChar(0x2026)},
        {"no half of a surrogate pair", QString(kReadableLineLength - 1, u'b') + pair.repeated(4), 1,
         QString(kReadableLineLength - 1, u'b') + QChar(0x2026)},
        {"no lines still keeps a line", QString(kReadableLineLength + 5, u'c'), 0,
         QString(kReadableLineLength, u'c') + QChar(0x2026)},
        {"thirty marks in a row stay", u'a' + marks(30) + u'b', 2, u'a' + marks(30) + u'b'},
        {"marks past thirty in a row are left out", u'a' + marks(45) + u'b', 2, u'a' + marks(30) + u'b'},
        {"each run counts on its own", (u'e' + marks(40) + u' ').repeated(3), 2, (u'e' + marks(30) + u' ').repeated(3)},
        {"a megabyte of marks on one letter", u'a' + marks(1'000'000), 2, u'a' + marks(30) + QChar(0x2026)},
        {"marks outside the BMP count once", u'a' + tremolo.repeated(40) + u'b', 1,
         u'a' + tremolo.repeated(30) + u'b'},
        {"marks with no letter before them", marks(50) + u'z', 1, marks(30) + u'z'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = readablePrefix(c.text, c.lines);
        EXPECT_EQ(shown, c.expected);
        EXPECT_TRUE(shown.isValidUtf16());
    }
}

// Where a run of marks passes the limit, the span runs to the run's end even
// past where the search stops; runs within the limit, and runs that pass it
// only after the search stops, give nothing.
TEST(ExcessMarks, SpanFromThePastLimitMarkToTheRunsEnd) {
    // The letters a and b are at 0 and 1, the marks at 2 to 101, and c and d at 102 and 103.
    // Thirty marks may stay, 2 to 31, so the excess begins at 32 and ends before 102.
    const QString text = QStringLiteral("ab") + QString(100, QChar(0x0301)) + QStringLiteral("cd");
    struct Case {
        const char* name;
        qsizetype from;
        qsizetype until;
        std::optional<TextSpan> expected;
    };
    // The end of the search is exclusive: with 33 the mark at 32 is still seen, with 32 it is not.
    // Counting starts at the given position, so from 50 the marks 50 to 79 are allowed and the
    // excess starts at 80; from 75 there are 27 left, which is within the limit.
    const std::vector<Case> cases = {
        {"the whole text", 0, text.size(), TextSpan{32, 102}},
        {"stopping just after the limit", 0, 33, TextSpan{32, 102}},
        {"stopping at the limit", 0, 32, std::nullopt},
        {"counting from inside the run", 50, text.size(), TextSpan{80, 102}},
        {"from inside, too few left", 75, text.size(), std::nullopt},
        {"after the run", 102, text.size(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextExcessMarks(text, c.from, c.until), c.expected);
    }
    EXPECT_EQ(withoutExcessMarks(text), QStringLiteral("ab") + QString(30, QChar(0x0301)) + QStringLiteral("cd"));
    // Letters, spacing marks of Indic scripts and enclosing marks are told apart.
    EXPECT_FALSE(isCombiningMark(U'a'));
    // The precomposed é is a single letter, so it is no mark although it shows an accent.
    EXPECT_FALSE(isCombiningMark(U'\u00e9'));
    EXPECT_TRUE(isCombiningMark(U'\u0903'));
    EXPECT_TRUE(isCombiningMark(U'\u20dd'));
    EXPECT_TRUE(isCombiningMark(U'\U0001D167'));
}

}  // namespace
}  // namespace tessiv
