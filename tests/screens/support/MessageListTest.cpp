/*
 * Drives the support conversation widget with simulated mouse and key input and checks what it
 * lays out, selects, copies, scrolls and draws. detailOf builds a conversation; ShownList shows it
 * in a bare list, KeyboardList in an active window under a text field so that focus can move.
 * Their show() hands it to showConversation and lets the event loop settle, because rectangles and
 * scroll ranges are right only after layout. Very long texts may still be laying out when that
 * call returns, so those tests wait for isLaidOut before they measure. Expected text sizes come
 * from font metrics, since the installed font decides them.
 */
#include "panel/PanelTestSupport.h"
#include "screens/support/SupportTicketMessageBody.h"
#include "screens/support/SupportTicketMessageList.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

// Fixed to US English so that bylines read the same on every machine; the accessibility check
// below expects the month and day in this form.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
// The widest a card may be. A text that has to wrap is expected to give exactly this width, a
// shorter one less.
constexpr int kWidth = SupportTicketMessageList::kMessageWidth;

// Ids run from 1 and times go up by a minute per message. The sides alternate: with ownFirst
// false, index 0 gives (true == false), so it comes from support, and index 1 gives (false ==
// false), so it is the user's own. Checks that expect "Support" first and "You" second rely on
// this default.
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
    // The height decides how much there is to scroll: at 300, twenty one-line messages overflow
    // the view.
    explicit ShownList(int height = 420) : list(kEnglish) {
        list.resize(620, height);
        list.show();
    }
    // Settles after the change so that callers can read rectangles and scroll positions straight
    // away. Tests with very long texts call showConversation themselves and wait for isLaidOut,
    // since one settle may not cover the whole layout.
    void show(const PanelSupportTicketDetail& detail) {
        list.showConversation(false, std::nullopt, detail);
        settle();
    }
    SupportTicketMessageCanvas* canvas() const { return list.messages(); }
    QScrollBar* bar() const { return list.scrollArea()->verticalScrollBar(); }
    // A point of message `index`'s body, in the canvas, brought into view first.
    QPoint inBody(int index, QPoint offset) {
        // The vertical margin of half the card's height around its centre asks for the whole card,
        // not just its middle. The point returned is in canvas coordinates, which scrolling alone
        // does not change, so a point taken earlier stays usable after a later call has scrolled
        // on.
        const QRect card = list.messageRect(index);
        list.scrollArea()->ensureVisible(card.center().x(), card.center().y(), 0, card.height() / 2);
        settle();
        return canvas()->bodyOrigin(index) + offset;
    }
    SupportTicketMessageList list;
};

// Measured from the font the tests take for message text, so expected heights follow whatever font
// is installed.
int lineHeight() { return QFontMetrics(systemFont(14, QFont::Normal)).height(); }

// The list under a text field in one active window, as the sheet puts its
// conversation under other controls: Tab leads from the field to the messages.
struct KeyboardList {
    // The wait matters: keys go to the widget with the focus, and setFocus takes effect only in an
    // active window. EXPECT is used because gtest's ASSERT macros return from the function and
    // cannot stand in a constructor.
    explicit KeyboardList(int height) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&field);
        layout->addWidget(&list);
        window.resize(620, height);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field.setFocus();
    }
    void show(const PanelSupportTicketDetail& detail) {
        list.showConversation(false, std::nullopt, detail);
        settle();
    }
    SupportTicketMessageCanvas* canvas() { return list.messages(); }
    QScrollBar* bar() { return list.scrollArea()->verticalScrollBar(); }
    // Sends the key to whichever widget has the focus at that moment, so a Tab that moves the
    // focus redirects the next press. Some widget must have it. The settle lets scrolling and
    // focus changes finish before the caller checks them.
    void press(QKeyCombination key) {
        QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
        settle();
    }
    // Whether the caret is wholly inside the scrolled view.
    bool caretInView() {
        // The caret is given in canvas coordinates and has to be mapped to the viewport, which
        // shows only part of the canvas. An empty rectangle counts as out of view.
        const QRect caret = canvas()->caretRect();
        const QWidget* viewport = list.scrollArea()->viewport();
        return !caret.isEmpty() &&
               viewport->rect().contains(QRect(canvas()->mapTo(viewport, caret.topLeft()), caret.size()));
    }

    // Needs at least one message, since the index is size - 1. The whole card has to fit in the
    // viewport; one cut off at the edge does not count.
    bool lastMessageInView() {
        const QRect last = canvas()->cardRect(int(canvas()->messages().size()) - 1);
        const QWidget* viewport = list.scrollArea()->viewport();
        return viewport->rect().contains(QRect(canvas()->mapTo(viewport, last.topLeft()), last.size()));
    }

    // Has to stay before the field and the list: the layout makes the window their parent, and
    // members are destroyed in reverse order, so both children are gone before the window. The
    // other way round, the window would delete widgets that are members and were not allocated
    // with new.
    QWidget window;
    QLineEdit field;
    SupportTicketMessageList list{kEnglish};
};

}  // namespace

