/*
 * Draws the symbols with QPainter and enters each in a table under its name. addSymbolDrawings at
 * the end fills the caller's hash with functions that take a painter, a box and a colour. Apart
 * from account::chevron, which keeps a narrower shape, the drawings work in the largest square
 * centred in the box and place their points as fractions of it, less a small fixed margin. They
 * set the pen and brush they need and leave them changed, so a drawing that builds on another must
 * set its own again afterwards. None of them turns on antialiasing; that is left to the caller.
 */
#include "ui/widgets/SymbolDrawings.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace tessiv {
namespace {

// A box of 20 by 14 gives a square of 14 with 3 units spare on the left and right, so a symbol is
// never stretched.
QRectF squareIn(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

// The square one unit in from each edge.
QRectF insetSquare(const QRectF& box) { return squareIn(box).adjusted(1, 1, -1, -1); }

// The round cap matters beyond looks: drawPoint with this pen leaves a round dot as wide as the
// line, which some drawings use for bullets and marks.
QPen roundPen(const QColor& color, qreal width) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A line that grows with the symbol's box, never thinner than 1.2.
QPen boxPen(const QColor& color, const QRectF& r, qreal weight = 0.09) {
    // At the usual weight the floor takes over below a width of about 13.3; a width of 20 gives a
    // line of 1.8.
    return roundPen(color, std::max<qreal>(1.2, r.width() * weight));
}

// The window's sidebar and header.
namespace workspace {

// Two cells and the gap fill the square exactly: a width of 20 gives a gap of 3.2 and cells of
// 8.4. Change the gap and the cells follow.
void squareGrid(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal gap = r.width() * 0.16;
    const qreal cell = (r.width() - gap) / 2;
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            p.drawRoundedRect(QRectF(r.left() + column * (cell + gap), r.top() + row * (cell + gap), cell, cell),
                              cell * 0.25, cell * 0.25);
        }
    }
}

// The body takes the lower 70 per cent and the handle starts and ends on its top edge. The
// handle's control points lie above the square, but a cubic with both at one height rises only
// three quarters of the way to them, so its top stays about 4 per cent below the square's top.
void bag(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1.5, 1, -1.5, -1);
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    const QRectF body(r.left(), r.top() + r.height() * 0.3, r.width(), r.height() * 0.7);
    p.drawRoundedRect(body, r.width() * 0.12, r.width() * 0.12);
    QPainterPath handle;
    handle.moveTo(r.left() + r.width() * 0.3, body.top());
    handle.cubicTo(r.left() + r.width() * 0.3, r.top() - r.height() * 0.05, r.right() - r.width() * 0.3,
                   r.top() - r.height() * 0.05, r.right() - r.width() * 0.3, body.top());
    p.drawPath(handle);
}

// Serves both the outlined and the filled symbol. Head and shoulders are separate shapes that do
// not touch: the head ends near 40 per cent of the height, while the shoulder curve, pulled
// towards 50, peaks near 62.
void person(QPainter& p, const QRectF& box, const QColor& color, bool filled) {
    const QRectF r = squareIn(box).adjusted(1.5, 1, -1.5, -1);
    p.setPen(filled ? QPen(Qt::NoPen) : boxPen(color, r));
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    const qreal head = r.width() * 0.4;
    p.drawEllipse(QRectF(r.center().x() - head / 2, r.top(), head, head));
    QPainterPath shoulders;
    shoulders.moveTo(r.left() + r.width() * 0.06, r.bottom());
    shoulders.cubicTo(r.left() + r.width() * 0.06, r.top() + r.height() * 0.5, r.right() - r.width() * 0.06,
                      r.top() + r.height() * 0.5, r.right() - r.width() * 0.06, r.bottom());
    // Closed only for the fill. The outline stays open, so no line runs across the bottom.
    if (filled) shoulders.closeSubpath();
    p.drawPath(shoulders);
}

// The person gets a box 72 per cent as wide and full height, which squareIn turns into a smaller
// square, centred vertically at the left. The plus spans 73 to 99 per cent of the width, to the
// right of it.
void personBadgePlus(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box);
    person(p, QRectF(r.left(), r.top(), r.width() * 0.72, r.height()), color, false);
    // Set again from the whole square, since person left a pen sized for its smaller one.
    p.setPen(boxPen(color, r));
    const QPointF c(r.right() - r.width() * 0.14, r.top() + r.height() * 0.36);
    const qreal arm = r.width() * 0.13;
    p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
}

