#include "screens/support/SupportTicketMessageBody.h"
#include "ui/TextMeasures.h"
#include "ui/widgets/ThemeContext.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <climits>
#include <functional>

using namespace tessiv;

namespace {

constexpr int kWidth = 436;

QFont bodyFont() { return systemFont(14, QFont::Normal); }

QString repeatedTo(const QString& piece, qsizetype size) {
    return piece.repeated(int(size / piece.size()) + 1).left(size);
}

struct Reference {
    QList<int> starts;
    qreal height = 0;
};

// Lays out the whole of a layout's text at the card's width, as the
// conversation did before it laid bodies out in windows.
Reference layOutWhole(QTextLayout& layout) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    layout.beginLayout();
    Reference reference;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kWidth);
        line.setPosition(QPointF(0, reference.height));
        reference.height += line.height();
        reference.starts.append(line.textStart());
    }
    layout.endLayout();
    return reference;
}

Reference wholeLayout(const QString& text) {
    QTextLayout layout(text, bodyFont());
    return layOutWhole(layout);
}

// A text as it is laid out, without the marks past the limit, and for each
// of its positions the position in the whole text; a position where marks
// were left out stands after them.
struct Folded {
    QString shown;
    QList<int> positions;
};

Folded folded(const QString& text) {
    Folded result;
    qsizetype from = 0;
    while (true) {
        const auto excess = nextExcessMarks(text, from, text.size());
        const qsizetype stop = excess ? excess->start : text.size();
        for (qsizetype i = from; i < stop; ++i) {
            result.shown.append(text[i]);
            result.positions.append(int(i));
        }
        if (!excess) break;
        from = excess->end;
    }
    result.positions.append(int(text.size()));
    return result;
}

QString marks(qsizetype count) { return QString(count, QChar(0x0301)); }

}  // namespace

