/*
 * Strokes a rounded ring just inside a control's edge. The row check narrows to the focus check,
 * which settles the colour and ends in the one stroke.
 */
#include "ui/widgets/FocusRing.h"

#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/ThemeContext.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace tessiv {

void FocusRing::paint(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& color) {
    // The line's middle sits one unit and a half in: a 1-wide border of the
    // card stays visible outside it.
    const qreal in = 1 + kWidth / 2;
    QPainterPath ring;
    // The corner shrinks with the inset so the ring stays concentric with the edge: radius 8 gives
    // 6, while radius 1 stops at 0 instead of going negative.
    const qreal inner = std::max(0.0, radius - in);
    ring.addRoundedRect(bounds.adjusted(in, in, -in, -in), inner, inner);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, kWidth, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ring);
    painter.restore();
}

void FocusRing::paintIfFocused(QPainter& painter, const QWidget& control, const QRectF& bounds, qreal radius,
                               std::optional<QColor> color) {
    if (control.focusPolicy() == Qt::NoFocus || !FocusVisibility::shows(control)) return;
    paint(painter, bounds, radius, color.value_or(ThemeContext::palette(&control).accent));
}

void FocusRing::paintIfCurrent(QPainter& painter, const QAbstractItemView& view, const QModelIndex& index,
                               const QRectF& bounds, qreal radius) {
    // Two invalid indexes compare equal, so without the validity test an invalid index would match
    // a view that has no current row.
    if (!index.isValid() || index != view.currentIndex()) return;
    paintIfFocused(painter, view, bounds, radius);
}

}  // namespace tessiv