void listBulletRectangle(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1, 2, -1, -2);
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, r.width() * 0.12, r.width() * 0.12);
    // The rows stand at 27, 50 and 73 per cent of the height, evenly around the middle. Each
    // bullet is a single point, visible as a dot through the pen's round cap.
    for (int i = 0; i < 3; ++i) {
        const qreal y = r.top() + r.height() * (0.27 + 0.23 * i);
        p.drawPoint(QPointF(r.left() + r.width() * 0.22, y));
        p.drawLine(QPointF(r.left() + r.width() * 0.38, y), QPointF(r.right() - r.width() * 0.18, y));
    }
}

// The bars start 12 per cent above the base line so that their round ends do not run into it. The
// heights are measured from the base line, so the 0.45 bar is 0.33 long.
void chartBar(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(boxPen(color, r));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    const qreal heights[3] = {0.45, 0.8, 0.6};
    for (int i = 0; i < 3; ++i) {
        const qreal x = r.left() + r.width() * (0.2 + 0.3 * i);
        p.drawLine(QPointF(x, r.bottom() - r.height() * 0.12), QPointF(x, r.bottom() - r.height() * heights[i]));
    }
}

// The second bubble is shifted by 34 per cent across and 40 down, which brings its right side to
// the square's edge. Nothing is filled, so both outlines show where the two overlap.
void bubbles(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1, 1.5, -1, -1.5);
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * 0.66, r.height() * 0.56), r.width() * 0.16,
                      r.width() * 0.16);
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.34, r.top() + r.height() * 0.4, r.width() * 0.66,
                             r.height() * 0.56),
                      r.width() * 0.16, r.width() * 0.16);
}

// The rim is a circle of radius 0.3 whose line is 0.1 wide, so it reaches out to 0.35. The teeth
// start at 0.32, inside that line, and so join it without a gap.
void gearshape(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1, 1, -1, -1);
    const QPointF c = r.center();
    p.setPen(boxPen(color, r, 0.1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r.width() * 0.3, r.width() * 0.3);
    p.drawEllipse(c, r.width() * 0.11, r.width() * 0.11);
    for (int i = 0; i < 8; ++i) {
        // Each tooth is drawn pointing up and turned about the centre. Without the save and
        // restore the turns and shifts would add up from one tooth to the next.
        p.save();
        p.translate(c);
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -r.width() * 0.32), QPointF(0, -r.width() * 0.47));
        p.restore();
    }
}

