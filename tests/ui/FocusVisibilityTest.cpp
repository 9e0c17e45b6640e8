// When the kit's controls mark the focus, offscreen with real mouse and key
// events through the window: a control the mouse pressed shows no ring, one
// reached from the keyboard shows it, and a closing sheet gives the focus
// back to the control that opened it with no other row marked.

#include "GrabChecks.h"
#include "support/WindowInput.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TextLinkButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::clickThroughWindow;
using testing::near;

const ThemePalette kTheme = ThemePalette::blue();

// Whether `control` draws the ring: its top line, between the rounded
// corners, in the accent.
bool ringOn(QWidget* control) {
    const QImage image = control->grab().toImage();
    int accent = 0;
    int all = 0;
    for (int x = 14; x < image.width() - 14; ++x, ++all) accent += near(image.pixelColor(x, 2), kTheme.accent, 40);
    return all > 0 && accent * 10 > all * 8;
}


void press(int key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused->window()->windowHandle(), Qt::Key(key), modifiers);
}

// A sidebar of three rows and two controls that open a sheet: a button a
// click focuses and a link that takes the focus from the keyboard only.
struct Sidebar {
    std::unique_ptr<QWidget> window = testing::root(Qt::white, {460, 200});
    QList<NavigationLinkButton*> rows;
    TessivButton* button = nullptr;
    TextLinkButton* link = nullptr;
    QPointer<QDialog> sheet;
    TessivButton* sheetClose = nullptr;

    explicit Sidebar(bool opensSheets) {
        ThemeContext::set(window.get(), kTheme);
        const QStringList titles = {u"Home"_s, u"Store"_s, u"Account"_s};
        for (int i = 0; i < titles.size(); ++i) {
            auto* row = new NavigationLinkButton(titles[i], u"house"_s, false, false, {}, window.get());
            row->setGeometry(10, 10 + i * 44, 180, 36);
            rows << row;
        }
        button = new TessivButton(u"Announcements"_s, TessivButtonStyle{}, window.get());
        button->setGeometry(220, 10, 200, 40);
        link = new TextLinkButton(u"Website"_s, {}, TextLinkLook{}, window.get());
        link->setGeometry(220, 70, 200, 30);
        for (QAbstractButton* opener : {static_cast<QAbstractButton*>(button), static_cast<QAbstractButton*>(link)}) {
            if (opensSheets) QObject::connect(opener, &QAbstractButton::clicked, window.get(), [this] { openSheet(); });
        }
        window->show();
        EXPECT_TRUE(testing::activateWindow(window.get()));
    }

    void openSheet() {
        sheet = new QDialog(window.get());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->resize(240, 120);
        auto* column = new QVBoxLayout(sheet);
        sheetClose = new TessivButton(u"Close"_s, TessivButtonStyle{}, sheet);
        column->addWidget(sheetClose);
        QObject::connect(sheetClose, &QAbstractButton::clicked, sheet, &QDialog::reject);
        SheetFrame::open(sheet);
    }

    QList<QWidget*> controls() const {
        QList<QWidget*> all(rows.begin(), rows.end());
        all << button << link;
        return all;
    }
    // The controls that draw a ring now.
    QList<QWidget*> ringed() const {
        QList<QWidget*> found;
        for (QWidget* control : controls()) {
            if (ringOn(control)) found << control;
        }
        return found;
    }
};

TEST(FocusVisibility, AMousePressShowsNoRingAndTheKeyboardShowsOne) {
    Sidebar bed(false);
    auto* shortcut = new QShortcut(QKeySequence(u"Ctrl+3"_s), bed.window.get());
    QObject::connect(shortcut, &QShortcut::activated, bed.window.get(), [&bed] { bed.rows[2]->setFocus(); });
    NavigationLinkButton* home = bed.rows[0];
    NavigationLinkButton* store = bed.rows[1];
    NavigationLinkButton* account = bed.rows[2];
    struct Step {
        const char* name;
        std::function<void()> act;
        QWidget* focused;
        bool ringed;
    };
    const std::vector<Step> steps = {
        {"a click on a row", [&] { clickThroughWindow(store); }, store, false},
        {"Tab", [&] { press(Qt::Key_Tab); }, account, true},
        {"a click on a button", [&] { clickThroughWindow(bed.button); }, bed.button, false},
        {"Backtab", [&] { press(Qt::Key_Backtab, Qt::ShiftModifier); }, account, true},
        {"a click on another row", [&] { clickThroughWindow(home); }, home, false},
        {"a shortcut that moves the focus", [&] { press(Qt::Key_3, Qt::ControlModifier); }, account, true},
        // Qt moves the focus on as a Tab when the focused control goes
        // away; after a click that is no keyboard focus.
        {"the clicked button disabled",
         [&] {
             clickThroughWindow(bed.button);
             bed.button->setEnabled(false);
         },
         bed.link, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), step.focused);
        EXPECT_EQ(FocusVisibility::shows(*step.focused), step.ringed);
        const QList<QWidget*> expected = step.ringed ? QList<QWidget*>{step.focused} : QList<QWidget*>{};
        EXPECT_EQ(bed.ringed(), expected);
    }
}

TEST(FocusVisibility, AClosingSheetGivesTheFocusBackToItsOpenerAndMarksNoOtherRow) {
    struct Case {
        const char* name;
        bool byLink;
        bool openedByKeyboard;
        bool closedByKeyboard;
    };
    const Case cases[] = {
        {"button: click, click", false, false, false},
        {"button: click, Escape", false, false, true},
        {"button: Space, click", false, true, false},
        {"button: Space, Escape", false, true, true},
        // A link takes no focus from a click, but it opened the sheet.
        {"link: click, click", true, false, false},
        {"link: click, Escape", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sidebar bed(true);
        QAbstractButton* opener = c.byLink ? static_cast<QAbstractButton*>(bed.link) : bed.button;
        // Activation gave the first row the focus, where a stale ring would show.
        ASSERT_EQ(QApplication::focusWidget(), bed.rows[0]);
        if (c.openedByKeyboard) {
            clickThroughWindow(bed.rows[2]);
            press(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), opener);
            press(Qt::Key_Space);
        } else {
            clickThroughWindow(opener);
        }
        ASSERT_FALSE(bed.sheet.isNull());
        ASSERT_TRUE(QTest::qWaitForWindowActive(bed.sheet));
        QPointer<QDialog> sheet = bed.sheet;
        if (c.closedByKeyboard) {
            press(Qt::Key_Escape);
        } else {
            clickThroughWindow(bed.sheetClose);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
        ASSERT_TRUE(testing::activateWindow(bed.window.get()));
        EXPECT_EQ(QApplication::focusWidget(), opener);
        const QList<QWidget*> expected = c.closedByKeyboard ? QList<QWidget*>{opener} : QList<QWidget*>{};
        EXPECT_EQ(bed.ringed(), expected);
    }
}

}  // namespace
}  // namespace tessiv
