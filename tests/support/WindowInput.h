#pragma once

// Mouse and key input as the platform delivers it: through the widget's
// window, so that focus, grabs and shortcuts take their usual road.
// Header only: the tests that use it link Qt6::Test.

#include <QEvent>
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

// Activates `window` as a window manager does after a click on it, and
// waits until the window has heard of it; false when it never did.
[[nodiscard]] inline bool activateAsWindowManager(QWidget* window) {
    class ActivationSpy final : public QObject {
    public:
        bool seen = false;

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::WindowActivate) seen = true;
            return false;
        }
    } spy;
    window->installEventFilter(&spy);
    window->activateWindow();
    const bool seen = QTest::qWaitFor([&] { return spy.seen; }, 5'000);
    window->removeEventFilter(&spy);
    return seen;
}

}  // namespace tessiv::testing