// A circle, an ellipse 44 per cent as wide for the meridians, and the equator. The line is a
// little thinner than the usual weight because more of them meet here.
void globe(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(boxPen(color, r, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(r.center().x() - r.width() * 0.22, r.top(), r.width() * 0.44, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

// Used for the right chevron only; the left one comes from account::chevron, which has its own
// proportions, so a change here does not carry over.
void chevronRight(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box);
    p.setPen(boxPen(color, r, 0.16));
    QPainterPath chevron;
    chevron.moveTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.15);
    chevron.lineTo(r.left() + r.width() * 0.68, r.center().y());
    chevron.lineTo(r.left() + r.width() * 0.35, r.bottom() - r.height() * 0.15);
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
}

// The dome is a cubic between the two sides at 42 per cent of the height. With its control points
// at 5 per cent it peaks near 14. Closing the path draws the rim's lower edge, and the short line
// beneath stands apart from it as the clapper.
void bell(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1.5, 1, -1.5, -1);
    p.setPen(boxPen(color, r));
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

}  // namespace workspace

// The account page and its sheets.
namespace account {

// The body is the middle 64 per cent of the square's height. The flap starts slightly in from the
// upper corners, because the body's corners are rounded there, and its tip comes just past the
// body's middle.
void envelope(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    const QRectF r(s.left(), s.top() + s.height() * 0.18, s.width(), s.height() * 0.64);
    p.setPen(boxPen(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, s.width() * 0.08, s.width() * 0.08);
    QPainterPath flap;
    flap.moveTo(r.topLeft() + QPointF(s.width() * 0.06, s.height() * 0.06));
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.55);
    flap.lineTo(r.topRight() + QPointF(-s.width() * 0.06, s.height() * 0.06));
    p.drawPath(flap);
}

// The body is filled and the shackle stroked, so the pen and brush are swapped between the two.
void lock(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    const QRectF body(s.left() + s.width() * 0.12, s.top() + s.height() * 0.44, s.width() * 0.76, s.height() * 0.54);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, s.width() * 0.1, s.width() * 0.1);
    p.setPen(boxPen(color, s));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(s.left() + s.width() * 0.26, s.top() + s.height() * 0.04, s.width() * 0.48, s.height() * 0.7);
    // Arc angles count in sixteenths of a degree, anticlockwise from three o'clock, so this is the
    // upper half. It ends at 39 per cent of the height; the two lines below carry it down to the
    // body's top at 44.
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
}

// Both uprights lean by the same 10 per cent and both bars have the same length, the lower one
// shifted 4 per cent left to follow the lean.
void number(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    p.setPen(boxPen(color, s));
    const auto at = [&](qreal x, qreal y) { return QPointF(s.left() + s.width() * x, s.top() + s.height() * y); };
    p.drawLine(at(0.38, 0.08), at(0.28, 0.92));
    p.drawLine(at(0.72, 0.08), at(0.62, 0.92));
    p.drawLine(at(0.1, 0.34), at(0.92, 0.34));
    p.drawLine(at(0.06, 0.66), at(0.88, 0.66));
}

// The notch circles are centred on the left and right edges, so half of each lies outside and
// subtracting them takes a half-round bite from each side. They are cut out rather than painted
// over, so whatever lies behind shows through.
void ticket(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    const QRectF r(s.left(), s.top() + s.height() * 0.2, s.width(), s.height() * 0.6);
    QPainterPath path;
    path.addRoundedRect(r, s.width() * 0.08, s.width() * 0.08);
    QPainterPath notches;
    const qreal n = s.width() * 0.13;
    notches.addEllipse(QPointF(r.left(), r.center().y()), n, n);
    notches.addEllipse(QPointF(r.right(), r.center().y()), n, n);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path.subtracted(notches));
}