// Lays all cases out as one conversation and measures each card against the first, which has one
// line. The line limits are wide because the font decides the wrapping: the sentence has 53
// characters, so twenty of them are 1060, and 10 to 40 lines allow from about 26 to 106 characters
// per line.
TEST(SupportTicketMessageList, BodiesArePlainWrappedTextWithinTheCardWidth) {
    struct Case {
        const char* name;
        QString text;
        // Whether a line reaches the card's limit. Line ends in the text add height but do not
        // widen a card.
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
    // The card of "Thanks" is the ruler for the others, so the one-word case has to stay first.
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
            // Read as rich text, this would show only "bold & link" and come out narrower. The 24
            // is the padding of 12 on each side, the same 12 that separates the body's origin from
            // the card's left edge below.
            EXPECT_GE(card.width(), QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(markup) + 24);
        }
        // Rounds the extra height to whole lines, counting from 1. With a line height of 17, a
        // card 51 taller than the one-line card gives 1 + (51 + 8) / 17 = 4. A card one line
        // shorter still gives 1, because (-17 + 8) / 17 truncates to 0.
        const int lines = 1 + (card.height() - single + lineHeight() / 2) / lineHeight();
        EXPECT_GE(lines, c.minimumLines);
        EXPECT_LE(lines, c.maximumLines);
        EXPECT_EQ(canvas->bodyOrigin(i).x(), canvas->cardRect(i).left() + 12);
    }
    // Everything selected reads back exactly as sent, message by message.
    canvas->selectAll();
    // Messages are joined by a single line feed, while line ends inside a message keep their form:
    // the \r\n and the lone \r of the third text have to come back unchanged, though each was laid
    // out as one break.
    EXPECT_EQ(canvas->selectedText(), texts.join(u'\n'));
}

