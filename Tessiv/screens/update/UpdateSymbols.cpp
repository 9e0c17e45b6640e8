/*
 * Draws the update sheet's symbols with QPainter strokes and dots and registers them by name with
 * SymbolIcon. The drawing functions share one signature, take a painter, a box and a colour, and
 * first reduce the box to its centred square. Their positions and line widths are fractions of
 * that square's side, so a symbol keeps its proportions at different sizes. They leave the pen and
 * brush changed on the painter.
 */
#include "screens/update/UpdateSheet.h"

#include "ui/widgets/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace tessiv {
namespace {

QRectF square(const QRectF& box) {
    // The shorter side wins and the square shares the box's centre: a box 20 wide and 16 high at
    // the origin gives a 16 by 16 square at (2, 0).
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

QPen stroke(const QColor& color, qreal width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void checkmark(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    p.setPen(stroke(color, r.width() * 0.12));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.18, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.76);
    path.lineTo(r.left() + r.width() * 0.84, r.top() + r.height() * 0.26);
    p.drawPath(path);
}

void exclamationmark(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    const qreal x = r.center().x();
    p.setPen(stroke(color, r.width() * 0.14));
    p.drawLine(QPointF(x, r.top() + r.height() * 0.14), QPointF(x, r.top() + r.height() * 0.62));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The added 0.5 doesn't scale, so the dot is relatively heavier in small icons: a side of 20
    // gives a radius of 2.1, a side of 10 gives 1.3 rather than 1.05.
    const qreal dot = r.width() * 0.16;
    p.drawEllipse(QPointF(x, r.top() + r.height() * 0.84), dot / 2 + 0.5, dot / 2 + 0.5);
}

void arrowDownToLine(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    p.setPen(stroke(color, r.width() * 0.11));
    p.setBrush(Qt::NoBrush);
    const qreal x = r.center().x();
    p.drawLine(QPointF(x, r.top() + r.height() * 0.12), QPointF(x, r.top() + r.height() * 0.66));
    QPainterPath head;
    head.moveTo(x - r.width() * 0.26, r.top() + r.height() * 0.42);
    head.lineTo(x, r.top() + r.height() * 0.68);
    head.lineTo(x + r.width() * 0.26, r.top() + r.height() * 0.42);
    p.drawPath(head);
    p.drawLine(QPointF(r.left() + r.width() * 0.16, r.top() + r.height() * 0.88),
               QPointF(r.right() - r.width() * 0.16, r.top() + r.height() * 0.88));
}

// Three arcs above a dot: a network reaching out.
void network(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    const qreal w = r.width() * 0.1;
    p.setPen(stroke(color, w));
    p.setBrush(Qt::NoBrush);
    const QPointF centre(r.center().x(), r.top() + r.height() * 0.84);
    for (qreal radius : {r.width() * 0.3, r.width() * 0.56}) {
        const QRectF arc(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
        // QPainter counts arc angles in sixteenths of a degree, anticlockwise from three o'clock,
        // so this runs from 45 to 135 degrees, centred straight above the dot.
        p.drawArc(arc, 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, w * 0.9, w * 0.9);
}

}  // namespace

void registerUpdateSymbols() {
    // One name stands for the whole set, which makes repeated calls harmless.
    if (SymbolIcon::contains(QStringLiteral("arrow.down.to.line"))) return;
    SymbolIcon::registerSymbol(QStringLiteral("checkmark"), checkmark);
    SymbolIcon::registerSymbol(QStringLiteral("exclamationmark"), exclamationmark);
    SymbolIcon::registerSymbol(QStringLiteral("arrow.down.to.line"), arrowDownToLine);
    SymbolIcon::registerSymbol(QStringLiteral("network"), network);
}

}  // namespace tessiv