// A quadratic curve reaches half way to its control point. With the controls 10 per cent outside
// the square, the lids peak at 20 and 80 per cent of the height, well inside it.
void eye(QPainter& p, const QRectF& box, const QColor& color, bool slashed) {
    const QRectF s = insetSquare(box);
    QPainterPath outline;
    outline.moveTo(s.left(), s.center().y());
    outline.quadTo(s.center().x(), s.top() - s.height() * 0.1, s.right(), s.center().y());
    outline.quadTo(s.center().x(), s.bottom() + s.height() * 0.1, s.left(), s.center().y());
    p.setPen(boxPen(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(s.center(), s.width() * 0.17, s.width() * 0.17);
    if (slashed) {
        // The pupil was drawn without a pen, so the stroke has to be set again or the slash would
        // not show.
        p.setPen(boxPen(color, s));
        p.drawLine(QPointF(s.left() + s.width() * 0.1, s.top() + s.height() * 0.05),
                   QPointF(s.right() - s.width() * 0.1, s.bottom() - s.height() * 0.05));
    }
}

// The ring sits at the upper left and the shaft runs at 45 degrees to the lower right. The factor
// 0.7 is close to the cosine of 45 degrees, so the shaft starts on the ring's line and not at its
// centre.
void key(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    p.setPen(boxPen(color, s));
    p.setBrush(Qt::NoBrush);
    const qreal ring = s.width() * 0.2;
    const QPointF c(s.left() + s.width() * 0.3, s.top() + s.height() * 0.3);
    p.drawEllipse(c, ring, ring);
    const QPointF end(s.right() - s.width() * 0.06, s.bottom() - s.height() * 0.06);
    p.drawLine(c + QPointF(ring * 0.7, ring * 0.7), end);
    // Two teeth set off at right angles to the shaft: one from 76 per cent along both axes to 90
    // across and 62 down, the shorter one from 88 to 100 across and 76 down.
    p.drawLine(end + QPointF(-s.width() * 0.18, -s.height() * 0.18),
               end + QPointF(-s.width() * 0.18 + s.width() * 0.14, -s.height() * 0.18 - s.height() * 0.14));
    p.drawLine(end + QPointF(-s.width() * 0.06, -s.height() * 0.06),
               end + QPointF(s.width() * 0.06, -s.height() * 0.18));
}

void personCirclePlus(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    // Draws the person through the symbol table's own entry point, so it relies on SymbolIcon
    // knowing this name, which addSymbolDrawings does not add.
    SymbolIcon::paint(p, QStringLiteral("person.crop.circle"),
                      QRectF(s.left(), s.top(), s.width() * 0.86, s.height() * 0.86), color);
    const QPointF c(s.right() - s.width() * 0.14, s.bottom() - s.height() * 0.14);
    // Set after the call above, so that the plus does not depend on the pen that call leaves.
    p.setPen(boxPen(color, s));
    p.drawLine(c - QPointF(s.width() * 0.13, 0), c + QPointF(s.width() * 0.13, 0));
    p.drawLine(c - QPointF(0, s.height() * 0.13), c + QPointF(0, s.height() * 0.13));
}

// Keeps the shape 1.8 times as high as wide, whichever side of the box limits it. A box of 10 by
// 30 gives a height of 18 and a width of 10; one of 20 by 9 gives 9 and 5.
void chevron(QPainter& p, const QRectF& box, const QColor& color, bool right) {
    const qreal height = std::min(box.height(), box.width() * 1.8);
    const qreal width = height / 1.8;
    const QRectF r(box.center().x() - width / 2, box.center().y() - height / 2, width, height);
    QPen pen(color, std::max<qreal>(1.5, height * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Half the pen on each side keeps the whole stroke, round ends included, inside the shape.
    // Swapping near and far mirrors it.
    const qreal inset = pen.widthF() / 2;
    const qreal near = right ? r.left() + inset : r.right() - inset;
    const qreal far = right ? r.right() - inset : r.left() + inset;
    QPainterPath path;
    path.moveTo(near, r.top() + inset);
    path.lineTo(far, r.center().y());
    path.lineTo(near, r.bottom() - inset);
    p.drawPath(path);
}

}  // namespace account

// The home page and the node list.
namespace home {

// The arc starts at 120 degrees and runs 300 anticlockwise, ending at 60, which leaves 60 degrees
// open around the top. Its rectangle is drawn in by half the pen so that the stroke stays inside
// the square.
void power(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(2, 2, -2, -2);
    const qreal w = r.width() * 0.11;
    p.setPen(roundPen(color, w));
    p.setBrush(Qt::NoBrush);
    // An open circle with the gap at the top, and the bar through the gap.
    p.drawArc(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), 120 * 16, 300 * 16);
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.center().y()));
}

void xmark(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(box.width() * 0.22, box.width() * 0.22, -box.width() * 0.22,
                                         -box.width() * 0.22);
    p.setPen(roundPen(color, box.width() * 0.1));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

// The fixed insets make the list wider than high: a box of 20 leaves 14 by 10, with rows at 0, 5
// and 10. The bullets are centred one radius in, so their left edge lines up with the area's.
void listBullet(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(3, 5, -3, -5);
    const qreal w = box.width() * 0.08;
    for (int row = 0; row < 3; ++row) {
        const qreal y = r.top() + r.height() * row / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(r.left() + w, y), w, w);
        p.setPen(roundPen(color, w));
        p.drawLine(QPointF(r.left() + r.width() * 0.3, y), QPointF(r.right(), y));
    }
}

// The discs come after the dotted triangle so that they cover its corners, where the dots would
// otherwise end unevenly.
void connectedPoints(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(2, 2, -2, -2);
    const QPointF a(r.center().x(), r.top() + 1.5);
    const QPointF b(r.left() + 1.5, r.bottom() - 1.5);
    const QPointF c(r.right() - 1.5, r.bottom() - 1.5);
    QPen dotted = roundPen(color, r.width() * 0.08);
    dotted.setStyle(Qt::DotLine);
    p.setPen(dotted);
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF{a, b, c});
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const QPointF& point : {a, b, c}) p.drawEllipse(point, r.width() * 0.15, r.width() * 0.15);
}

