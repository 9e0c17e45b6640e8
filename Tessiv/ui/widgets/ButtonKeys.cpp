/*
 * Turns Return and Enter into a click on the focused button, from an application-wide filter that
 * sees key presses before the widget does and stops those it handles.
 */
#include "ui/widgets/ButtonKeys.h"

#include "ui/widgets/ApplicationFilter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace tessiv {

ButtonKeys& ButtonKeys::instance() {
    return applicationFilter<ButtonKeys>([] { return new ButtonKeys; });
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the keypad carries KeypadModifier, so that bit is ignored; Ctrl+Return and the like
    // pass on.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible())
        return false;
    // Held down, it presses once, as Space does.
    if (!key->isAutoRepeat()) button->click();
    key->accept();
    return true;
}

}  // namespace tessiv
