/*
 * Fills its whole area, fixed at one pixel high, with the theme's stroke colour; the colour is
 * looked up while painting, so a palette change needs no more than a repaint.
 */
#include "screens/account/AccountDivider.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>

namespace tessiv {

AccountDivider::AccountDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setProperty(kDecorationProperty, true);
}

void AccountDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::palette(this).stroke);
}

bool AccountDivider::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

}  // namespace tessiv