// Drawn in by half the pen, so the stroke's outer edge meets the inset square: a box of 22 gives a
// square of 20, a pen of 2 and an ellipse 18 across.
void circle(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.1;
    p.setPen(QPen(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
}

// Adds a disc to the plain circle. In a box of 22 the disc's radius is 5.72 and the ring's inner
// edge is at 8, so a clear band stays between them. A larger factor narrows that band.
void largeCircleFillCircle(QPainter& p, const QRectF& box, const QColor& color) {
    circle(p, box, color);
    const QRectF r = squareIn(box);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r.center(), r.width() * 0.26, r.width() * 0.26);
}

}  // namespace home

// The node list.
namespace nodes {

// The shaft ends at the very point where the two sides of the head meet, 14 per cent in from the
// right edge, so tip and shaft form one joint.
void arrowRight(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box);
    p.setPen(roundPen(color, r.width() * 0.13));
    p.setBrush(Qt::NoBrush);
    const qreal y = r.center().y();
    p.drawLine(QPointF(r.left() + r.width() * 0.14, y), QPointF(r.right() - r.width() * 0.14, y));
    QPainterPath head;
    head.moveTo(r.left() + r.width() * 0.56, r.top() + r.height() * 0.22);
    head.lineTo(r.right() - r.width() * 0.14, y);
    head.lineTo(r.left() + r.width() * 0.56, r.bottom() - r.height() * 0.22);
    p.drawPath(head);
}

void magnifyingGlass(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box);
    const qreal w = r.width() * 0.12;
    p.setPen(roundPen(color, w));
    p.setBrush(Qt::NoBrush);
    const QRectF lens(r.left() + w, r.top() + w, r.width() * 0.6, r.height() * 0.6);
    p.drawEllipse(lens);
    // The lens's radius times the cosine of 45 degrees, so the handle starts on the rim: a box of
    // 20 has a lens of radius 6 and a step of 4.24 along both axes.
    const qreal d = lens.width() / 2 * std::numbers::sqrt2 / 2;
    p.drawLine(lens.center() + QPointF(d, d), QPointF(r.right() - w, r.bottom() - w));
}

// The cross is white whatever colour is asked for; the colour fills the disc only. The insets of
// 31 per cent leave the cross 38 per cent of the disc's width.
void xmarkCircleFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r);
    const QRectF cross = r.adjusted(r.width() * 0.31, r.height() * 0.31, -r.width() * 0.31, -r.height() * 0.31);
    p.setPen(roundPen(Qt::white, r.width() * 0.1));
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

// The arc starts at -40 degrees and runs 260, to 220, so 100 degrees stay open at the bottom.
void speedometer(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.1;
    p.setPen(roundPen(color, w));
    p.setBrush(Qt::NoBrush);
    // A dial open at the bottom, and its needle.
    p.drawArc(r.adjusted(w / 2, w / 2, -w / 2, -w / 2), -40 * 16, 260 * 16);
    const QPointF c = r.center();
    const qreal angle = 50 * std::numbers::pi / 180;
    // The needle points up and to the right at 50 degrees. The sine is negated because y grows
    // downwards on the painter.
    p.drawLine(c, c + QPointF(std::cos(angle) * r.width() * 0.32, -std::sin(angle) * r.width() * 0.32));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, w * 0.9, w * 0.9);
}

// The ring gives up 18 per cent at the right and the bottom to make room for the badge. The disc
// is 42 per cent wide and still overlaps the ring, so it has to be drawn after it to lie on top.
void personBadgeExclamation(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.08;
    p.setPen(roundPen(color, w));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = r.adjusted(w / 2, w / 2, -r.width() * 0.18, -r.height() * 0.18);
    p.drawEllipse(ring);
    const QPointF c = ring.center();
    p.drawEllipse(QPointF(c.x(), c.y() - ring.height() * 0.12), ring.width() * 0.16, ring.width() * 0.16);
    p.drawArc(QRectF(c.x() - ring.width() * 0.3, c.y() + ring.height() * 0.12, ring.width() * 0.6, ring.height() * 0.4),
              20 * 16, 140 * 16);
    // The badge: a filled disc with an exclamation mark, bottom right.
    const qreal badge = r.width() * 0.42;
    const QRectF disc(r.right() - badge, r.bottom() - badge, badge, badge);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(disc);
    // White on the filled disc, whatever the colour. The same pen draws the bar and, through its
    // round cap, the dot below it.
    p.setPen(roundPen(Qt::white, badge * 0.14));
    p.drawLine(QPointF(disc.center().x(), disc.top() + badge * 0.24), QPointF(disc.center().x(), disc.top() + badge * 0.56));
    p.drawPoint(QPointF(disc.center().x(), disc.top() + badge * 0.76));
}

}  // namespace nodes