TEST(SupportTicketMessageBody, WindowsGiveTheLinesOfOneLayoutOfTheWholeText) {
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening, pages take long. ");
    QString paragraphs;
    for (int i = 0; paragraphs.size() < 20'000; ++i) {
        paragraphs += sentence.repeated(i % 5) + QStringLiteral("line %1").arg(i) + QChar::LineSeparator;
    }
    struct Row {
        const char* name;
        QString text;
    };
    const std::vector<Row> rows = {
        {"prose cut inside its paragraph", repeatedTo(sentence, 30'000)},
        {"paragraphs of every length", paragraphs},
        {"one word many windows long", QString(20'000, u'x')},
        {"a long word between prose", repeatedTo(sentence, 3'000) + QString(12'000, u'w') + repeatedTo(sentence, 5'000)},
        {"words longer than a line", repeatedTo(QString(150, u'q') + u' ', 16'000)},
        {"Chinese without spaces", repeatedTo(QStringLiteral("节点速度很慢，晚上八点后网页加载时间长。"), 12'000)},
        {"characters outside the BMP", repeatedTo(QStringLiteral("\U0001F680"), 12'001)},
        {"a text ending in a line end", repeatedTo(sentence, 9'000) + QChar::LineSeparator},
        {"empty", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Reference reference = wholeLayout(row.text);
        // In one go, and a window at a time as the event loop's slices go.
        for (const bool sliced : {false, true}) {
            SCOPED_TRACE(sliced ? "sliced" : "in one go");
            SupportTicketMessageBody body(row.text, bodyFont(), kWidth);
            int slices = 0;
            while (!body.layOut(sliced ? QDeadlineTimer(0) : QDeadlineTimer(QDeadlineTimer::Forever), INT_MAX)) ++slices;
            if (sliced && row.text.size() > 2 * SupportTicketMessageBody::kWindow) {
                EXPECT_GT(slices, 1);
            }
            EXPECT_FALSE(body.isClipped());
            EXPECT_EQ(body.laidOutEnd(), row.text.size());
            ASSERT_EQ(body.lineCount(), reference.starts.size());
            int mismatches = 0;
            for (int i = 0; i < body.lineCount(); ++i) mismatches += body.lineAt(i).start != reference.starts[i];
            EXPECT_EQ(mismatches, 0);
            EXPECT_NEAR(body.height(), reference.height, 0.01);
            // The lines tile the text: each starts where the one before ends.
            for (int i = 1; i < body.lineCount(); ++i) {
                ASSERT_EQ(body.lineAt(i).start, body.lineAt(i - 1).end()) << "line " << i;
            }
            if (body.lineCount() > 0) {
                EXPECT_EQ(body.lineAt(body.lineCount() - 1).end(), row.text.size());
            }
        }
    }
}

TEST(SupportTicketMessageBody, PositionsMapAcrossWindows) {
    const QString word(3 * SupportTicketMessageBody::kWindow, u'x');
    SupportTicketMessageBody body(word, bodyFont(), kWidth);
    ASSERT_TRUE(body.layOut(QDeadlineTimer(QDeadlineTimer::Forever), INT_MAX));
    const int perLine = body.lineAt(0).length;
    ASSERT_GT(perLine, 10);
    for (int i = 0; i < body.lineCount(); ++i) {
        const auto line = body.lineAt(i);
        SCOPED_TRACE(i);
        // Every line of a word of one letter holds as many as the first, but the last.
        if (i + 1 < body.lineCount()) {
            ASSERT_EQ(line.length, perLine);
        }
        ASSERT_EQ(body.lineForTextPosition(line.start).number, i);
        ASSERT_EQ(body.lineAtY(line.y + line.height / 2).number, i);
        // The line's left edge is its first position; past its right edge is
        // its last (before the letter that wraps, on a broken word).
        ASSERT_EQ(body.xToCursor(line, -5), line.start);
        ASSERT_GE(body.xToCursor(line, kWidth + 50), line.end() - 1);
        ASSERT_LE(body.xToCursor(line, kWidth + 50), line.end());
        ASSERT_EQ(body.cursorToX(line, line.start), 0);
        ASSERT_EQ(body.nextCursorPosition(line.start, QTextLayout::SkipCharacters), line.start + 1);
        if (line.start > 0) {
            ASSERT_EQ(body.previousCursorPosition(line.start, QTextLayout::SkipCharacters), line.start - 1);
        }
    }
    EXPECT_EQ(body.lineForTextPosition(int(word.size())).number, body.lineCount() - 1);
}

TEST(SupportTicketMessageBody, ALineLimitStopsTheLayoutAndSaysSo) {
    QString lines;
    for (int i = 0; i < 3'000; ++i) lines += QStringLiteral("row %1").arg(i) + QChar::LineSeparator;
    SupportTicketMessageBody body(lines, bodyFont(), kWidth);
    EXPECT_TRUE(body.layOut(QDeadlineTimer(QDeadlineTimer::Forever), 1'000));
    EXPECT_TRUE(body.isComplete());
    EXPECT_TRUE(body.isClipped());
    EXPECT_GE(body.lineCount(), 1'000);
    EXPECT_LT(body.lineCount(), 3'000);
    EXPECT_LT(body.laidOutEnd(), lines.size());
    // Positions past the laid-out text fall on its last line, and the caret moves on through them.
    EXPECT_EQ(body.lineForTextPosition(int(lines.size())).number, body.lineCount() - 1);
    EXPECT_EQ(body.nextCursorPosition(int(lines.size()) - 3, QTextLayout::SkipCharacters), lines.size() - 2);
}

// Marks past the thirtieth in a row are not laid out: the lines are those of
// one layout of the text without them, and each line still spans its part
// of the whole text, the marks left out with the letter they sit on.
TEST(SupportTicketMessageBody, MarksPastTheLimitAreLeftOutOfTheLinesButNotOutOfTheText) {
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening, pages take long. ");
    struct Row {
        const char* name;
        QString text;
    };
    const std::vector<Row> rows = {
        {"a mebibyte of marks on one letter, then words", u'a' + marks(1 << 20) + QStringLiteral(" and then words")},
        {"forty marks on every letter of many windows", repeatedTo(u'e' + marks(40) + u' ', 40'000)},
        {"a long run between prose", repeatedTo(sentence, 3'000) + u'o' + marks(20'000) + repeatedTo(sentence, 5'000)},
        {"marks outside the BMP", u'a' + QString::fromUcs4(U"\U0001D167").repeated(5'000) + QStringLiteral(" end")},
        {"marks before any letter", marks(9'000) + QStringLiteral(" then words")},
        {"thirty on every letter stay", repeatedTo(u'a' + marks(30) + u' ', 12'000)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Folded shown = folded(row.text);
        const Reference reference = wholeLayout(shown.shown);
        for (const bool sliced : {false, true}) {
            SCOPED_TRACE(sliced ? "sliced" : "in one go");
            SupportTicketMessageBody body(row.text, bodyFont(), kWidth);
            while (!body.layOut(sliced ? QDeadlineTimer(0) : QDeadlineTimer(QDeadlineTimer::Forever), INT_MAX)) {
            }
            EXPECT_EQ(body.laidOutEnd(), row.text.size());
            ASSERT_EQ(body.lineCount(), reference.starts.size());
            int mismatches = 0;
            for (int i = 0; i < body.lineCount(); ++i) {
                mismatches += body.lineAt(i).start != shown.positions[reference.starts[i]];
            }
            EXPECT_EQ(mismatches, 0);
            EXPECT_NEAR(body.height(), reference.height, 0.01);
            for (int i = 1; i < body.lineCount(); ++i) {
                ASSERT_EQ(body.lineAt(i).start, body.lineAt(i - 1).end()) << "line " << i;
            }
            EXPECT_EQ(body.lineAt(body.lineCount() - 1).end(), row.text.size());
        }
    }
}

// What the reader sees of a letter under a mebibyte of marks is that letter
// with its first thirty, as the text without the rest would be drawn, and
// the caret steps over the whole of it at once.
TEST(SupportTicketMessageBody, ALetterUnderAMebibyteOfMarksIsDrawnWithThirtyAndSteppedOverWhole) {
    const QString text = u'a' + marks(1 << 20) + QStringLiteral(" then words");
    const int letterEnd = 1 + (1 << 20);
    SupportTicketMessageBody body(text, bodyFont(), kWidth);
    ASSERT_TRUE(body.layOut(QDeadlineTimer(QDeadlineTimer::Forever), INT_MAX));
    ASSERT_EQ(body.lineCount(), 1);

    const QString shown = u'a' + marks(30) + QStringLiteral(" then words");
    QTextLayout reference(shown, bodyFont());
    ASSERT_EQ(layOutWhole(reference).starts.size(), 1);
    // The marks stack upwards: room above the line for all thirty.
    const QPointF origin(8, 300);
    const auto draw = [&](const std::function<void(QPainter&)>& paint) {
        QImage image(kWidth + 16, 340, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(Qt::black);
        paint(painter);
        return image;
    };
    const QImage drawn = draw([&](QPainter& p) { body.draw(&p, origin, {}, QRectF(0, 0, kWidth + 16, 340)); });
    const QImage expected = draw([&](QPainter& p) { reference.draw(&p, origin); });
    EXPECT_EQ(drawn, expected);
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < 40; ++x) inked += drawn.pixel(x, y) != qRgb(255, 255, 255);
    }
    EXPECT_GT(inked, 30);

    // The letter and its marks are one step of the caret, whichever way.
    EXPECT_EQ(body.nextCursorPosition(0, QTextLayout::SkipCharacters), letterEnd);
    EXPECT_EQ(body.previousCursorPosition(letterEnd, QTextLayout::SkipCharacters), 0);
    EXPECT_EQ(body.nextCursorPosition(letterEnd, QTextLayout::SkipCharacters), letterEnd + 1);
    const auto line = body.lineAt(0);
    EXPECT_EQ(line.start, 0);
    EXPECT_EQ(line.end(), text.size());
    EXPECT_EQ(body.xToCursor(line, kWidth + 50), text.size());
    EXPECT_EQ(body.xToCursor(line, reference.lineAt(0).cursorToX(32)), letterEnd + 1);
    // A position among the marks left out is drawn where they would end.
    EXPECT_EQ(body.cursorToX(line, 1 << 19), body.cursorToX(line, letterEnd));
    EXPECT_EQ(body.cursorToX(line, letterEnd), reference.lineAt(0).cursorToX(31));
    // A selection of the letter with all its marks covers it as drawn.
    const QImage selected = draw([&](QPainter& p) {
        QTextCharFormat format;
        format.setBackground(Qt::blue);
        body.draw(&p, origin, {{0, letterEnd, format}}, QRectF(0, 0, kWidth + 16, 340));
    });
    const QImage selectedExpected = draw([&](QPainter& p) {
        QTextCharFormat format;
        format.setBackground(Qt::blue);
        reference.draw(&p, origin, {{0, 31, format}});
    });
    EXPECT_EQ(selected, selectedExpected);
}
