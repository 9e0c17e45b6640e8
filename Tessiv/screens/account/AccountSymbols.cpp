/*
 * Draws small vector symbols with QPainter and registers each under a string name with SymbolIcon.
 * Apart from the chevron, each drawing function first cuts its box down to a centred square and
 * places its points as fractions of that square, so a symbol keeps its shape at any size. The
 * functions set the pen and brush they need and do not put the old ones back.
 */
#include "screens/account/AccountSymbols.h"

#include "ui/widgets/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tessiv {
namespace {

// Takes the largest centred square and shrinks it by 1 on each side, which leaves room for strokes
// on its edge. A 20 × 12 box gives a side of 12 and so a 10 × 10 square.
QRectF square(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side).adjusted(1, 1, -1, -1);
}

// Line width is 9% of the square, but at least 1.2 so small icons stay visible: a 10-wide square
// would give 0.9 and gets 1.2, a 20-wide one gets 1.8.
QPen stroke(const QColor& color, const QRectF& r) {
    return QPen(color, std::max<qreal>(1.2, r.width() * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void envelope(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    const QRectF r(s.left(), s.top() + s.height() * 0.18, s.width(), s.height() * 0.64);
    p.setPen(stroke(color, s));
    // Without a brush the open flap path below stays a bare line; QPainter would otherwise fill it
    // as if it were closed.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, s.width() * 0.08, s.width() * 0.08);
    QPainterPath flap;
    flap.moveTo(r.topLeft() + QPointF(s.width() * 0.06, s.height() * 0.06));
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.55);
    flap.lineTo(r.topRight() + QPointF(-s.width() * 0.06, s.height() * 0.06));
    p.drawPath(flap);
}

void lock(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    const QRectF body(s.left() + s.width() * 0.12, s.top() + s.height() * 0.44, s.width() * 0.76, s.height() * 0.54);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, s.width() * 0.1, s.width() * 0.1);
    // The body is a fill without outline, the shackle an outline without fill, so pen and brush
    // swap roles here.
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(s.left() + s.width() * 0.26, s.top() + s.height() * 0.04, s.width() * 0.48, s.height() * 0.7);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
    // this is the top half of the ellipse.
    p.drawArc(shackle, 0, 180 * 16);
    // The arc ends at 0.39 of the square's height and the body starts at 0.44; the two legs bridge
    // that gap.
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
}

void number(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    p.setPen(stroke(color, s));
    const auto at = [&](qreal x, qreal y) { return QPointF(s.left() + s.width() * x, s.top() + s.height() * y); };
    // Both uprights drift left by 0.1 on their way down, and the lower bar sits 0.04 further left
    // than the upper one to follow the slant.
    p.drawLine(at(0.38, 0.08), at(0.28, 0.92));
    p.drawLine(at(0.72, 0.08), at(0.62, 0.92));
    p.drawLine(at(0.1, 0.34), at(0.92, 0.34));
    p.drawLine(at(0.06, 0.66), at(0.88, 0.66));
}

void ticket(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    const QRectF r(s.left(), s.top() + s.height() * 0.2, s.width(), s.height() * 0.6);
    QPainterPath path;
    path.addRoundedRect(r, s.width() * 0.08, s.width() * 0.08);
    QPainterPath notches;
    const qreal n = s.width() * 0.13;
    // The circles are centred on the side edges, so only their inner halves cut into the body.
    // Subtracting them lets the background show through instead of painting over it.
    notches.addEllipse(QPointF(r.left(), r.center().y()), n, n);
    notches.addEllipse(QPointF(r.right(), r.center().y()), n, n);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path.subtracted(notches));
}

void eye(QPainter& p, const QRectF& box, const QColor& color, bool slashed) {
    const QRectF s = square(box);
    QPainterPath outline;
    outline.moveTo(s.left(), s.center().y());
    // A quadratic curve rises only half way to its control point. That point is 0.6 of the height
    // above the centre, so the lid peaks at 0.3; the lower lid mirrors it.
    outline.quadTo(s.center().x(), s.top() - s.height() * 0.1, s.right(), s.center().y());
    outline.quadTo(s.center().x(), s.bottom() + s.height() * 0.1, s.left(), s.center().y());
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(s.center(), s.width() * 0.17, s.width() * 0.17);
    if (slashed) {
        // The pupil was filled with the pen switched off, so the slash has to set it again.
        p.setPen(stroke(color, s));
        p.drawLine(QPointF(s.left() + s.width() * 0.1, s.top() + s.height() * 0.05),
                   QPointF(s.right() - s.width() * 0.1, s.bottom() - s.height() * 0.05));
    }
}

