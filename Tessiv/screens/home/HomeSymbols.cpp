/*
 * Draws small line icons with QPainter and hands the drawing functions to SymbolIcon under string
 * names. A drawing function gets a painter, a box and a colour, fits its shape into the centred
 * square of the box and takes its stroke width as a fraction of the size, so the icon scales. None
 * of them saves or restores the painter, so pen and brush stay changed for whatever is painted
 * next. registerHomeSymbols has to run before the names are used for painting.
 */
#include "screens/home/HomeSymbols.h"

#include "ui/widgets/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace tessiv {
namespace {

// The square keeps the centre of the box: 17 by 14 gives 14 by 14, set in 1.5 from the left and
// right, so round shapes are not stretched.
QRectF square(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

QPen stroke(const QColor& color, qreal width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting at
// 120 and sweeping 300 degrees ends at 60, which leaves a gap of 60 degrees centred on the top.
void power(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(2, 2, -2, -2);
    const qreal w = r.width() * 0.11;
    p.setPen(stroke(color, w));
    p.setBrush(Qt::NoBrush);
    // An open circle with the gap at the top, and the bar through the gap.
    p.drawArc(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), 120 * 16, 300 * 16);
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.center().y()));
}

void xmark(QPainter& p, const QRectF& box, const QColor& color) {
    // The inset is a share of the box's width, not of the square's: a 20 by 20 box loses 4.4 on
    // each side and the cross spans 11.2.
    const QRectF r = square(box).adjusted(box.width() * 0.22, box.width() * 0.22, -box.width() * 0.22,
                                         -box.width() * 0.22);
    p.setPen(stroke(color, box.width() * 0.1));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void listBullet(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(3, 5, -3, -5);
    const qreal w = box.width() * 0.08;
    for (int row = 0; row < 3; ++row) {
        // Rows 0, 1 and 2 land on the top, middle and bottom: a height of 24 gives offsets 0, 12
        // and 24.
        const qreal y = r.top() + r.height() * row / 2.0;
        // Without this the line pen of the row before would outline the dot and enlarge it.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(r.left() + w, y), w, w);
        p.setPen(stroke(color, w));
        p.drawLine(QPointF(r.left() + r.width() * 0.3, y), QPointF(r.right(), y));
    }
}

void globe(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.08;
    p.setPen(stroke(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    // Taking 28% off either side leaves a full-height ellipse 44% as wide, the globe's meridian.
    p.drawEllipse(r.adjusted(r.width() * 0.28, 0, -r.width() * 0.28, 0));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
}

void connectedPoints(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(2, 2, -2, -2);
    const QPointF a(r.center().x(), r.top() + 1.5);
    const QPointF b(r.left() + 1.5, r.bottom() - 1.5);
    const QPointF c(r.right() - 1.5, r.bottom() - 1.5);
    QPen dotted = stroke(color, r.width() * 0.08);
    dotted.setStyle(Qt::DotLine);
    p.setPen(dotted);
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF{a, b, c});
    // The dots come after the triangle so that they cover its corners, and without a pen so that
    // they get no dotted outline.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QPointF& point : {a, b, c}) p.drawEllipse(point, r.width() * 0.15, r.width() * 0.15);
}

void circle(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.1;
    p.setPen(QPen(color, w));
    p.setBrush(Qt::NoBrush);
    // A pen straddles its path, so half its width is taken off to keep the outer edge inside the
    // square.
    p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
}

// In a 13 by 13 box the ring's inner edge is 4.4 from the centre and the dot's radius is 3.38, so
// about 1 stays clear between them.
void largeCircleFillCircle(QPainter& p, const QRectF& box, const QColor& color) {
    circle(p, box, color);
    const QRectF r = square(box);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r.center(), r.width() * 0.26, r.width() * 0.26);
}

}  // namespace

void registerHomeSymbols() {
    // The initialiser of a function-local static runs once, even with concurrent callers, so later
    // calls register nothing again.
    static const bool registered = [] {
        SymbolIcon::registerSymbol(QStringLiteral("power"), power);
        SymbolIcon::registerSymbol(QStringLiteral("xmark"), xmark);
        SymbolIcon::registerSymbol(QStringLiteral("list.bullet"), listBullet);
        SymbolIcon::registerSymbol(QStringLiteral("globe"), globe);
        SymbolIcon::registerSymbol(QStringLiteral("point.3.connected.trianglepath.dotted"), connectedPoints);
        SymbolIcon::registerSymbol(QStringLiteral("circle"), circle);
        SymbolIcon::registerSymbol(QStringLiteral("largecircle.fill.circle"), largeCircleFillCircle);
        return true;
    }();
    Q_UNUSED(registered);
}

}  // namespace tessiv
