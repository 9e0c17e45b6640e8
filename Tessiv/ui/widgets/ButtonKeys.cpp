#include "ui/widgets/ButtonKeys.h"

#include "ui/widgets/ApplicationFilter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>

namespace tessiv {

ButtonKeys& ButtonKeys::instance() {
    return applicationFilter<ButtonKeys>([] { return new ButtonKeys; });
}

namespace {

// A sheet that names a default answer (an alert) gives it Return, whichever
// answer has the focus.
bool hasOtherDefault(const QAbstractButton& focused) {
    const auto* sheet = qobject_cast<const QDialog*>(focused.window());
    if (sheet == nullptr) return false;
    const auto buttons = sheet->findChildren<QPushButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [&focused](const QPushButton* button) {
        return button != &focused && button->isDefault() && button->isVisible();
    });
}

}  // namespace

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible() ||
        hasOtherDefault(*button))
        return false;
    // Held down, it presses once, as Space does.
    if (!key->isAutoRepeat()) button->click();
    key->accept();
    return true;
}

}  // namespace tessiv
