#include "screens/support/SupportTicketMessageBody.h"
#include "ui/widgets/ThemeContext.h"

#include <gtest/gtest.h>

#include <climits>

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

// One layout of the whole text, as the conversation made before it laid
// bodies out in windows.
Reference wholeLayout(const QString& text) {
    QTextLayout layout(text, bodyFont());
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