// One conversation carries all the steps and their order counts: the Shift click extends from the
// drag's starting point, and the plain click has the double click's word to clear.
TEST(SupportTicketMessageList, TextIsSelectedWithTheMouseAndCopied) {
    ShownList shown;
    shown.show(detailOf({QStringLiteral("Tokyo nodes are slow"), QStringLiteral("Which plan are you on?"),
                         QStringLiteral("The yearly one")}));
    SupportTicketMessageCanvas* canvas = shown.canvas();
    const int middle = lineHeight() / 2;

    // A drag from the first body's start to past the second body's end.
    const QPoint from = shown.inBody(0, QPoint(0, middle));
    // Three lines below a one-line body is past its end, so the whole second message is taken
    // although x is only 5 pixels in.
    const QPoint to = shown.inBody(1, QPoint(5, middle + 3 * lineHeight()));
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(canvas, to);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(canvas->selectedText(), QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?"));
    // Emptied first, so that text left by an earlier copy cannot satisfy the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?"));

    // Shift extends the selection from where it began.
    const QPoint third = shown.inBody(2, QPoint(QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(
                                                     QStringLiteral("The yea")), middle));
    // The point lies at the width of "The yea" in the message font, so the selection has to end
    // after the seventh character of the third message. Its anchor is still the press that began
    // the drag.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, third);
    EXPECT_EQ(canvas->selectedText(), QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?\nThe yea"));

    // A double click takes the word under the pointer.
    const QPoint word = shown.inBody(0, QPoint(
        QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(QStringLiteral("Tokyo no")), middle));
    // The width of "Tokyo no" puts the pointer inside the second word, so the selection has to
    // grow both ways from there.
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
    // The split counts on texts without line breaks of their own, as these three are.
    const QStringList spoken = read->text(QAccessible::Name).split(u'\n');
    ASSERT_EQ(spoken.size(), 3);
    EXPECT_TRUE(spoken[0].startsWith(QStringLiteral("Support Jan 5"))) << spoken[0].toStdString();
    EXPECT_TRUE(spoken[1].startsWith(QStringLiteral("You Jan 5"))) << spoken[1].toStdString();
    EXPECT_TRUE(spoken[1].endsWith(QStringLiteral(": Which plan are you on?")));
}

// Shows the same detail twice and then with one more message, to tell a refresh from news: only
// the added message may move the view.
TEST(SupportTicketMessageList, ScrollsToTheNewestOnlyWhenTheLastMessageChanges) {
    ShownList shown(300);
    QStringList texts;
    for (int i = 1; i <= 20; ++i) texts.append(QStringLiteral("message %1").arg(i));
    PanelSupportTicketDetail detail = detailOf(texts);
    shown.show(detail);
    // Without anything to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(shown.bar()->maximum(), 0);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());

    // The same conversation again (a refresh) keeps the reader's place and selection.
    shown.bar()->setValue(0);
    // With the view at the top and everything selected, a refresh that rebuilt the list from
    // scratch would be noticed by either check.
    shown.canvas()->selectAll();
    shown.show(detail);
    EXPECT_EQ(shown.bar()->value(), 0);
    EXPECT_TRUE(shown.canvas()->hasSelection());

    // A new last message scrolls to it.
    detail.messages.append({21, QStringLiteral("message 21"), true, std::nullopt});
    // The added message has index 20 and no time, so its card is laid out without one.
    shown.show(detail);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    const QRect last = shown.list.messageRect(20);
    // QRect::bottom() is one less than the edge below the card, hence the + 1; the 20 is the space
    // left under the last card.
    EXPECT_EQ(last.bottom() + 1 + 20, shown.list.scrollArea()->widget()->height());

    // Loading again without a conversation leaves no cards behind.
    shown.list.showConversation(true, std::nullopt, std::nullopt);
    settle();
    // isVisibleTo asks whether the canvas is hidden within the list itself, whatever the state of
    // the window around it.
    EXPECT_FALSE(shown.canvas()->isVisibleTo(&shown.list));
    EXPECT_TRUE(shown.canvas()->messages().isEmpty());
}

// Takes one very long text through layout, drawing, selection and keys. Card height and scroll
// range count only once isLaidOut holds, so the wait has to come before the first measurement.
TEST(SupportTicketMessageList, AMessageOfOneMebibyteIsLaidOutAndReadToItsEnd) {
    ShownList shown;
    const QString sentence = QStringLiteral("The Tokyo nodes are slow after eight in the evening, pages take long. ");
    // The sentence has 70 characters, so 1048576 / 70 + 1 = 14980 copies make 1048600, which
    // left() cuts to exactly 1 << 20. Without the + 1 the integer division would leave the text
    // too short.
    const QString text = sentence.repeated((1 << 20) / sentence.size() + 1).left(1 << 20);
    shown.list.showConversation(false, std::nullopt, detailOf({text}));
    ASSERT_TRUE(pumpUntil([&] { return shown.canvas()->isLaidOut(); }));
    settle();
    const QRect card = shown.list.messageRect(0);
    EXPECT_EQ(card.width(), kWidth);
    // A lower bound that allows up to 100 characters on a line: 1048576 / 100 gives 10485 lines.
    EXPECT_GT(card.height(), (1 << 20) / 100 * lineHeight());
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    // The end of the text is where the view stops, and it is drawn there.
    const QImage picture = shown.list.scrollArea()->viewport()->grab().toImage();
    const QColor panel = ThemeContext::palette(&shown.list).panel;
    int inked = 0;
    // Going up from the bottom edge, this row passes the 20 under the card, the 12 of padding and
    // half a line, which puts it through the middle of the last line of text. Columns 40 to 299
    // are searched for pixels that are not the panel colour; one is enough.
    for (int x = 40; x < 300; ++x) inked += picture.pixelColor(x, picture.height() - 20 - 12 - lineHeight() / 2) != panel;
    EXPECT_GT(inked, 0);
    shown.canvas()->selectAll();
    EXPECT_EQ(shown.canvas()->selectedText().size(), 1 << 20);
    // The keys go through it from end to end, the view with them.
    QTest::keyClick(shown.canvas(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(shown.bar()->value(), 0);
    EXPECT_FALSE(shown.canvas()->hasSelection());
    // The selection starts at the caret, which Ctrl+Home put before the first character, so
    // whatever one page adds has to be a beginning of the text.
    QTest::keyClick(shown.canvas(), Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_GT(shown.bar()->value(), 0);
    const qsizetype page = shown.canvas()->selectedText().size();
    EXPECT_GT(page, 100);
    EXPECT_TRUE(text.startsWith(shown.canvas()->selectedText()));
    // Extends the same selection. Its anchor is still the first character, so the result is the
    // full length and not just what lies below the first page.
    QTest::keyClick(shown.canvas(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    EXPECT_EQ(shown.canvas()->selectedText().size(), 1 << 20);
}

// Eight mebibytes of marks on one letter make one short line, drawn at once,
// and selecting the message still copies every mark.
TEST(SupportTicketMessageList, MarksOnOneLetterMakeOneLineAndAreCopiedWhole) {
    ShownList shown;
    // The size is in UTF-16 units: one "a" and 8388607 combining accents make 8 << 20.
    const QString text = u'a' + QString((8 << 20) - 1, QChar(0x0301));
    shown.list.showConversation(false, std::nullopt, detailOf({text, QStringLiteral("Noted")}));
    ASSERT_TRUE(pumpUntil([&] { return shown.canvas()->isLaidOut(); }));
    settle();
    SupportTicketMessageCanvas* canvas = shown.canvas();
    // Padding, the byline and one line of text.
    const QRect card = shown.list.messageRect(0);
    // The bounds are generous about spacing, but they would fail if the marks had a width of their
    // own, since millions of them would fill line after line.
    EXPECT_LE(card.height(), 32 + 3 * lineHeight());
    EXPECT_LT(card.width(), kWidth / 2);
    QApplication::clipboard()->clear();
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text + QStringLiteral("\nNoted"));
    // One step of the caret takes the letter with all its marks.
    QTest::keyClick(canvas, Qt::Key_Home, Qt::ControlModifier);
    // Stopping between two marks would select less than the full size, so equal sizes mean that
    // the letter and its marks are one step for the caret.
    QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(canvas->selectedText().size(), text.size());
}

// The text offers no place to break, so lines have to be cut inside the word, and at twelve times
// kWindow the caret has to pass from one window to the next. Such cuts add nothing to the selected
// or copied text.
TEST(SupportTicketMessageList, AWordOfManyWindowsBreaksAtTheCardEdgeAndIsSelectedWhole) {
    ShownList shown;
    const QString word(12 * SupportTicketMessageBody::kWindow, u'x');
    shown.list.showConversation(false, std::nullopt, detailOf({word, QStringLiteral("Noted")}));
    ASSERT_TRUE(pumpUntil([&] { return shown.canvas()->isLaidOut(); }));
    settle();
    SupportTicketMessageCanvas* canvas = shown.canvas();
    // The word fills the card's width on line after line, and the view ends at the newest message.
    const QRect card = shown.list.messageRect(0);
    EXPECT_EQ(card.width(), kWidth);
    const int perLine = (kWidth - 24) / QFontMetrics(systemFont(14, QFont::Normal)).horizontalAdvance(u'x');
    // Grants one letter more per line than fits, to keep the bound below the real height. If 60
    // letters fitted, 6100 letters would need at least 6100 / 61 = 100 lines.
    EXPECT_GE(card.height(), int(word.size()) / (perLine + 1) * lineHeight());
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());

    // The caret goes down the word a line at a time, across every window's
    // edge, each line as long as the one before.
    QTest::keyClick(canvas, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(canvas, Qt::Key_Down, Qt::ShiftModifier);
    const qsizetype line = canvas->selectedText().size();
    ASSERT_GT(line, 10);
    const int downs = 3 * SupportTicketMessageBody::kWindow / int(line);
    // Starts at 1 because the press that measured the line already counts.
    for (int i = 1; i < downs; ++i) QTest::keyClick(canvas, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(canvas->selectedText(), word.left(downs * line));

    // A drag from the word's first letter to past its end takes all of it.
    QTest::keyClick(canvas, Qt::Key_Home, Qt::ControlModifier);
    settle();
    // Taken from bodyOrigin directly: Ctrl+Home has brought the start into view, whereas inBody
    // aims at the card's centre, which lies far down in a card this tall.
    const QPoint from = canvas->bodyOrigin(0) + QPoint(0, lineHeight() / 2);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
    // Four pixels above the second body is past the word but before any text of "Noted", so the
    // selection ends with the word and has no line break after it. inBody scrolls in the middle of
    // the drag; the press keeps its place in canvas coordinates.
    QTest::mouseMove(canvas, shown.inBody(1, QPoint(0, -4)));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, shown.inBody(1, QPoint(0, -4)));
    EXPECT_EQ(canvas->selectedText(), word);
    QApplication::clipboard()->clear();
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), word + QStringLiteral("\nNoted"));
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_NE(read, nullptr);
    // By detailOf's alternation the second message is the user's own, so its byline starts with
    // "You" right after the complete word.
    EXPECT_TRUE(read->text(QAccessible::Name).contains(word + QStringLiteral("\nYou ")));
}

// The two halves tell a view resting at the end from one the reader has moved: as layout adds
// height, the first has to end up at the new end, the second has to stay put.
TEST(SupportTicketMessageList, ALongMessageFillsInAfterTheFirstPictureWithTheViewAtItsEnd) {
    ShownList shown;
    const QString word(2 << 20, u'y');
    shown.list.showConversation(false, std::nullopt, detailOf({word}));
    QApplication::processEvents();
    // Some of it is on screen before all of it is laid out, and the rest follows.
    ASSERT_TRUE(pumpUntil([&] { return shown.canvas()->isLaidOut(); }, 60'000));
    settle();
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    const QRect card = shown.list.messageRect(0);
    // Holds only if the final height has replaced whatever was reckoned while part of the text was
    // still to be laid out.
    EXPECT_EQ(card.bottom() + 1 + 20, shown.list.scrollArea()->widget()->height());
    shown.canvas()->selectAll();
    EXPECT_EQ(shown.canvas()->selectedText().size(), word.size());

    // Scrolled up by the reader, the view stays where it was put while a new
    // long message lays out.
    const QString other(2 << 20, u'z');
    shown.list.showConversation(false, std::nullopt, detailOf({other, QStringLiteral("end")}));
    QApplication::processEvents();
    // triggerAction emits actionTriggered as a user's scroll does, which a plain setValue would
    // not. It comes while layout may still be running, because the check is that later growth does
    // not pull the view down again.
    shown.bar()->triggerAction(QAbstractSlider::SliderToMinimum);
    ASSERT_TRUE(pumpUntil([&] { return shown.canvas()->isLaidOut(); }, 60'000));
    settle();
    EXPECT_EQ(shown.bar()->value(), 0);
}

// Runs a table of key sequences in one window. Each sequence begins with Ctrl+Home, Ctrl+End or
// Ctrl+A, which set caret and selection whatever the case before left behind; a new case has to do
// the same.
TEST(SupportTicketMessageList, TheKeyboardReachesTheMessagesAndSelectsThroughThem) {
    KeyboardList shown(520);
    shown.show(detailOf({QStringLiteral("Tokyo nodes are slow"), QStringLiteral("Which plan are you on?"),
                         QStringLiteral("The yearly one\nsince March")}));
    SupportTicketMessageCanvas* canvas = shown.canvas();

    // Tab leads from the field to the messages, the caret at the first one's start.
    shown.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    // Nothing but Tab was pressed before, so selecting the full first message shows that the caret
    // came in at its start.
    shown.press(Qt::ShiftModifier | Qt::Key_End);
    EXPECT_EQ(canvas->selectedText(), QStringLiteral("Tokyo nodes are slow"));

    using Keys = QList<QKeyCombination>;
    const auto repeat = [](QKeyCombination key, int times) { return Keys(times, key); };
    const QKeyCombination home = Qt::ControlModifier | Qt::Key_Home;
    const QKeyCombination end = Qt::ControlModifier | Qt::Key_End;
    const QKeyCombination right = Qt::ShiftModifier | Qt::Key_Right;
    struct Case {
        const char* name;
        Keys keys;
        QString selected;
    };
    // The expected texts fix how breaks between messages count. From a message's end, three steps
    // give "\nWh", so the break is a step of its own. A selection that reaches only the start of a
    // later message adds no break for it: two Shift+Down from the top end with the second
    // message's text, and two Shift+Left from its start give just "w". A break inside a message is
    // part of its text and stays, as in "The yearly one\n".
    const std::vector<Case> cases{
        {"Shift+Right selects character by character", Keys{home} + repeat(right, 3), QStringLiteral("Tok")},
        {"Shift+End stops at the end of the message", {home, Qt::ShiftModifier | Qt::Key_End},
         QStringLiteral("Tokyo nodes are slow")},
        {"Shift+Right goes on from a message's end into the next", Keys{home, Qt::Key_End} + repeat(right, 3),
         QStringLiteral("\nWh")},
        {"Ctrl+Shift+End selects to the last message's end",
         Keys{home} + repeat(Qt::Key_Right, 6) + Keys{Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_End},
         QStringLiteral("nodes are slow\nWhich plan are you on?\nThe yearly one\nsince March")},
        {"Ctrl+Shift+Home selects back to the first message's start",
         {end, Qt::Key_Home, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Home},
         QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?")},
        {"Shift+Home from the end takes the last line only", {end, Qt::ShiftModifier | Qt::Key_Home},
         QStringLiteral("since March")},
        {"Shift+End stops at a line end inside a message", {end, Qt::Key_Up, Qt::Key_Home, Qt::ShiftModifier | Qt::Key_End},
         QStringLiteral("The yearly one")},
        {"Shift+Up from a line's start reaches the line above", {end, Qt::Key_Home, Qt::ShiftModifier | Qt::Key_Up},
         QStringLiteral("The yearly one\n")},
        {"Shift+Down passes from message to message in reading order",
         {home, Qt::ShiftModifier | Qt::Key_Down, Qt::ShiftModifier | Qt::Key_Down},
         QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?")},
        {"Shift+Left passes back over a message's start",
         {home, Qt::Key_Down, Qt::ShiftModifier | Qt::Key_Left, Qt::ShiftModifier | Qt::Key_Left},
         QStringLiteral("w")},
        {"Ctrl+Shift+Left takes the word before", {end, Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Left},
         QStringLiteral("March")},
        {"Right ends a selection at its end", Keys{home} + repeat(right, 5) + Keys{Qt::Key_Right} + repeat(right, 6),
         QStringLiteral(" nodes")},
        {"Left ends a selection at its start",
         Keys{home} + repeat(Qt::Key_Right, 6) + repeat(right, 5) + Keys{Qt::Key_Left, Qt::ShiftModifier | Qt::Key_End},
         QStringLiteral("nodes are slow")},
        {"a move without Shift leaves nothing selected", {Qt::ControlModifier | Qt::Key_A, Qt::Key_Left}, QString()},
        {"Ctrl+A, then Shift+Left gives back the last character",
         {Qt::ControlModifier | Qt::Key_A, Qt::ShiftModifier | Qt::Key_Left},
         QStringLiteral("Tokyo nodes are slow\nWhich plan are you on?\nThe yearly one\nsince Marc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the case where Right ends a selection, five steps select "Tokyo", Right only drops
        // the selection at position 5, and six more steps give " nodes". Had Right also moved on
        // by one, the result would be "nodes " instead.
        for (const QKeyCombination key : c.keys) shown.press(key);
        // Compared as std::string so that gtest prints a mismatch as readable text.
        EXPECT_EQ(canvas->selectedText().toStdString(), c.selected.toStdString());
        EXPECT_EQ(canvas->hasSelection(), !c.selected.isEmpty());
        EXPECT_TRUE(shown.caretInView());
    }

    // Ctrl+C copies what the keys selected.
    for (const QKeyCombination key : cases.front().keys) shown.press(key);
    // The keys replayed are those of the table's first case, so changing that case changes the
    // text expected here.
    QApplication::clipboard()->clear();
    shown.press(Qt::ControlModifier | Qt::Key_C);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Tok"));
    // Shift+Tab leaves the messages for the field again.
    shown.press(Qt::ShiftModifier | Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), &shown.field);
}

// Compares two grabs of the canvas pixel by pixel, one with the focus on the field and one after
// Tab. Each difference has to lie within the first card, where the caret starts.
TEST(SupportTicketMessageList, TheFocusShowsOnTheCaretsCardAlone) {
    KeyboardList shown(520);
    shown.show(detailOf({QStringLiteral("Tokyo nodes are slow"), QStringLiteral("Which plan are you on?")}));
    SupportTicketMessageCanvas* canvas = shown.canvas();
    const QImage before = canvas->grab().toImage();
    shown.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), canvas);
    const QImage focused = canvas->grab().toImage();
    ASSERT_EQ(before.size(), focused.size());
    const QColor accent = ThemeContext::palette(canvas).accent;
    const QRect card = canvas->cardRect(0);
    int changed = 0;
    int ring = 0;
    int outside = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            if (before.pixel(x, y) == focused.pixel(x, y)) continue;
            ++changed;
            outside += !card.contains(x, y);
            // Counts changed pixels in the accent colour that lie one pixel inside the left or top
            // edge. The other two sides are not looked at, and a quarter of the card's width is
            // enough: on a card 200 wide, more than 50 pixels.
            ring += focused.pixelColor(x, y) == accent && (x == card.left() + 1 || y == card.top() + 1);
        }
    }
    EXPECT_GT(ring, card.width() / 4) << "the ring follows the card's edge in the accent colour";
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0) << "the other cards and the space between them look the same";

    // Leaving takes the mark away again.
    shown.press(Qt::ShiftModifier | Qt::Key_Backtab);
    EXPECT_EQ(canvas->grab().toImage(), before);
}

TEST(SupportTicketMessageList, TheViewFollowsTheCaretAndThePageKeys) {
    KeyboardList shown(320);
    QStringList texts;
    for (int i = 1; i <= 40; ++i) texts.append(QStringLiteral("message %1").arg(i));
    shown.show(detailOf(texts));
    QScrollBar* bar = shown.bar();
    // More than three pages of range, so that paging has steps which neither end of the list cuts
    // short.
    ASSERT_GT(bar->maximum(), 3 * bar->pageStep());
    ASSERT_EQ(bar->value(), bar->maximum());

    // Arriving by Tab, the caret starts in view: nothing jumps.
    shown.press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), shown.canvas());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(shown.caretInView());
    shown.press(Qt::ShiftModifier | Qt::Key_End);
    // The prefix fits messages 30 to 39, near the bottom. A caret starting at message 1 would have
    // pulled the view to the top.
    EXPECT_TRUE(shown.canvas()->selectedText().startsWith(QStringLiteral("message 3")));

    shown.press(Qt::ControlModifier | Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(shown.caretInView());

    // Each page turns by most of a view and no more; the caret goes with it.
    for (int page = 0; page < 20; ++page) {
        const int previous = bar->value();
        shown.press(Qt::Key_PageDown);
        ASSERT_TRUE(shown.caretInView()) << page;
        EXPECT_LE(bar->value() - previous, bar->pageStep());
        // Once the end is reached, further presses may move the view by 0, which the upper limit
        // allows. The lower limit is therefore asked only of the first page, which has a full step
        // ahead of it.
        if (page == 0) {
            EXPECT_GT(bar->value() - previous, bar->pageStep() / 2);
        }
    }
    EXPECT_TRUE(shown.lastMessageInView());
    shown.press(Qt::ShiftModifier | Qt::Key_Home);
    // Shift+Home takes the whole message only if the last page key left the caret at the end of
    // its line.
    EXPECT_EQ(shown.canvas()->selectedText(), QStringLiteral("message 40"));
    const int bottom = bar->value();
    shown.press(Qt::ShiftModifier | Qt::Key_PageUp);
    EXPECT_LT(bar->value(), bottom);
    EXPECT_GE(bar->value(), bottom - bar->pageStep());
    EXPECT_TRUE(shown.caretInView());
    // Shift+PageUp moves the caret and leaves the anchor at the end of message 40, so the selected
    // text still ends there.
    EXPECT_TRUE(shown.canvas()->selectedText().endsWith(QStringLiteral("message 40")));

    // Line by line from the top, the view follows down to the last message.
    shown.press(Qt::ControlModifier | Qt::Key_Home);
    // Each message is one line, so 39 presses lead from the first to the fortieth.
    for (int i = 0; i < 39; ++i) {
        shown.press(Qt::Key_Down);
        ASSERT_TRUE(shown.caretInView()) << i;
    }
    EXPECT_TRUE(shown.lastMessageInView());
    // The caret in view is not enough here: the view has to reach its maximum, which includes the
    // space under the last card.
    EXPECT_EQ(bar->value(), bar->maximum());
    shown.press(Qt::ControlModifier | Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    shown.press(Qt::ControlModifier | Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    shown.press(Qt::ShiftModifier | Qt::Key_Home);
    EXPECT_EQ(shown.canvas()->selectedText(), QStringLiteral("message 40"));
}
