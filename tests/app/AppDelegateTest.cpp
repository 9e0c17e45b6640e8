/*
 * Exercises TessivAppDelegate with real widgets: the tray menu, closing the main window, the
 * pending restore alert and quitting. DelegateBed decides whether a tray is available, then adds
 * the tray item and registers a shown window. Tests act through menu actions and alert buttons,
 * and let the event loop run before reading the result. A quit passes through the coordinator to a
 * preparation callback, whose false answer keeps the application running.
 */
#include "app/TessivAppDelegate.h"

#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"

#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// A delegate with its main window; the offscreen desktop has no tray, so a
// test says whether the delegate may count on one.
struct DelegateBed {
    explicit DelegateBed(bool tray) {
        // Has to be set before addStatusItem(), whose outcome depends on it: with false there is
        // neither a status item nor a status menu.
        delegate.setTrayAvailable([tray] { return tray; });
        delegate.addStatusItem();
        window = new QWidget;
        // An accepted close deletes the window and clears the QPointer, which lets a test tell a
        // real close from a hide. The deletion is deferred, so the event loop must run before the
        // pointer is checked.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(400, 300);
        delegate.registerMainWindow(window);
        window->show();
        testing::settle();
    }
    // The window has no parent, so the bed deletes it, and does so before the delegate member is
    // destroyed. If the window is already gone, the QPointer is null and the delete does nothing.
    ~DelegateBed() { delete window.data(); }

    // Writes separators as "|" so that one list comparison covers labels, order and grouping.
    // Without a menu the list is empty.
    QStringList menuTexts() const {
        QStringList texts;
        if (!delegate.statusMenu()) return texts;
        for (const QAction* action : delegate.statusMenu()->actions())
            texts << (action->isSeparator() ? u"|"_s : action->text());
        return texts;
    }
    // Needs an existing menu and the exact label in the current menu language, so set the locale
    // first. An unknown label gives nullptr.
    QAction* menuAction(const QString& text) const {
        for (QAction* action : delegate.statusMenu()->actions())
            if (action->text() == text) return action;
        return nullptr;
    }

    TessivAppDelegate delegate;
    QPointer<QWidget> window;
};

TEST(appDelegate, TrayMenuOpensTheWindowAndQuitsInTheMenuLanguage) {
    DelegateBed bed(true);
    ASSERT_TRUE(bed.delegate.hasStatusItem());
    QSystemTrayIcon* item = bed.delegate.statusItem();
    EXPECT_EQ(item->toolTip(), BrandConfiguration::name());
    const QString brand = BrandConfiguration::name();

    bed.delegate.setMenuLocale(kChinese);
    EXPECT_EQ(bed.menuTexts(), (QStringList{u"打开主窗口"_s, u"|"_s, u"退出 "_s + brand}));
    bed.delegate.setMenuLocale(kEnglish);
    EXPECT_EQ(bed.menuTexts(), (QStringList{u"Open Main Window"_s, u"|"_s, u"Quit "_s + brand}));
    EXPECT_EQ(bed.delegate.statusItem(), item) << "relabelled, not made again";
    EXPECT_EQ(item->contextMenu(), bed.delegate.statusMenu());
    // A repeated call reports success but keeps the existing item, as the pointer comparison below
    // confirms.
    EXPECT_TRUE(bed.delegate.addStatusItem());
    EXPECT_EQ(bed.delegate.statusItem(), item) << "one tray item";

    // The open item brings back a hidden or minimised window.
    bed.window->hide();
    bed.menuAction(u"Open Main Window"_s)->trigger();
    EXPECT_TRUE(bed.window->isVisible());
    bed.window->showMinimized();
    testing::settle();
    bed.menuAction(u"Open Main Window"_s)->trigger();
    testing::settle();
    EXPECT_FALSE(bed.window->isMinimized());
    EXPECT_TRUE(bed.window->isVisible());

    // The quit item asks the coordinator, which runs the window's preparation.
    int preparations = 0;
    bed.delegate.quit().setPrepareToQuit([&preparations]() -> QCoro::Task<bool> {
        ++preparations;
        co_return false;
    });
    // Hidden beforehand, so the visibility check at the end can only pass if the refused quit
    // brought the window back.
    bed.window->hide();
    bed.menuAction(u"Quit "_s + brand)->trigger();
    // isQuitting() is also false before the quit has begun, so the preparation count is needed to
    // know that the attempt has run and ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bed.delegate.quit().isQuitting() && preparations == 1; }));
    EXPECT_FALSE(bed.delegate.quit().hasTerminated());
    EXPECT_TRUE(bed.window->isVisible()) << "a refused quit brings the window forward";
}