// The support page, its sheets and the chat artwork.
namespace support {

// Turns fractions of the square into a point: in a square of 20 at the origin, 0.5 and 0.25 give
// (10, 5). Two such points make a rectangle by its corners, so the second pair is not a size.
QPointF at(const QRectF& s, qreal x, qreal y) { return {s.left() + s.width() * x, s.top() + s.height() * y}; }

// The band is the upper half of a circle that ends at 46 per cent of the height, just inside the
// ear pieces, which start at 44. The microphone's curve leaves from the bottom of the right one.
void headset(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    p.setPen(boxPen(color, s));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(at(s, 0.12, 0.08), at(s, 0.88, 0.84)), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(at(s, 0.06, 0.44), at(s, 0.3, 0.78)), s.width() * 0.06, s.width() * 0.06);
    p.drawRoundedRect(QRectF(at(s, 0.7, 0.44), at(s, 0.94, 0.78)), s.width() * 0.06, s.width() * 0.06);
    p.setPen(boxPen(color, s));
    p.setBrush(Qt::NoBrush);
    QPainterPath mic;
    mic.moveTo(at(s, 0.82, 0.78));
    mic.quadTo(at(s, 0.8, 0.94), at(s, 0.56, 0.94));
    p.drawPath(mic);
}

// A speech bubble filling `r`, its tail at the lower left or right.
QPainterPath bubble(const QRectF& r, bool tailLeft) {
    QPainterPath path;
    // The body takes the upper 80 per cent of the rectangle; the rest is the tail's.
    const QRectF body(r.left(), r.top(), r.width(), r.height() * 0.8);
    path.addRoundedRect(body, r.width() * 0.28, r.height() * 0.32);
    QPainterPath tail;
    const qreal x = tailLeft ? r.left() + r.width() * 0.22 : r.right() - r.width() * 0.22;
    const qreal dx = tailLeft ? -r.width() * 0.14 : r.width() * 0.14;
    // The tail starts 2 units inside the body so that the two overlap and unite into one outline.
    // In a rectangle 100 wide with the tail at the left, its base runs from 12 to 36 and its tip
    // is at 8.
    tail.moveTo(x - r.width() * 0.1, body.bottom() - 2);
    tail.lineTo(x + dx, r.bottom());
    tail.lineTo(x + r.width() * 0.14, body.bottom() - 2);
    tail.closeSubpath();
    return path.united(tail);
}

void bubbleLeftFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(bubble(QRectF(at(s, 0.04, 0.14), at(s, 0.96, 0.9)), true));
}

// Both bubbles have the same colour, so they would run into one blot where they overlap. The gap
// is the front bubble's body grown by about 4 per cent at the top and right; taking it out of the
// back bubble leaves a clear edge between them.
void bubblesFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = insetSquare(box);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPainterPath back = bubble(QRectF(at(s, 0.34, 0.08), at(s, 0.98, 0.62)), false);
    const QPainterPath front = bubble(QRectF(at(s, 0.02, 0.32), at(s, 0.7, 0.92)), true);
    QPainterPath gap;
    gap.addRoundedRect(QRectF(at(s, 0.0, 0.28), at(s, 0.74, 0.8)), s.width() * 0.22, s.width() * 0.2);
    p.drawPath(back.subtracted(gap));
    p.drawPath(front);
}

}  // namespace support

// The update sheet.
namespace update {

// The dot is a separate ellipse, made slightly wider than the bar so that it holds its own: in a
// box of 20 the bar is 2.8 wide and the dot 4.2.
void exclamationmark(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box);
    const qreal x = r.center().x();
    p.setPen(roundPen(color, r.width() * 0.14));
    p.drawLine(QPointF(x, r.top() + r.height() * 0.14), QPointF(x, r.top() + r.height() * 0.62));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal dot = r.width() * 0.16;
    p.drawEllipse(QPointF(x, r.top() + r.height() * 0.84), dot / 2 + 0.5, dot / 2 + 0.5);
}

