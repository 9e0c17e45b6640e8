/*
 * Draws a set of small icons with QPainter and registers each under a string name with SymbolIcon.
 * A drawing gets a painter, a box and a colour, takes the centred square of the box and places its
 * strokes at fractions of that square, so one drawing serves different sizes. Pen and brush are
 * set by each drawing and left changed on the painter, so a drawing that calls another has to set
 * its own pen again afterwards. The shared helpers give the square and the pen, and registration
 * leaves names that are already taken alone.
 */
#include "app/WorkspaceSymbols.h"

#include "ui/widgets/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace tessiv {
namespace {

// The shorter side decides and the square is centred: a 30 by 20 box at the origin gives a 20 by
// 20 square starting at x = 5.
QRectF square(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

// The stroke grows with the icon but never falls below 1.2: at the default weight a width of 20
// gives 1.8, while a width of 10 would give 0.9 and is raised to 1.2.
QPen line(const QColor& color, const QRectF& r, qreal weight = 0.09) {
    return QPen(color, std::max<qreal>(1.2, r.width() * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Two cells and one gap fill the width exactly: a box 28 wide leaves 25 after the inset, so the
// gap is 4 and each cell 10.5.
void squareGrid(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal gap = r.width() * 0.16;
    const qreal cell = (r.width() - gap) / 2;
    p.setPen(line(color, r));
    p.setBrush(Qt::NoBrush);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            p.drawRoundedRect(QRectF(r.left() + column * (cell + gap), r.top() + row * (cell + gap), cell, cell),
                              cell * 0.25, cell * 0.25);
        }
    }
}

// The body takes the lower 70 percent. The handle's control points lie above the square, but the
// curve itself peaks about 4 percent below its top, so it stays inside.
void bag(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1.5, 1, -1.5, -1);
    p.setPen(line(color, r));
    p.setBrush(Qt::NoBrush);
    const QRectF body(r.left(), r.top() + r.height() * 0.3, r.width(), r.height() * 0.7);
    p.drawRoundedRect(body, r.width() * 0.12, r.width() * 0.12);
    QPainterPath handle;
    handle.moveTo(r.left() + r.width() * 0.3, body.top());
    handle.cubicTo(r.left() + r.width() * 0.3, r.top() - r.height() * 0.05, r.right() - r.width() * 0.3,
                   r.top() - r.height() * 0.05, r.right() - r.width() * 0.3, body.top());
    p.drawPath(handle);
}

// The filled form has a brush and no pen, the outline form the reverse. The outline leaves the
// shoulders open at the bottom; only the filled shape is closed.
void person(QPainter& p, const QRectF& box, const QColor& color, bool filled) {
    const QRectF r = square(box).adjusted(1.5, 1, -1.5, -1);
    p.setPen(filled ? QPen(Qt::NoPen) : line(color, r));
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    const qreal head = r.width() * 0.4;
    p.drawEllipse(QRectF(r.center().x() - head / 2, r.top(), head, head));
    QPainterPath shoulders;
    shoulders.moveTo(r.left() + r.width() * 0.06, r.bottom());
    shoulders.cubicTo(r.left() + r.width() * 0.06, r.top() + r.height() * 0.5, r.right() - r.width() * 0.06,
                      r.top() + r.height() * 0.5, r.right() - r.width() * 0.06, r.bottom());
    if (filled) shoulders.closeSubpath();
    p.drawPath(shoulders);
}

void personBadgePlus(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    person(p, QRectF(r.left(), r.top(), r.width() * 0.72, r.height()), color, false);
    p.setPen(line(color, r));
    const QPointF c(r.right() - r.width() * 0.14, r.top() + r.height() * 0.36);
    const qreal arm = r.width() * 0.13;
    p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
}

void listBulletRectangle(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 2, -1, -2);
    p.setPen(line(color, r));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.width() * 0.12, r.width() * 0.12);
    for (int i = 0; i < 3; ++i) {
        const qreal y = r.top() + r.height() * (0.27 + 0.23 * i);
        // A point drawn with the round-capped pen comes out as a dot as wide as the stroke, which
        // makes the bullet.
        p.drawPoint(QPointF(r.left() + r.width() * 0.22, y));
        p.drawLine(QPointF(r.left() + r.width() * 0.38, y), QPointF(r.right() - r.width() * 0.18, y));
    }
}

