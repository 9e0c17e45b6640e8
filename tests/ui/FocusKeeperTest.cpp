// The kit's one rule for a control busy with its work, offscreen with real
// key events through the window: a control disabled, hidden or rebuilt
// while it works keeps the keyboard on its page instead of losing it to
// the control after it, and has the focus again, with its ring, once it can
// take it; a page whose controls come later gives the first one the focus.

#include "GrabChecks.h"
#include "support/TestEnvironment.h"
#include "support/WindowInput.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivButton.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

// A window as the app has it: a sidebar button, then a page holder with a
// busy button, a group around a field, and a list-like button under them.
struct Page {
    std::unique_ptr<QWidget> window = testing::root(Qt::white, {320, 300});
    TessivButton* sidebar = nullptr;
    QWidget* holder = nullptr;
    TessivButton* busy = nullptr;
    QWidget* group = nullptr;
    QLineEdit* field = nullptr;
    TessivButton* below = nullptr;

    Page() {
        auto* row = new QHBoxLayout(window.get());
        sidebar = new TessivButton(u"Home"_s, TessivButtonStyle{}, window.get());
        row->addWidget(sidebar);
        holder = new QWidget(window.get());
        FocusKeeper::keepWithin(*holder);
        row->addWidget(holder, 1);
        auto* column = new QVBoxLayout(holder);
        busy = new TessivButton(u"Test Latency"_s, TessivButtonStyle{}, holder);
        busy->setObjectName(u"busy"_s);
        column->addWidget(busy);
        group = new QWidget(holder);
        auto* groupColumn = new QVBoxLayout(group);
        field = new QLineEdit(group);
        groupColumn->addWidget(field);
        column->addWidget(group);
        below = new TessivButton(u"Tokyo"_s, TessivButtonStyle{}, holder);
        column->addWidget(below);
        window->show();
        EXPECT_TRUE(testing::activateWindow(window.get()));
    }

    // The focus reached from the keyboard, as a person would: Tab from the
    // sidebar until `control` has it.
    void tabTo(QWidget* control) {
        sidebar->setFocus(Qt::OtherFocusReason);
        for (int press = 0; press < 10 && QApplication::focusWidget() != control; ++press)
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control);
    }
    // A new busy button of the same name, as a page's rebuild makes it.
    TessivButton* rebuild(const QString& name) {
        delete busy;
        busy = new TessivButton(u"Test Latency"_s, TessivButtonStyle{}, holder);
        busy->setObjectName(name);
        static_cast<QVBoxLayout*>(holder->layout())->insertWidget(0, busy);
        busy->show();
        return busy;
    }
};

// Whether the focus stands on `control` in its window, and, when the window
// is active, shows its ring.
::testing::AssertionResult focusedWithRing(QWidget* control) {
    if (control->window()->focusWidget() != control)
        return ::testing::AssertionFailure()
               << "the focus is on " << (control->window()->focusWidget()
                                             ? control->window()->focusWidget()->metaObject()->className()
                                             : "nothing");
    if (control->window()->isActiveWindow() && !FocusVisibility::shows(*control))
        return ::testing::AssertionFailure() << "no ring";
    return ::testing::AssertionSuccess();
}

