/*
 * Paints a small filled circle, as a fixed-size widget or straight into a row's painter; the
 * widget's paint event goes through the same static method, so both look alike.
 */
#include "ui/widgets/SupportTicketUnreadDot.h"

#include "ui/widgets/AccessibleControls.h"

#include <QPainter>

namespace tessiv {

SupportTicketUnreadDot::SupportTicketUnreadDot(QWidget* parent) : QWidget(parent) {
    installAccessibleControls();
    setFixedSize(kDiameter, kDiameter);
}

void SupportTicketUnreadDot::paint(QPainter& painter, const QPointF& center) {
    // The painter may be a row's own, so its state is put back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(center, kDiameter / 2.0, kDiameter / 2.0);
    painter.restore();
}

void SupportTicketUnreadDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()).center());
}

}  // namespace tessiv
