/*
 * Tests TessivAlert from the outside: its texts, roles and button order, its painted colours, its
 * answers to the keyboard, and the width it picks for its explanation. The tests build alerts on
 * the stack, show them without blocking and, where painting, focus or layout must have caught up,
 * call settle() before looking. Expected colours and width limits come from the theme and from the
 * class's own constants, so a changed palette or limit needs no edit here. The last test calls the
 * width calculation directly, without a window.
 */
#include "ui/BrandConfiguration.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include "PixelChecks.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

using testing::expectColor;

// A point on a button's face clear of its label: just inside the left edge, halfway down.
QPoint faceOf(const QWidget* button, const QWidget* in) { return button->mapTo(in, QPoint(5, button->height() / 2)); }

TEST(TessivAlert, CarriesTheBrandNameTheTextsAndTheAnswersInRowOrder) {
    installAccessibleControls();
    TessivAlert alert(u"关闭此工单？"_s, u"关闭后仍可查看对话记录。"_s);
    auto* close = alert.addButton(u"关闭工单"_s, TessivAlert::Role::destructive);
    auto* cancel = alert.addButton(u"取消"_s, TessivAlert::Role::cancel);
    alert.setDefaultButton(cancel);
    EXPECT_EQ(alert.windowTitle(), BrandConfiguration::name());
    EXPECT_FALSE(alert.windowTitle().isEmpty());
    EXPECT_EQ(alert.message(), u"关闭此工单？"_s);
    EXPECT_EQ(alert.informativeText(), u"关闭后仍可查看对话记录。"_s);
    EXPECT_EQ(alert.role(close), TessivAlert::Role::destructive);
    EXPECT_EQ(alert.cancelButton(), cancel);
    // The destructive answer keeps its look; the backing-out default stays plain.
    EXPECT_TRUE(close->buttonStyle().destructive);
    EXPECT_FALSE(cancel->buttonStyle().isFilled());
    alert.show();
    // The destructive answer was added first and still has to stand to the right, so the order in
    // the row cannot simply be the order of the addButton calls. Positions are compared after
    // show(), once the layout has placed the buttons.
    EXPECT_LT(cancel->x(), close->x()) << "the cancel answer comes first in the row";

    QLabel* title = nullptr;
    // The title label is found by its text, which must therefore differ from the text of the other
    // labels.
    for (QLabel* label : alert.findChildren<QLabel*>())
        if (label->text() == alert.message()) title = label;
    ASSERT_NE(title, nullptr);
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(heading, nullptr);
    // Qt describes an ordinary QLabel as static text, so a heading role has to come from the
    // application's own accessibility support.
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), u"关闭此工单？"_s);
}

// Paints the same three answers under both themes and samples single pixels of the picture. The
// default answer must take the accent colour, the destructive one its own colour and the remaining
// one the raised colour, so a mix-up between roles shows at once.
TEST(TessivAlert, DrawsDestructiveAndDefaultAnswersOnTheThemesCanvas) {
    for (const ThemePalette* theme : {&ThemePalette::green(), &ThemePalette::violet()}) {
        SCOPED_TRACE(theme == &ThemePalette::green() ? "green" : "violet");
        TessivAlert alert(u"Save Sign-In Details to keyring?"_s, u"Save this email and password."_s);
        auto* destroy = alert.addButton(u"Delete"_s, TessivAlert::Role::destructive);
        auto* keep = alert.addButton(u"Keep"_s, TessivAlert::Role::cancel);
        auto* save = alert.addButton(u"Save"_s, TessivAlert::Role::normal);
        alert.setDefaultButton(save);
        // The theme is set before the first show, so that the grabbed picture is painted in it.
        ThemeContext::set(&alert, *theme);
        alert.show();
        testing::settle();
        const QImage image = alert.grab().toImage();
        expectColor(image, {0, 0}, theme->stroke, 6);
        // A point near the lower left corner, inside the border and clear of the buttons: in a
        // picture 200 pixels high it is (4, 196).
        expectColor(image, {4, image.height() - 4}, theme->canvas);
        expectColor(image, faceOf(destroy, &alert), TessivButtonStyle::destructiveColor());
        expectColor(image, faceOf(save, &alert), theme->accent);
        expectColor(image, faceOf(keep, &alert), theme->raised);
    }
}