TEST(FocusKeeper, ABusyControlKeepsTheKeyboardAndHasItBackWhenDone) {
    struct Case {
        const char* name;
        // Where the focus starts, from the keyboard.
        std::function<QWidget*(Page&)> start;
        // What the work does to the page, and what ends it; `done` answers
        // the control that should have the focus then.
        std::function<void(Page&)> work;
        std::function<QWidget*(Page&)> done;
        // Whether the window is left for another one while it works.
        bool inactive = false;
    };
    const std::vector<Case> cases = {
        {"a button that disables itself", [](Page& p) { return p.busy; },
         [](Page& p) { p.busy->setEnabled(false); },
         [](Page& p) -> QWidget* {
             p.busy->setEnabled(true);
             return p.busy;
         }},
        {"a field whose group is disabled around it", [](Page& p) { return p.field; },
         [](Page& p) { p.group->setEnabled(false); },
         [](Page& p) -> QWidget* {
             p.group->setEnabled(true);
             return p.field;
         }},
        {"a button hidden while it works", [](Page& p) { return p.busy; }, [](Page& p) { p.busy->hide(); },
         [](Page& p) -> QWidget* {
             p.busy->show();
             return p.busy;
         }},
        {"a button rebuilt while it works", [](Page& p) { return p.busy; },
         [](Page& p) {
             p.busy->setEnabled(false);
             delete p.busy;
             p.busy = nullptr;
         },
         [](Page& p) -> QWidget* { return p.rebuild(u"busy"_s); }},
        {"a content rebuilt without a twin: its first control", [](Page& p) { return p.busy; },
         [](Page& p) {
             // Held, then taken out, as a page replaces its content.
             FocusKeeper::holdForRebuild(*p.holder);
             delete p.busy;
             p.busy = nullptr;
         },
         [](Page& p) -> QWidget* {
             p.rebuild(u"other"_s);
             return p.field;
         }},
        {"a button deleted with its content, nothing held", [](Page& p) { return p.busy; },
         [](Page& p) {
             delete p.busy;
             p.busy = nullptr;
         },
         [](Page& p) -> QWidget* { return p.rebuild(u"busy"_s); }},
        {"a submit its result leaves disabled: the nearest control", [](Page& p) { return p.busy; },
         [](Page& p) {
             p.busy->setEnabled(false);
             p.group->setEnabled(false);
         },
         [](Page& p) -> QWidget* {
             p.group->setEnabled(true);
             return p.field;
         }},
        {"a button that disables itself in a window left meanwhile", [](Page& p) { return p.busy; },
         [](Page& p) { p.busy->setEnabled(false); },
         [](Page& p) -> QWidget* {
             p.busy->setEnabled(true);
             return p.busy;
         },
         true},
        {"a group disabled in a window left meanwhile", [](Page& p) { return p.field; },
         [](Page& p) { p.group->setEnabled(false); },
         [](Page& p) -> QWidget* {
             p.group->setEnabled(true);
             return p.field;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        ASSERT_NO_FATAL_FAILURE(page.tabTo(c.start(page)));
        std::unique_ptr<QWidget> other;
        if (c.inactive) {
            other = testing::root(Qt::white);
            other->show();
            ASSERT_TRUE(testing::activateWindow(other.get()));
        }
        c.work(page);
        testing::settle();
        // The keyboard waits on the page: not on the control after it, not
        // on the sidebar, not nowhere.
        EXPECT_EQ(page.window->focusWidget(), page.holder);
        EXPECT_TRUE(FocusKeeper::waits(*page.holder));
        QWidget* expected = c.done(page);
        testing::settle();
        if (c.inactive) {
            EXPECT_EQ(page.window->focusWidget(), expected) << "the focus the activation gives";
            ASSERT_TRUE(testing::activateWindow(page.window.get()));
        }
        EXPECT_TRUE(focusedWithRing(expected));
        EXPECT_FALSE(FocusKeeper::waits(*page.holder));
    }
}

TEST(FocusKeeper, AWaitBegunFromTheHolderFocusHandlerLeavesTheFirstWaitWhole) {
    Page page;
    ASSERT_NO_FATAL_FAILURE(page.tabTo(page.busy));
    // Holders of windows not shown, each given a wait of its own while the
    // page's holder takes the focus: the waits are many, and move in memory.
    std::vector<std::unique_ptr<QWidget>> others;
    for (int i = 0; i < 32; ++i) others.push_back(std::make_unique<QWidget>());
    class Starter final : public QObject {
    public:
        explicit Starter(std::vector<std::unique_ptr<QWidget>>& holders) : m_holders(holders) {}

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::FocusIn || std::exchange(m_started, true)) return false;
            for (const auto& holder : m_holders) FocusKeeper::awaitTwin(*holder, u"twin"_s);
            return false;
        }

    private:
        std::vector<std::unique_ptr<QWidget>>& m_holders;
        bool m_started = false;
    } starter(others);
    page.holder->installEventFilter(&starter);
    page.busy->setEnabled(false);
    testing::settle();
    page.holder->removeEventFilter(&starter);
    EXPECT_EQ(page.window->focusWidget(), page.holder);
    EXPECT_TRUE(FocusKeeper::waits(*page.holder));
    page.busy->setEnabled(true);
    testing::settle();
    EXPECT_TRUE(focusedWithRing(page.busy));
}