// The shaft stops at 66 per cent of the height, just short of the head's tip at 68, so its round
// end stays hidden in the joint. The line below stands at 88.
void arrowDownToLine(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = squareIn(box);
    p.setPen(roundPen(color, r.width() * 0.11));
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

}  // namespace update

// The store, the checkout and the orders page.
namespace store {

// A stroked circle with a mark drawn inside it by `inner`.
void circleWith(QPainter& p, const QRectF& box, const QColor& color, const std::function<void(const QRectF&)>& inner) {
    // The inner mark is laid out in this inset square, not in the box.
    const QRectF r = insetSquare(box);
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    // Runs last, with the circle's pen still set and no brush, so a mark can stroke at once and is
    // free to change both afterwards.
    inner(r);
}

// The stem uses the pen that circleWith set. The dot is filled instead, so the pen is taken away
// first, or it would grow by half a line all round.
void infoCircle(QPainter& p, const QRectF& box, const QColor& color) {
    circleWith(p, box, color, [&](const QRectF& r) {
        const qreal x = r.center().x();
        p.drawLine(QPointF(x, r.top() + r.height() * 0.45), QPointF(x, r.top() + r.height() * 0.74));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(x, r.top() + r.height() * 0.3), r.width() * 0.06, r.width() * 0.06);
    });
}

void questionCircle(QPainter& p, const QRectF& box, const QColor& color) {
    circleWith(p, box, color, [&](const QRectF& r) {
        QPainterPath hook;
        hook.moveTo(r.left() + r.width() * 0.36, r.top() + r.height() * 0.38);
        hook.cubicTo(r.left() + r.width() * 0.36, r.top() + r.height() * 0.2, r.left() + r.width() * 0.68,
                     r.top() + r.height() * 0.2, r.left() + r.width() * 0.64, r.top() + r.height() * 0.4);
        // Goes on from the point where the first curve ended, at 64 per cent across and 40 down,
        // and comes down on the centre line above the dot. Move one end and the other has to
        // follow.
        hook.cubicTo(r.left() + r.width() * 0.62, r.top() + r.height() * 0.5, r.center().x(),
                     r.top() + r.height() * 0.5, r.center().x(), r.top() + r.height() * 0.62);
        p.drawPath(hook);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.76), r.width() * 0.06, r.width() * 0.06);
    });
}

// The cross keeps 36 per cent of the circle's width and takes the circle's own pen, unlike the
// filled form in nodes, which sets a white one.
void xmarkCircle(QPainter& p, const QRectF& box, const QColor& color) {
    circleWith(p, box, color, [&](const QRectF& r) {
        const QRectF x = r.adjusted(r.width() * 0.32, r.height() * 0.32, -r.width() * 0.32, -r.height() * 0.32);
        p.drawLine(x.topLeft(), x.bottomRight());
        p.drawLine(x.topRight(), x.bottomLeft());
    });
}

// Two upright arrows side by side, the left one up and the right one down.
void arrowDownUp(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = insetSquare(box);
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    // The same step across and down sets the arrowheads at 45 degrees. The heads sit at opposite
    // ends of the two shafts, so they do not crowd each other in the middle.
    const qreal a = r.width() * 0.18;
    const qreal x1 = r.left() + r.width() * 0.3, x2 = r.left() + r.width() * 0.7;
    p.drawLine(QPointF(x1, r.bottom()), QPointF(x1, r.top()));
    p.drawLine(QPointF(x1, r.top()), QPointF(x1 - a, r.top() + a));
    p.drawLine(QPointF(x1, r.top()), QPointF(x1 + a, r.top() + a));
    p.drawLine(QPointF(x2, r.top()), QPointF(x2, r.bottom()));
    p.drawLine(QPointF(x2, r.bottom()), QPointF(x2 - a, r.bottom() - a));
    p.drawLine(QPointF(x2, r.bottom()), QPointF(x2 + a, r.bottom() - a));
}

