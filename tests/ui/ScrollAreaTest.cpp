// The kit's scroll area brings the control the keyboard reaches into view,
// however the focus came in: Tab from inside, Backtab from a control outside
// the area, or a shortcut; a click scrolls nothing.

#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/TessivButton.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tessiv {
namespace {

// A window: a button above a short scroll area holding a tall column of
// buttons, and a button below it.
struct Page {
    Page() {
        auto* column = new QVBoxLayout(&window);
        above = new TessivButton(QStringLiteral("Above"), {}, &window);
        column->addWidget(above);
        auto* content = new QWidget;
        auto* inside = new QVBoxLayout(content);
        for (int i = 0; i < 12; ++i) {
            auto* button = new TessivButton(QStringLiteral("Row %1").arg(i), {}, content);
            button->setMinimumHeight(60);
            inside->addWidget(button);
            rows << button;
        }
        area = makeScrollArea(content, &window);
        area->setFixedHeight(200);
        column->addWidget(area);
        below = new TessivButton(QStringLiteral("Below"), {}, &window);
        column->addWidget(below);
        window.resize(320, 320);
        window.show();
        window.activateWindow();
    }

    // Whether `control` shows whole in the area's viewport.
    bool inView(QWidget* control) const {
        const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        return area->viewport()->rect().contains(shown);
    }

    QWidget window;
    TessivButton* above = nullptr;
    TessivButton* below = nullptr;
    QList<TessivButton*> rows;
    QScrollArea* area = nullptr;
};

TEST(ScrollArea, TheControlTheKeyboardReachesIsScrolledIntoView) {
    Page page;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page.window));
    QScrollBar* bar = page.area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // Backtab from below the area enters it at its last row, out of sight.
    page.below->setFocus(Qt::TabFocusReason);
    ASSERT_FALSE(page.inView(page.rows.last()));
    QTest::keyClick(page.below, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), page.rows.last());
    EXPECT_TRUE(page.inView(page.rows.last())) << "scrolled to " << bar->value();

    // Tab from above enters at the first row, scrolled back up.
    page.above->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page.above, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page.rows.first());
    EXPECT_TRUE(page.inView(page.rows.first()));
    EXPECT_EQ(bar->value(), 0);

    // A focus a click gives leaves the area where the person scrolled it.
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    QTest::mouseClick(page.above, Qt::LeftButton);
    page.rows.first()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(bar->value(), scrolled);
}

}  // namespace
}  // namespace tessiv