// Runs one fresh alert through each key press and checks the button, the dialog result and the
// number of clicks together. The rows with the focus on "Not Now" matter most: Return there must
// give that answer, although "Save" is still the default button.
TEST(TessivAlert, ReturnGivesTheFocusedAnswerAndEscapeTheCancelOne) {
    struct Case {
        const char* name;
        int key;
        bool withCancel;
        // The focus moved from the default answer to the cancel one first.
        bool onCancel;
        const char* chosen;  // nullptr: closed without an answer
        QDialog::DialogCode result;
    };
    // A row with onCancel set needs withCancel too, because the loop then uses cancelButton()
    // without a null check.
    const std::vector<Case> cases = {
        {"return as it opens", Qt::Key_Return, true, false, "Save", QDialog::Accepted},
        {"enter as it opens", Qt::Key_Enter, true, false, "Save", QDialog::Accepted},
        {"return on the cancel answer", Qt::Key_Return, true, true, "Not Now", QDialog::Rejected},
        {"enter on the cancel answer", Qt::Key_Enter, true, true, "Not Now", QDialog::Rejected},
        {"escape", Qt::Key_Escape, true, false, "Not Now", QDialog::Rejected},
        {"escape on the cancel answer", Qt::Key_Escape, true, true, "Not Now", QDialog::Rejected},
        {"escape without a cancel answer", Qt::Key_Escape, false, false, nullptr, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TessivAlert alert(u"Save?"_s, QString());
        auto* save = alert.addButton(u"Save"_s, TessivAlert::Role::normal);
        if (c.withCancel) alert.addButton(u"Not Now"_s, TessivAlert::Role::cancel);
        alert.setDefaultButton(save);
        // Counted because a key could reach both the focused button and the dialog's default
        // handling; exactly one click proves that the answer was given once.
        int clicks = 0;
        QObject::connect(&alert, &TessivAlert::buttonClicked, [&clicks] { ++clicks; });
        // open() returns at once, where exec() would block here and leave no chance to send the
        // key.
        alert.open();
        testing::settle();
        // It opens on its default answer; Return goes to the focused one.
        EXPECT_EQ(QApplication::focusWidget(), save);
        if (c.onCancel) alert.cancelButton()->setFocus();
        // Keys go to the focused widget, as in real use, and to the alert itself if nothing has
        // the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &alert,
                        static_cast<Qt::Key>(c.key));
        testing::settle();
        EXPECT_FALSE(alert.isVisible());
        EXPECT_EQ(alert.result(), c.result);
        if (c.chosen) {
            // An assertion rather than an expectation, because the next line dereferences the
            // button.
            ASSERT_NE(alert.clickedButton(), nullptr);
            EXPECT_EQ(alert.clickedButton()->text(), QString::fromUtf8(c.chosen));
            EXPECT_EQ(clicks, 1);
        } else {
            EXPECT_EQ(alert.clickedButton(), nullptr);
            EXPECT_EQ(clicks, 0);
        }
    }
}