void chartBar(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(line(color, r));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    // Bar tops as fractions of the height, measured from the baseline. Each bar starts 12 percent
    // up, so the first one is 0.45 - 0.12 = 0.33 of the height long.
    const qreal heights[3] = {0.45, 0.8, 0.6};
    for (int i = 0; i < 3; ++i) {
        const qreal x = r.left() + r.width() * (0.2 + 0.3 * i);
        p.drawLine(QPointF(x, r.bottom() - r.height() * 0.12), QPointF(x, r.bottom() - r.height() * heights[i]));
    }
}

// Neither bubble is filled, so both outlines stay visible where they overlap, between 0.34 and
// 0.66 of the width.
void bubbles(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1.5, -1, -1.5);
    p.setPen(line(color, r));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.66, r.height() * 0.56), r.width() * 0.16,
                      r.width() * 0.16);
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.34, r.top() + r.height() * 0.4, r.width() * 0.66,
                             r.height() * 0.56),
                      r.width() * 0.16, r.width() * 0.16);
}

void gearshape(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    const QPointF c = r.center();
    p.setPen(line(color, r, 0.1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r.width() * 0.3, r.width() * 0.3);
    p.drawEllipse(c, r.width() * 0.11, r.width() * 0.11);
    for (int i = 0; i < 8; ++i) {
        // Saving and restoring around each tooth keeps the rotations from adding up: tooth 3
        // stands at 135 degrees. Teeth begin at 0.32 of the width, just outside the ring's 0.3
        // radius.
        p.save();
        p.translate(c);
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -r.width() * 0.32), QPointF(0, -r.width() * 0.47));
        p.restore();
    }
}

void globe(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(line(color, r, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(r.center().x() - r.width() * 0.22, r.top(), r.width() * 0.44, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

// The square is not inset here, since the points already keep 15 percent or more away from its
// edges.
void chevronRight(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    p.setPen(line(color, r, 0.16));
    QPainterPath chevron;
    chevron.moveTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.15);
    chevron.lineTo(r.left() + r.width() * 0.68, r.center().y());
    chevron.lineTo(r.left() + r.width() * 0.35, r.bottom() - r.height() * 0.15);
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
}

void bell(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1.5, 1, -1.5, -1);
    p.setPen(line(color, r));
    p.setBrush(Qt::NoBrush);
    QPainterPath shape;
    shape.moveTo(r.left(), r.bottom() - r.height() * 0.2);
    shape.lineTo(r.left() + r.width() * 0.14, r.bottom() - r.height() * 0.36);
    shape.lineTo(r.left() + r.width() * 0.14, r.top() + r.height() * 0.42);
    shape.cubicTo(r.left() + r.width() * 0.14, r.top() + r.height() * 0.05, r.right() - r.width() * 0.14,
                  r.top() + r.height() * 0.05, r.right() - r.width() * 0.14, r.top() + r.height() * 0.42);
    shape.lineTo(r.right() - r.width() * 0.14, r.bottom() - r.height() * 0.36);
    shape.lineTo(r.right(), r.bottom() - r.height() * 0.2);
    shape.closeSubpath();
    p.drawPath(shape);
    p.drawLine(QPointF(r.center().x() - r.width() * 0.1, r.bottom()), QPointF(r.center().x() + r.width() * 0.1, r.bottom()));
}

// The first drawing registered under a name stays, which is why registering again changes nothing.
void add(const char* name, SymbolIcon::Drawing drawing) {
    const QString key = QString::fromLatin1(name);
    if (!SymbolIcon::contains(key)) SymbolIcon::registerSymbol(key, std::move(drawing));
}

}  // namespace

// The strings are the lookup keys, so renaming one here breaks whoever asks for it. The two person
// symbols go through lambdas because a drawing has no parameter for the filled flag.
void registerWorkspaceSymbols() {
    add("square.grid.2x2", squareGrid);
    add("bag", bag);
    add("person.badge.plus", personBadgePlus);
    add("list.bullet.rectangle", listBulletRectangle);
    add("chart.bar.xaxis", chartBar);
    add("bubble.left.and.bubble.right", bubbles);
    add("gearshape", gearshape);
    add("globe", globe);
    add("person", [](QPainter& p, const QRectF& b, const QColor& c) { person(p, b, c, false); });
    add("person.fill", [](QPainter& p, const QRectF& b, const QColor& c) { person(p, b, c, true); });
    add("chevron.right", chevronRight);
    add("bell", bell);
}

}  // namespace tessiv