TEST(appDelegate, ClosingTheWindowHidesItOnlyWhileTheTrayItemExists) {
    struct Case {
        const char* name;
        bool tray;
        bool survives;
    };
    for (const Case& c : {Case{"with a tray item", true, true}, Case{"without a tray", false, false}}) {
        SCOPED_TRACE(c.name);
        DelegateBed bed(c.tray);
        EXPECT_EQ(bed.delegate.hasStatusItem(), c.tray);
        EXPECT_EQ(bed.delegate.statusMenu() != nullptr, c.tray);
        // close() returns false when the window refuses the close event. With a tray item the
        // window is therefore only hidden and can be brought forward again; without one it closes
        // and deletes itself.
        const bool closed = bed.window->close();
        testing::settle();
        EXPECT_EQ(closed, !c.survives);
        EXPECT_EQ(bed.window.isNull(), !c.survives) << "the window deletes itself only when it really closes";
        if (c.survives) {
            EXPECT_FALSE(bed.window->isVisible());
            bed.delegate.bringMainWindowForward();
            EXPECT_TRUE(bed.window->isVisible());
        }
    }
}

TEST(appDelegate, PendingRestoreAlertIsASheetUnlessTheWindowShowsOne) {
    struct Case {
        const char* name;
        bool window;
        bool sheet;
        const char* answer;  // a button's text, or "escape"
        Qt::WindowModality modality;
        bool quit;
    };
    const std::vector<Case> cases = {
        {"over a bare window, quit anyway", true, false, "Quit Anyway", Qt::WindowModal, true},
        {"over a bare window, back to recovery", true, false, "Return to Recovery", Qt::WindowModal, false},
        {"over a window with a sheet", true, true, "Quit Anyway", Qt::ApplicationModal, true},
        {"without a window, escape goes back", false, false, "escape", Qt::ApplicationModal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateBed bed(true);
        bed.delegate.setMenuLocale(kEnglish);
        if (!c.window) {
            // Deleted rather than hidden, so the alert has nothing to attach to: it must have a
            // null parent and block the whole application.
            delete bed.window.data();
            testing::settle();
        }
        QPointer<QDialog> sheet;
        if (c.sheet) {
            // An open window-modal dialog already occupies the main window, so the alert is
            // expected to become application modal while keeping that window as its parent.
            sheet = new QDialog(bed.window);
            sheet->setWindowModality(Qt::WindowModal);
            sheet->open();
            testing::settle();
        }
        std::optional<bool> answer;
        // The references are passed as parameters, not captured, because the temporary lambda dies
        // at the end of this statement while its coroutine is still suspended. The task runs on by
        // itself and delivers its result through answer.
        [](TessivAppDelegate& delegate, std::optional<bool>& result) -> QCoro::Task<void> {
            result = co_await delegate.confirmQuitWithPendingRestore();
        }(bed.delegate, answer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bed.delegate.pendingRestoreAlert() != nullptr; }));
        TessivAlert* alert = bed.delegate.pendingRestoreAlert();
        // The alert can exist before it is shown, so its visibility is awaited separately before
        // its properties are read or keys are sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }));
        EXPECT_EQ(alert->windowModality(), c.modality);
        EXPECT_EQ(alert->parentWidget(), bed.window.data());
        EXPECT_EQ(alert->windowTitle(), BrandConfiguration::name());
        EXPECT_EQ(alert->message(), u"Proxy Settings Haven\u2019t Been Restored"_s);
        ASSERT_EQ(alert->buttons().size(), 2);
        // The same button is both default and cancel, so dismissing the alert with Escape gives
        // false and does not confirm the quit.
        EXPECT_EQ(alert->defaultButton()->text(), u"Return to Recovery"_s);
        EXPECT_EQ(alert->cancelButton()->text(), u"Return to Recovery"_s);
        if (QString::fromUtf8(c.answer) == u"escape"_s) {
            QTest::keyClick(alert, Qt::Key_Escape);
        } else {
            for (TessivButton* button : alert->buttons())
                if (button->text() == QString::fromUtf8(c.answer)) button->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.quit);
        if (sheet) sheet->close();
    }
}

TEST(appDelegate, ASignalQuitDoesNotWaitForTheAlert) {
    DelegateBed bed(true);
    std::optional<bool> answer;
    TessivAppDelegate& delegate = bed.delegate;
    delegate.quit().setPrepareToQuit([&delegate, &answer]() -> QCoro::Task<bool> {
        // Asked from inside the preparation, so the question is put while a quit by signal is
        // under way. The answer must then be true without an alert appearing.
        answer = co_await delegate.confirmQuitWithPendingRestore();
        co_return false;
    });
    delegate.requestQuitBySignal(15);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer) << "nobody can answer an alert for a signal";
    EXPECT_EQ(delegate.pendingRestoreAlert(), nullptr);
}

}  // namespace
}  // namespace tessiv