void receipt(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = insetSquare(box);
    p.setPen(boxPen(color, r));
    p.setBrush(Qt::NoBrush);
    const QRectF sheet = r.adjusted(r.width() * 0.16, 0, -r.width() * 0.16, 0);
    QPainterPath path;
    path.moveTo(sheet.topLeft());
    path.lineTo(sheet.topRight());
    path.lineTo(sheet.bottomRight());
    const int teeth = 3;
    // Walks the torn lower edge from right to left in six steps. Odd steps go up by 8 per cent of
    // the height and even ones back to the bottom, so the sixth lands on the lower left corner and
    // closing the path draws the left side.
    for (int i = 1; i <= teeth * 2; ++i) {
        const qreal x = sheet.right() - sheet.width() * i / (teeth * 2.0);
        path.lineTo(x, i % 2 ? sheet.bottom() - r.height() * 0.08 : sheet.bottom());
    }
    path.closeSubpath();
    p.drawPath(path);
    // The two lines of print keep a quarter of the sheet's width free on each side and stay above
    // the teeth, which begin at 92 per cent.
    for (qreal y : {0.3, 0.5}) {
        p.drawLine(QPointF(sheet.left() + sheet.width() * 0.25, sheet.top() + sheet.height() * y),
                   QPointF(sheet.right() - sheet.width() * 0.25, sheet.top() + sheet.height() * y));
    }
}

}  // namespace store

}  // namespace

// Entries are keyed by the exact name, so a caller must ask for it letter by letter. Inserting a
// name the table already holds replaces its drawing.
void addSymbolDrawings(QHash<QString, SymbolIcon::Drawing>& table) {
    const auto add = [&table](const char* name, SymbolIcon::Drawing drawing) {
        table.insert(QString::fromLatin1(name), std::move(drawing));
    };
    // Binds the extra argument to give the three-argument form the table takes. The flag is
    // captured by value because the drawing stays in the table after this function has returned.
    const auto person = [](bool filled) {
        return [filled](QPainter& p, const QRectF& b, const QColor& c) { workspace::person(p, b, c, filled); };
    };
    add("square.grid.2x2", workspace::squareGrid);
    add("bag", workspace::bag);
    add("person.badge.plus", workspace::personBadgePlus);
    add("list.bullet.rectangle", workspace::listBulletRectangle);
    add("chart.bar.xaxis", workspace::chartBar);
    add("bubble.left.and.bubble.right", workspace::bubbles);
    add("gearshape", workspace::gearshape);
    add("globe", workspace::globe);
    add("person", person(false));
    add("person.fill", person(true));
    add("chevron.right", workspace::chevronRight);
    add("bell", workspace::bell);

    // Drawings that take a flag are wrapped so that one function can serve two names or
    // directions; the eye below does the same with its slash.
    add("chevron.left", [](QPainter& p, const QRectF& b, const QColor& c) { account::chevron(p, b, c, false); });
    add("envelope", account::envelope);
    add("lock", account::lock);
    add("number", account::number);
    add("ticket", account::ticket);
    add("eye", [](QPainter& p, const QRectF& b, const QColor& c) { account::eye(p, b, c, false); });
    add("eye.slash", [](QPainter& p, const QRectF& b, const QColor& c) { account::eye(p, b, c, true); });
    add("key", account::key);
    add("person.crop.circle.badge.plus", account::personCirclePlus);

    add("power", home::power);
    add("xmark", home::xmark);
    add("list.bullet", home::listBullet);
    add("point.3.connected.trianglepath.dotted", home::connectedPoints);
    add("circle", home::circle);
    add("largecircle.fill.circle", home::largeCircleFillCircle);

    add("arrow.right", nodes::arrowRight);
    add("magnifyingglass", nodes::magnifyingGlass);
    add("xmark.circle.fill", nodes::xmarkCircleFill);
    add("speedometer", nodes::speedometer);
    add("person.crop.circle.badge.exclamationmark", nodes::personBadgeExclamation);

    add("headset", support::headset);
    add("bubble.left.fill", support::bubbleLeftFill);
    add("bubble.left.and.bubble.right.fill", support::bubblesFill);

    add("exclamationmark", update::exclamationmark);
    add("arrow.down.to.line", update::arrowDownToLine);

    // The outlined circles. xmark.circle is a drawing apart from xmark.circle.fill above, so the
    // two have to be changed separately.
    add("info.circle", store::infoCircle);
    add("questionmark.circle", store::questionCircle);
    add("xmark.circle", store::xmarkCircle);
    add("arrow.down.up", store::arrowDownUp);
    add("receipt", store::receipt);
}

}  // namespace tessiv
