/*
 * Keeps a hover flag and asks for a repaint when it or the palette changes, leaving the drawing to
 * subclasses.
 */
#include "ui/widgets/HoverButton.h"

#include "ui/widgets/ThemeContext.h"

namespace tessiv {

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    // Tab reaches the button, but a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool HoverButton::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QAbstractButton::event(event);
}

}  // namespace tessiv
