#include "screens/support/SupportTicketMessageList.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
constexpr int kWidth = SupportTicketMessageList::kMessageWidth;

PanelSupportTicketDetail detailOf(const QStringList& texts, bool ownFirst = false) {
    PanelSupportTicketDetail detail;
    detail.ticket.id = 42;
    for (int i = 0; i < texts.size(); ++i) {
        detail.messages.append({i + 1, texts[i], (i % 2 == 0) == ownFirst,
                                QDateTime::fromSecsSinceEpoch(1'767'625'620 + i * 60, Qt::UTC)});
    }
    return detail;
}

// A list at the conversation sheet's width, shown and laid out.
struct ShownList {
    explicit ShownList(int height = 420) : list(kEnglish) {
        list.resize(620, height);
        list.show();
    }
    void show(const PanelSupportTicketDetail& detail) {
        list.showConversation(false, std::nullopt, detail);
        settle();
    }
    SupportTicketMessageCanvas* canvas() const { return list.messages(); }
    QScrollBar* bar() const { return list.scrollArea()->verticalScrollBar(); }
    // A point of message `index`'s body, in the canvas, brought into view first.
    QPoint inBody(int index, QPoint offset) {
        const QRect card = list.messageRect(index);
        list.scrollArea()->ensureVisible(card.center().x(), card.center().y(), 0, card.height() / 2);
        settle();
        return canvas()->bodyOrigin(index) + offset;
    }
    SupportTicketMessageList list;
};

int lineHeight() { return QFontMetrics(systemFont(14, QFont::Normal)).height(); }

}  // namespace

TEST(SupportTicketMessageList, BodiesArePlainWrappedTextWithinTheCardWidth) {
    struct Case {
        const char* name;
        QString text;
        bool fullWidth;
        int minimumLines;
        int maximumLines;
    };
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening. ");
    const QString markup = QStringLiteral("<b>bold</b> &amp; <a href=\"https://x.test\">link</a>");
    const std::vector<Case> cases{
        {"one word", QStringLiteral("Thanks"), false, 1, 1},
        {"markup shows as written", markup, false, 1, 1},
        {"line ends break lines", QStringLiteral("one\ntwo\r\nthree\rfour"), false, 4, 4},
        {"a long text wraps at the card width", sentence.repeated(20), true, 10, 40},
        {"a word longer than the card breaks anywhere", QString(600, u'w'), true, 6, 24},
        {"bidi overrides stay inside the card", QStringLiteral("\u202eevil.exe\u202c ") + sentence.repeated(10), true, 4,
         20},
        {"an empty message keeps its byline", QString(), false, 1, 1},
    };
    QStringList texts;
    for (const Case& c : cases) texts.append(c.text);
    ShownList shown(2000);
    shown.show(detailOf(texts));
    SupportTicketMessageCanvas* canvas = shown.canvas();
    ASSERT_EQ(canvas->messages().size(), qsizetype(cases.size()));
    const int single = shown.list.messageRect(0).height();
    for (int i = 0; i < int(cases.size()); ++i) {
        const Case& c = cases[size_t(i)];
        SCOPED_TRACE(c.name);
        const QRect card = shown.list.messageRect(i);
        EXPECT_LE(card.width(), kWidth);
        if (c.fullWidth) {
            EXPECT_EQ(card.width(), kWidth);
        } else {
            EXPECT_LT(card.width(), kWidth);
        }
        // Markup is measured as its own characters, not as formatted text.
        if (c.text == markup) {
            EXPECT_GE(card.width(), QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(markup) + 24);
        }
        const int lines = 1 + (card.height() - single + lineHeight() / 2) / lineHeight();
        EXPECT_GE(lines, c.minimumLines);
        EXPECT_LE(lines, c.maximumLines);
        EXPECT_EQ(canvas->bodyOrigin(i).x(), canvas->cardRect(i).left() + 12);
    }
    // Everything selected reads back exactly as sent, message by message.
    canvas->selectAll();
    EXPECT_EQ(canvas->selectedText(), texts.join(u'\n'));
}

TEST(SupportTicketMessageList, TextIsSelectedWithTheMouseAndCopied) {
    ShownList shown;
    shown.show(detailOf({QStringLiteral("Tokyo nodes are slow"), QStringLiteral("Which plan are you on?"),
                         QStringLiteral("The yearly one")}));
    SupportTicketMessageCanvas* canvas = shown.canvas();
    const int middle = lineHeight() / 2;

    // A drag from the first body's start to past the second body's end.
    const QPoint from = shown.inBody(0, QPoint(0, middle));
    const QPoint to = shown.inBody(1, QPoint(5, middle + 3 * lineHeight()));
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(canvas->selectedText(), QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?"));
    QApplication::clipboard()->clear();
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?"));

    // Shift extends the selection from where it began.
    const QPoint third = shown.inBody(2, QPoint(QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(
                                                     QStringLiteral("The yea")), middle));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, third);
    EXPECT_EQ(canvas->selectedText(), QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?\nThe yea"));

    // A double click takes the word under the pointer.
    const QPoint word = shown.inBody(0, QPoint(
        QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(QStringLiteral("Tokyo no")), middle));
    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, word);
    EXPECT_EQ(canvas->selectedText(), QStringLiteral("nodes"));

    // A plain click leaves nothing selected; Ctrl+A takes every message.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, word);
    EXPECT_FALSE(canvas->hasSelection());
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(canvas->selectedText(),
              QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?\nThe yearly one"));

    // Assistive technologies read every message with its author and time.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::StaticText);
    const QStringList spoken = read->text(QAccessible::Name).split(u'\n');
    ASSERT_EQ(spoken.size(), 3);
    EXPECT_TRUE(spoken[0].startsWith(QStringLiteral("Support Jan 5"))) << spoken[0].toStdString();
    EXPECT_TRUE(spoken[1].startsWith(QStringLiteral("You Jan 5"))) << spoken[1].toStdString();
    EXPECT_TRUE(spoken[1].endsWith(QStringLiteral(": Which plan are you on?")));
}

TEST(SupportTicketMessageList, ScrollsToTheNewestOnlyWhenTheLastMessageChanges) {
    ShownList shown(300);
    QStringList texts;
    for (int i = 1; i <= 20; ++i) texts.append(QStringLiteral("message %1").arg(i));
    PanelSupportTicketDetail detail = detailOf(texts);
    shown.show(detail);
    ASSERT_GT(shown.bar()->maximum(), 0);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());

    // The same conversation again (a refresh) keeps the reader's place and selection.
    shown.bar()->setValue(0);
    shown.canvas()->selectAll();
    shown.show(detail);
    EXPECT_EQ(shown.bar()->value(), 0);
    EXPECT_TRUE(shown.canvas()->hasSelection());

    // A new last message scrolls to it.
    detail.messages.append({21, QStringLiteral("message 21"), true, std::nullopt});
    shown.show(detail);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    const QRect last = shown.list.messageRect(20);
    EXPECT_EQ(last.bottom() + 1 + 20, shown.list.scrollArea()->widget()->height());

    // Loading again without a conversation leaves no cards behind.
    shown.list.showConversation(true, std::nullopt, std::nullopt);
    settle();
    EXPECT_FALSE(shown.canvas()->isVisibleTo(&shown.list));
    EXPECT_TRUE(shown.canvas()->messages().isEmpty());
}

TEST(SupportTicketMessageList, AMessageOfOneMebibyteIsLaidOutAndReadToItsEnd) {
    ShownList shown;
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening, pages take long. ");
    const QString text = sentence.repeated((1 << 20) / sentence.size() + 1).left(1 << 20);
    shown.show(detailOf({text}));
    const QRect card = shown.list.messageRect(0);
    EXPECT_EQ(card.width(), kWidth);
    EXPECT_GT(card.height(), (1 << 20) / 100 * lineHeight());
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    // The end of the text is where the view stops, and it is drawn there.
    const QImage picture = shown.list.scrollArea()->viewport()->grab().toImage();
    const QColor panel = ThemeContext::palette(&shown.list).panel;
    int inked = 0;
    for (int x = 40; x < 300; ++x) inked += picture.pixelColor(x, picture.height() - 20 - 12 - lineHeight() / 2) != panel;
    EXPECT_GT(inked, 0);
    shown.canvas()->selectAll();
    EXPECT_EQ(shown.canvas()->selectedText().size(), 1 << 20);
}
