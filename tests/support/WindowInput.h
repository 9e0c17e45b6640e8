#pragma once

// Mouse and key input as the platform delivers it: through the widget's
// window, so that focus, grabs and shortcuts take their usual road.
// Header only: the tests that use it link Qt6::Test.

#include <QTest>
#include <QWidget>

namespace tessiv::testing {

// A left click at the middle of `widget`.
inline void clickThroughWindow(QWidget* widget) {
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

// Activates `window`, as a window manager does when its sheet goes; false
// when it did not become active.
[[nodiscard]] inline bool activateWindow(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

}  // namespace tessiv::testing