// Uses Chinese and English texts because they break differently: Chinese almost between any two
// characters, English at spaces. The lines are worked out again with linesAt() at the width the
// alert chose, then compared with the widest layout allowed.
TEST(TessivAlert, WrapsItsExplanationEvenlyWithinItsBounds) {
    struct Case {
        const char* name;
        QString message;
        QString informative;
    };
    const std::vector<Case> cases = {
        {"save offer, Chinese", u"将登录信息保存到钥匙环？"_s,
         u"将此邮箱和密码保存在这台电脑的钥匙环中，下次登录时可一键填充。"_s},
        {"save offer, English", u"Save Sign-In Details to keyring?"_s,
         u"Save this email and password in this computer\u2019s keyring for one-click fill next time."_s},
        {"pending restore, Chinese", u"代理设置尚未恢复"_s,
         u"退出后，网络可能暂时无法使用。恢复记录会保留，重新打开客户端后可以继续恢复。"_s},
        {"pending restore, English", u"Proxy Settings Haven\u2019t Been Restored"_s,
         u"Your network may be unavailable after quitting. Your previous settings are saved so you can resume "
         u"recovery when you reopen the app."_s},
        {"close ticket, Chinese", u"关闭此工单？"_s, u"关闭后仍可查看对话记录。"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TessivAlert alert(c.message, c.informative);
        alert.addButton(u"OK"_s, TessivAlert::Role::normal);
        alert.show();
        testing::settle();
        EXPECT_GE(alert.textWidth(), TessivAlert::kMinimumTextWidth);
        EXPECT_LE(alert.textWidth(), TessivAlert::kMaximumTextWidth);
        // Line breaks depend on the font, so this has to be the one the alert uses for its
        // explanation; with another, the lines measured here would not be those on screen.
        const QFont font = systemFont(13, QFont::Normal);
        const QStringList lines = TessivAlert::linesAt(c.informative, font, alert.textWidth());
        ASSERT_FALSE(lines.isEmpty());
        // Not one line more than the widest alert would take, and no line left
        // with a word or two: the shortest line is at least half the longest.
        EXPECT_EQ(lines.size(), TessivAlert::linesAt(c.informative, font, TessivAlert::kMaximumTextWidth).size());
        const QFontMetrics metrics(font);
        int longest = 0;
        // Starts at the largest int so that the first line always replaces it; the assertion above
        // makes sure there is a first line.
        int shortest = std::numeric_limits<int>::max();
        for (const QString& line : lines) {
            longest = std::max(longest, metrics.horizontalAdvance(line));
            shortest = std::min(shortest, metrics.horizontalAdvance(line));
        }
        if (lines.size() > 1) {
            // Doubling the shortest avoids the rounding of a halved longest: 150 against 301 fails
            // here, as 300 is less than 301, whereas 301 / 2 would round down to 150 and pass.
            EXPECT_GE(shortest * 2, longest) << lines.join(u" | ").toStdString();
        }
        // The window holds the text and its margins, no more.
        EXPECT_LE(alert.width(), alert.textWidth() + 2 * TessivAlert::kMargin + 1);
    }
}

// Checks balancedWidth() by its result: the narrowest width within the bounds that needs no more
// lines than the upper bound does.
TEST(TessivAlert, BalancedWidthStaysInBoundsAndKeepsTheLineCount) {
    const QFont font = systemFont(13, QFont::Normal);
    // A short text needs no more than the minimum.
    EXPECT_EQ(TessivAlert::balancedWidth(u"OK"_s, font, 200, 400), 200);
    // Degenerate bounds give the minimum.
    EXPECT_EQ(TessivAlert::balancedWidth(u"anything at all"_s, font, 300, 300), 300);
    const QString text = u"退出后，网络可能暂时无法使用。恢复记录会保留，重新打开客户端后可以继续恢复。"_s;
    // The lower bound of 100 is far below what this text needs, which leaves the line count, not
    // the bound, to decide the width.
    const int width = TessivAlert::balancedWidth(text, font, 100, 380);
    EXPECT_EQ(TessivAlert::linesAt(text, font, width).size(), TessivAlert::linesAt(text, font, 380).size());
    // One pixel less must cost an extra line. If the text takes two lines at 380, it takes two at
    // the returned width and at least three just below it; without this check, returning 380
    // itself would pass.
    EXPECT_GT(TessivAlert::linesAt(text, font, width - 1).size(), TessivAlert::linesAt(text, font, 380).size());
}

}  // namespace
}  // namespace tessiv