void key(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    const qreal ring = s.width() * 0.2;
    const QPointF c(s.left() + s.width() * 0.3, s.top() + s.height() * 0.3);
    p.drawEllipse(c, ring, ring);
    const QPointF end(s.right() - s.width() * 0.06, s.bottom() - s.height() * 0.06);
    // An offset of 0.7 of the radius in both directions lands about on the ring (0.7 × √2 ≈ 0.99),
    // so the shaft starts at its edge and not inside it.
    p.drawLine(c + QPointF(ring * 0.7, ring * 0.7), end);
    // The shaft runs at 45 degrees, so stepping back equally in x and y stays on it, and each
    // tooth leaves it at a right angle, up and to the right.
    p.drawLine(end + QPointF(-s.width() * 0.18, -s.height() * 0.18),
               end + QPointF(-s.width() * 0.18 + s.width() * 0.14, -s.height() * 0.18 - s.height() * 0.14));
    p.drawLine(end + QPointF(-s.width() * 0.06, -s.height() * 0.06),
               end + QPointF(s.width() * 0.06, -s.height() * 0.18));
}

void personCirclePlus(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    SymbolIcon::paint(p, QStringLiteral("person.crop.circle"),
                      QRectF(s.left(), s.top(), s.width() * 0.86, s.height() * 0.86), color);
    const QPointF c(s.right() - s.width() * 0.14, s.bottom() - s.height() * 0.14);
    // Set after the nested paint, which is handed the same painter.
    p.setPen(stroke(color, s));
    p.drawLine(c - QPointF(s.width() * 0.13, 0), c + QPointF(s.width() * 0.13, 0));
    p.drawLine(c - QPointF(0, s.height() * 0.13), c + QPointF(0, s.height() * 0.13));
}

void bell(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box);
    const auto at = [&](qreal x, qreal y) { return QPointF(s.left() + s.width() * x, s.top() + s.height() * y); };
    QPainterPath body;
    body.moveTo(at(0.14, 0.76));
    body.cubicTo(at(0.24, 0.64), at(0.24, 0.56), at(0.24, 0.44));
    body.cubicTo(at(0.24, 0.24), at(0.36, 0.12), at(0.5, 0.12));
    body.cubicTo(at(0.64, 0.12), at(0.76, 0.24), at(0.76, 0.44));
    body.cubicTo(at(0.76, 0.56), at(0.76, 0.64), at(0.86, 0.76));
    // Closing the path draws the straight rim from the right foot back to the left one.
    body.closeSubpath();
    p.setPen(stroke(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);
    p.drawLine(at(0.5, 0.04), at(0.5, 0.12));
    p.drawArc(QRectF(at(0.38, 0.76), at(0.62, 0.96)), 180 * 16, 180 * 16);
}

void chevron(QPainter& p, const QRectF& box, const QColor& color, bool right) {
    // Keeps a height of 1.8 times the width inside any box: 8 × 12 gives a height of 12 and a
    // width of about 6.7.
    const qreal height = std::min(box.height(), box.width() * 1.8);
    const qreal width = height / 1.8;
    const QRectF r(box.center().x() - width / 2, box.center().y() - height / 2, width, height);
    QPen pen(color, std::max<qreal>(1.5, height * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Half the pen width, so that the stroke stays inside the rectangle.
    const qreal inset = pen.widthF() / 2;
    const qreal near = right ? r.left() + inset : r.right() - inset;
    const qreal far = right ? r.right() - inset : r.left() + inset;
    QPainterPath path;
    path.moveTo(near, r.top() + inset);
    path.lineTo(far, r.center().y());
    path.lineTo(near, r.bottom() - inset);
    p.drawPath(path);
}

}  // namespace

void registerAccountSymbols() {
    SymbolIcon::registerSymbol(QStringLiteral("bell"), bell);
    // The chevron and eye functions take a fourth argument, so lambdas bind it to fit the
    // three-argument form that the other symbols are registered with.
    SymbolIcon::registerSymbol(QStringLiteral("chevron.right"),
                               [](QPainter& p, const QRectF& b, const QColor& c) { chevron(p, b, c, true); });
    SymbolIcon::registerSymbol(QStringLiteral("chevron.left"),
                               [](QPainter& p, const QRectF& b, const QColor& c) { chevron(p, b, c, false); });
    SymbolIcon::registerSymbol(QStringLiteral("envelope"), envelope);
    SymbolIcon::registerSymbol(QStringLiteral("lock"), lock);
    SymbolIcon::registerSymbol(QStringLiteral("number"), number);
    SymbolIcon::registerSymbol(QStringLiteral("ticket"), ticket);
    SymbolIcon::registerSymbol(QStringLiteral("eye"),
                               [](QPainter& p, const QRectF& b, const QColor& c) { eye(p, b, c, false); });
    SymbolIcon::registerSymbol(QStringLiteral("eye.slash"),
                               [](QPainter& p, const QRectF& b, const QColor& c) { eye(p, b, c, true); });
    SymbolIcon::registerSymbol(QStringLiteral("key"), key);
    SymbolIcon::registerSymbol(QStringLiteral("person.crop.circle.badge.plus"), personCirclePlus);
}

}  // namespace tessiv