TEST(FocusKeeper, WhatAPersonDoesMeanwhileWins) {
    struct Case {
        const char* name;
        std::function<QWidget*(Page&)> act;
    };
    const std::vector<Case> cases = {
        {"Tab on to another control",
         [](Page& p) -> QWidget* {
             QTest::keyClick(p.window->windowHandle(), Qt::Key_Tab);
             return QApplication::focusWidget();
         }},
        {"the page's own choice",
         [](Page& p) -> QWidget* {
             p.below->setFocus(Qt::OtherFocusReason);
             return p.below;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        ASSERT_NO_FATAL_FAILURE(page.tabTo(page.busy));
        page.busy->setEnabled(false);
        testing::settle();
        ASSERT_EQ(page.window->focusWidget(), page.holder);
        QWidget* chosen = c.act(page);
        ASSERT_NE(chosen, nullptr);
        ASSERT_NE(chosen, page.holder);
        page.busy->setEnabled(true);
        testing::settle();
        EXPECT_EQ(QApplication::focusWidget(), chosen) << "the focus stays where it was put";
    }
}

TEST(FocusKeeper, APageOrSheetWhoseControlsComeLaterGivesTheFirstOneTheFocus) {
    struct Case {
        const char* name;
        // A sheet opened over the window rather than a page in it.
        bool sheet;
        // Its first control is there from the start, disabled.
        bool disabledFirst;
    };
    const Case cases[] = {
        {"a page that loads", false, false},
        {"a page whose controls are disabled while it loads", false, true},
        {"a sheet that loads", true, false},
        {"a sheet whose controls are disabled while it loads", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        ASSERT_NO_FATAL_FAILURE(page.tabTo(page.busy));
        QPointer<QWidget> holder;
        if (c.sheet) {
            auto* dialog = new QDialog(page.window.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->resize(240, 120);
            new QVBoxLayout(dialog);
            holder = dialog;
        } else {
            holder = new QWidget(page.holder);
            page.holder->layout()->addWidget(holder);
            new QVBoxLayout(holder);
            holder->show();
        }
        TessivButton* early = nullptr;
        if (c.disabledFirst) {
            early = new TessivButton(u"Close"_s, TessivButtonStyle{}, holder);
            early->setEnabled(false);
            holder->layout()->addWidget(early);
        }
        if (c.sheet) {
            SheetFrame::open(static_cast<QDialog*>(holder.data()));
            ASSERT_TRUE(QTest::qWaitForWindowActive(holder));
        } else {
            FocusKeeper::focusFirstControl(*holder);
        }
        testing::settle();
        EXPECT_EQ(holder->window()->focusWidget(), holder.data()) << "the focus waits on it";
        TessivButton* first = early;
        if (first != nullptr) {
            first->setEnabled(true);
        } else {
            first = new TessivButton(u"Refresh"_s, TessivButtonStyle{}, holder);
            holder->layout()->addWidget(first);
            first->show();
        }
        testing::settle();
        EXPECT_TRUE(focusedWithRing(first));
        if (c.sheet) static_cast<QDialog*>(holder.data())->reject();
        testing::settle();
    }
}

}  // namespace
}  // namespace tessiv
