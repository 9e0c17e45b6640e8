/*
 * Paints small vector symbols, looked up by a string name, into whatever rectangle and colour the
 * caller gives. The drawing functions work out their geometry as fractions of the box, so a symbol
 * scales with its box instead of being stored as an image. One shared table maps names to
 * drawings; it is built on first use from the entries here, then extended by addSymbolDrawings and
 * later by registerSymbol. Painting copies the entry out under the table's mutex and runs it after
 * unlocking, between a save and a restore of the painter. The drawings rely on that restore, since
 * they leave their own pen, brush and sometimes clip behind.
 */
#include "ui/widgets/SymbolIcon.h"

#include "ui/widgets/SymbolDrawings.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace tessiv {
namespace {

// The largest square that fits the box, sharing its centre. A box 24 wide and 16 high at the
// origin gives side 16 with its left edge at 12 - 8 = 4, so round symbols stay round in an oblong
// box.
QRectF square(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

void clock(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.09;
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // A pen stroke straddles its outline, so the ellipse is pulled in by half the pen width to
    // keep the ring's outer edge on r.
    p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    const QPointF c = r.center();
    // One hand points straight up; the next runs right and slightly down, at roughly four o'clock.
    p.drawLine(c, QPointF(c.x(), r.top() + r.height() * 0.24));
    p.drawLine(c, QPointF(c.x() + r.width() * 0.2, c.y() + r.height() * 0.1));
}

void checkmarkCircleFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r);
    QPainterPath tick;
    tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
    tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    tick.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.34);
    // The tick is white whatever colour is passed, because colour has already gone into the disc
    // beneath it.
    p.setPen(QPen(Qt::white, r.width() * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

// Draws a white bar and dot over a shape the caller has already filled. top and bottom are
// fractions of r's height for the bar's ends, and the dot's centre lies 0.13 below the bar: with
// 0.24 and 0.56 it falls at 0.69. The bar's round cap reaches about 0.615 and the dot starts near
// 0.624 in a square r, so a thicker pen or larger dot would fuse them. The pen and brush are left
// changed.
void exclamationMark(QPainter& p, const QRectF& r, qreal top, qreal bottom) {
    const qreal w = r.width() * 0.11;
    p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
    const qreal x = r.center().x();
    p.drawLine(QPointF(x, r.top() + r.height() * top), QPointF(x, r.top() + r.height() * bottom));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(x, r.top() + r.height() * (bottom + 0.13)), w * 0.6, w * 0.6);
}

void exclamationTriangleFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(0.5, 1, -0.5, -1);
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top());
    triangle.lineTo(r.right(), r.bottom());
    triangle.lineTo(r.left(), r.bottom());
    triangle.closeSubpath();
    // Stroking in the fill colour with round joins is what softens the triangle's corners; half of
    // that stroke lies outside the path.
    p.setPen(QPen(color, r.width() * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(triangle);
    // The mark starts lower than in the circle because the triangle is too narrow near its apex to
    // hold it.
    exclamationMark(p, r, 0.36, 0.66);
}

void exclamationCircleFill(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(r);
    exclamationMark(p, r, 0.24, 0.56);
}

void infinity(QPainter& p, const QRectF& box, const QColor& color) {
    // A lemniscate as wide as the box and about half as high.
    const QPointF c = box.center();
    // The curve is sized from the box's width alone, not from a centred square; only the stroke
    // thickness follows the height. The half width of 0.46 leaves 4% of the box on each side for
    // the stroke.
    const qreal a = box.width() * 0.46;
    QPainterPath path;
    constexpr int kSteps = 96;
    // The bound is inclusive so that the last step, at a full turn, lands back on the first point
    // and closes the loop without closeSubpath.
    for (int i = 0; i <= kSteps; ++i) {
        const qreal t = 2 * std::numbers::pi * i / kSteps;
        // Stays between 1 and 2, so the divisions below cannot fail. At a quarter turn it is 2 and
        // the cosine is 0, which puts the point at the centre, where the two loops cross.
        const qreal d = 1 + std::sin(t) * std::sin(t);
        const QPointF point(c.x() + a * std::cos(t) / d, c.y() + a * 1.1 * std::sin(t) * std::cos(t) / d);
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    p.setPen(QPen(color, box.height() * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The shared outline pen: round caps and joins, so open ends and corners look soft.
QPen line(const QColor& color, qreal width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// An outlined circle holding a tick or an exclamation mark.
void circled(QPainter& p, const QRectF& box, const QColor& color, bool check) {
    const QRectF s = square(box).adjusted(1, 1, -1, -1);
    // The floor keeps the ring visible at small sizes. It takes over when s is narrower than about
    // 13.3, since 13.3 * 0.09 is 1.2.
    p.setPen(line(color, std::max<qreal>(1.2, s.width() * 0.09)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(s);
    // Turns fractions of the square into painter coordinates, so (0, 0) is its top left and (1, 1)
    // its bottom right.
    const auto at = [&](qreal x, qreal y) { return QPointF(s.left() + s.width() * x, s.top() + s.height() * y); };
    if (check) {
        QPainterPath tick;
        tick.moveTo(at(0.28, 0.52));
        tick.lineTo(at(0.44, 0.68));
        tick.lineTo(at(0.72, 0.34));
        p.drawPath(tick);
    } else {
        p.drawLine(at(0.5, 0.24), at(0.5, 0.56));
        // The bar used the ring's pen; the dot is filled instead, and a pen left on would enlarge
        // it by half the stroke width.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(at(0.5, 0.74), s.width() * 0.06, s.width() * 0.06);
    }
}

void checkmark(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF s = square(box).adjusted(box.width() * 0.14, box.width() * 0.14, -box.width() * 0.14,
                                          -box.width() * 0.14);
    // For a box 20 on each side, the insets of 2.8 leave s at 14.4 and the pen at about 2.0; the
    // floor of 1.4 matters only once s is narrower than 10.
    p.setPen(line(color, std::max<qreal>(1.4, s.width() * 0.14)));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(s.left(), s.top() + s.height() * 0.55);
    tick.lineTo(s.left() + s.width() * 0.36, s.bottom() - s.height() * 0.1);
    tick.lineTo(s.right(), s.top() + s.height() * 0.12);
    p.drawPath(tick);
}

void arrowClockwise(QPainter& p, const QRectF& box, const QColor& color) {
    // The margin grows with the box but stops at 3: a box 16 wide gets 1.92, and from 25 upwards
    // it is always 3.
    const qreal inset = std::min<qreal>(3, box.width() * 0.12);
    const QRectF r = square(box).adjusted(inset, inset, -inset, -inset);
    p.setPen(line(color, r.width() * 0.1));
    p.setBrush(Qt::NoBrush);
    p.drawArc(r, 100 * 16, -310 * 16);
    // The head at the arc's end, near the top, pointing clockwise.
    const qreal angle = 100 * std::numbers::pi / 180;
    const QPointF end(r.center().x() + r.width() / 2 * std::cos(angle), r.center().y() - r.height() / 2 * std::sin(angle));
    const qreal head = r.width() * 0.24;
    QPainterPath arrow;
    arrow.moveTo(end + QPointF(-head * 0.1, -head * 0.7));
    arrow.lineTo(end + QPointF(head * 0.8, 0));
    arrow.lineTo(end + QPointF(-head * 0.1, head * 0.7));
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(arrow);
}

// Two arcs chasing each other round a circle, each with its head.
void arrowsCircle(QPainter& p, const QRectF& box, const QColor& color) {
    // The margin gives the arrowheads room, as their bases stick out past the circle by 0.132 of
    // its width. In a box of 24 the circle is 18 wide and the overhang about 2.4, inside the 3
    // left free.
    const QRectF r = square(box).adjusted(3, 3, -3, -3);
    p.setPen(line(color, r.width() * 0.1));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, from three o'clock and counter-clockwise for
    // positive spans. The arcs run from 20 to 160 and from 200 to 340 degrees, so the angles in
    // the loop below must change along with these.
    p.drawArc(r, 20 * 16, 140 * 16);
    p.drawArc(r, 200 * 16, 140 * 16);
    const qreal head = r.width() * 0.22;
    for (const qreal degrees : {160.0, 340.0}) {
        const qreal angle = degrees * std::numbers::pi / 180;
        // The sine is subtracted because the painter's y axis points down while the arc's angles
        // count upwards.
        const QPointF end(r.center().x() + r.width() / 2 * std::cos(angle),
                          r.center().y() - r.height() / 2 * std::sin(angle));
        // The tangent of a counter-clockwise sweep at that angle.
        const QPointF along(-std::sin(angle), -std::cos(angle));
        // The tangent turned by a right angle, giving the direction in which the head's base
        // spreads to both sides of the arc.
        const QPointF across(along.y(), -along.x());
        QPainterPath arrow;
        arrow.moveTo(end + along * head);
        arrow.lineTo(end + across * head * 0.6);
        arrow.lineTo(end - across * head * 0.6);
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(arrow);
        p.setPen(line(color, r.width() * 0.1));
        p.setBrush(Qt::NoBrush);
    }
}

void personCropCircle(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(2, 2, -2, -2);
    const qreal w = r.width() * 0.08;
    p.setPen(line(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal headRadius = r.width() * 0.17;
    // The head spans 0.21 to 0.55 of the height, clear of the shoulders, which begin at 0.68.
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.38), headRadius, headRadius);
    // The shoulders, clipped by the circle.
    QPainterPath clip;
    // Inset by the full pen width, which is the ring's inner edge, so the shoulders meet the ring
    // without covering it.
    clip.addEllipse(r.adjusted(w, w, -w, -w));
    // The shoulder ellipse reaches 1.16 of the height, well below the circle, so it must be cut
    // off. Intersecting keeps any clip the painter already had, and the clip stays set until
    // paint() restores the painter.
    p.setClipPath(clip, Qt::IntersectClip);
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.92), r.width() * 0.32, r.height() * 0.24);
}

// An open tray: a box whose top edge dips in the middle.
void tray(QPainter& p, const QRectF& box, const QColor& color) {
    // The margins differ by side, making the tray wider than it is high: a box of 20 gives 15.2 by
    // 12.8.
    const QRectF r = square(box).adjusted(box.width() * 0.12, box.width() * 0.2, -box.width() * 0.12,
                                          -box.width() * 0.16);
    p.setPen(line(color, std::max<qreal>(1.2, r.width() * 0.09)));
    p.setBrush(Qt::NoBrush);
    QPainterPath outline;
    outline.moveTo(r.left() + r.width() * 0.16, r.top());
    outline.lineTo(r.right() - r.width() * 0.16, r.top());
    outline.lineTo(r.right(), r.top() + r.height() * 0.55);
    outline.lineTo(r.right(), r.bottom());
    outline.lineTo(r.left(), r.bottom());
    outline.lineTo(r.left(), r.top() + r.height() * 0.55);
    outline.closeSubpath();
    p.drawPath(outline);
    QPainterPath dip;
    // Starts and ends on the outline's corners at 0.55 of the height, so the strokes join; move
    // both together.
    dip.moveTo(r.left(), r.top() + r.height() * 0.55);
    dip.lineTo(r.left() + r.width() * 0.3, r.top() + r.height() * 0.55);
    dip.lineTo(r.left() + r.width() * 0.36, r.top() + r.height() * 0.72);
    dip.lineTo(r.right() - r.width() * 0.36, r.top() + r.height() * 0.72);
    dip.lineTo(r.right() - r.width() * 0.3, r.top() + r.height() * 0.55);
    dip.lineTo(r.right(), r.top() + r.height() * 0.55);
    p.drawPath(dip);
}

// A painter's palette: a rounded blob with a thumb hole and colour dots.
void paintPalette(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(box.width() * 0.1, box.width() * 0.12, -box.width() * 0.1,
                                          -box.width() * 0.12);
    p.setPen(line(color, std::max<qreal>(1.2, r.width() * 0.09)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Radius of the small dots, as a fraction of the width; the larger one below uses one and a
    // half times this.
    const qreal dot = r.width() * 0.09;
    for (const QPointF at : {QPointF(0.3, 0.36), QPointF(0.5, 0.24), QPointF(0.7, 0.36), QPointF(0.3, 0.62)})
        p.drawEllipse(QPointF(r.left() + r.width() * at.x(), r.top() + r.height() * at.y()), dot, dot);
    p.drawEllipse(QPointF(r.left() + r.width() * 0.64, r.top() + r.height() * 0.68), dot * 1.5, dot * 1.5);
}

// Three linked nodes: one above, two below.
void network(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(box.width() * 0.12, box.width() * 0.12, -box.width() * 0.12,
                                          -box.width() * 0.12);
    const qreal node = r.width() * 0.28;
    const QRectF top(r.center().x() - node / 2, r.top(), node, node);
    const QRectF left(r.left(), r.bottom() - node, node, node);
    const QRectF right(r.right() - node, r.bottom() - node, node, node);
    p.setPen(line(color, std::max<qreal>(1.1, r.width() * 0.08)));
    p.setBrush(Qt::NoBrush);
    // Height of the crossbar, between the top node's lower edge at 0.28 and the lower nodes' upper
    // edges at 0.72. The connecting lines stop at those edges because the nodes are not filled and
    // would show a line running through them.
    const qreal joint = r.top() + r.height() * 0.55;
    p.drawLine(QPointF(top.center().x(), top.bottom()), QPointF(top.center().x(), joint));
    p.drawLine(QPointF(left.center().x(), joint), QPointF(right.center().x(), joint));
    p.drawLine(QPointF(left.center().x(), joint), QPointF(left.center().x(), left.top()));
    p.drawLine(QPointF(right.center().x(), joint), QPointF(right.center().x(), right.top()));
    // The loop variable hides the square() helper inside this loop.
    for (const QRectF& square : {top, left, right}) p.drawRoundedRect(square, node * 0.2, node * 0.2);
}

void plus(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(box.width() * 0.18, box.width() * 0.18, -box.width() * 0.18,
                                         -box.width() * 0.18);
    // The round caps lengthen each arm by half the pen width: in a box of 20, arms of 12.8 gain
    // 1.1 at each end, within the margin of 3.6.
    p.setPen(line(color, box.width() * 0.11));
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

// A diagonal arrow leaving its box at the upper right: opens elsewhere.
void arrowUpRight(QPainter& p, const QRectF& box, const QColor& color) {
    const qreal inset = box.width() * 0.2;
    const QRectF r = square(box).adjusted(inset, inset, -inset, -inset);
    p.setPen(line(color, std::max<qreal>(1.2, box.width() * 0.1)));
    p.setBrush(Qt::NoBrush);
    p.drawLine(r.bottomLeft(), r.topRight());
    // Both barbs form one path through the corner, so the tip gets a round join. Each barb covers
    // 70% of its side.
    QPainterPath head;
    head.moveTo(r.left() + r.width() * 0.3, r.top());
    head.lineTo(r.topRight());
    head.lineTo(r.right(), r.top() + r.height() * 0.7);
    p.drawPath(head);
}

// Two rounded links of a chain, crossing on the diagonal.
void link(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    const qreal w = r.width() * 0.1;
    p.setPen(line(color, w));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const qreal length = r.width() * 0.5;
    const qreal thickness = r.width() * 0.26;
    // Opposite shifts place one link to the lower left and the other to the upper right. Their
    // centres are 0.34 * 1.414, about 0.48 of the width, apart along the diagonal; with a length
    // of 0.5 the ends just overlap. A larger shift would pull the chain apart.
    for (const qreal shift : {-0.17, 0.17}) {
        // Saved and restored for each link, or the second would be placed in the first one's moved
        // and rotated coordinates.
        p.save();
        p.translate(c + QPointF(shift * r.width(), -shift * r.width()));
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-length / 2, -thickness / 2, length, thickness), thickness / 2, thickness / 2);
        p.restore();
    }
}

void arrowLeftArrowRight(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(box.width() * 0.12, box.width() * 0.2, -box.width() * 0.12,
                                         -box.width() * 0.2);
    // The barbs rise this far above and below their shafts. In a box of 20 that is about 3.3
    // against 2.4 from shaft to r's edge, so the tips use a little of the margin.
    const qreal head = r.width() * 0.22;
    p.setPen(line(color, box.width() * 0.09));
    p.setBrush(Qt::NoBrush);
    const qreal top = r.top() + r.height() * 0.2;
    const qreal bottom = r.bottom() - r.height() * 0.2;
    // Upper arrow to the left, lower arrow to the right.
    p.drawLine(QPointF(r.left(), top), QPointF(r.right(), top));
    p.drawLine(QPointF(r.left(), top), QPointF(r.left() + head, top - head));
    p.drawLine(QPointF(r.left(), top), QPointF(r.left() + head, top + head));
    p.drawLine(QPointF(r.left(), bottom), QPointF(r.right(), bottom));
    p.drawLine(QPointF(r.right(), bottom), QPointF(r.right() - head, bottom - head));
    p.drawLine(QPointF(r.right(), bottom), QPointF(r.right() - head, bottom + head));
}

// Owns the name table and the lock guarding it.
struct Registry {
    // Member initialisers run first, so the table already holds the entries below when it is
    // handed over, and inserting an existing name replaces that entry. No lock is needed while the
    // object is under construction, but the callee must work on the table it is given: going
    // through registry() here would re-enter the static's initialisation.
    Registry() { addSymbolDrawings(drawings); }

    // Held for every lookup or change once construction is over. It is not recursive, so code
    // running under it must not call back into SymbolIcon's functions here.
    std::mutex mutex;
    QHash<QString, SymbolIcon::Drawing> drawings{
        {QStringLiteral("clock"), clock},
        {QStringLiteral("checkmark.circle.fill"), checkmarkCircleFill},
        {QStringLiteral("exclamationmark.triangle.fill"), exclamationTriangleFill},
        {QStringLiteral("exclamationmark.circle.fill"), exclamationCircleFill},
        {QStringLiteral("infinity"), infinity},
        {QStringLiteral("exclamationmark.circle"),
         [](QPainter& p, const QRectF& b, const QColor& c) { circled(p, b, c, false); }},
        {QStringLiteral("checkmark.circle"),
         [](QPainter& p, const QRectF& b, const QColor& c) { circled(p, b, c, true); }},
        {QStringLiteral("checkmark"), checkmark},
        {QStringLiteral("arrow.clockwise"), arrowClockwise},
        {QStringLiteral("arrow.up.right"), arrowUpRight},
        {QStringLiteral("arrow.triangle.2.circlepath"), arrowsCircle},
        {QStringLiteral("person.crop.circle"), personCropCircle},
        {QStringLiteral("tray"), tray},
        {QStringLiteral("paintpalette"), paintPalette},
        {QStringLiteral("network"), network},
        {QStringLiteral("plus"), plus},
        {QStringLiteral("link"), link},
        {QStringLiteral("arrow.left.arrow.right"), arrowLeftArrowRight},
    };
};

// Built on the first call, once even if several threads arrive together. Symbols can therefore be
// registered during static initialisation elsewhere, without depending on the order of source
// files.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

// Adds a symbol or replaces the one of the same name, built-in entries included. Later paints use
// the new drawing; one that has already taken its copy finishes with the old.
void SymbolIcon::registerSymbol(const QString& name, Drawing drawing) {
    std::lock_guard lock(registry().mutex);
    registry().drawings.insert(name, std::move(drawing));
}

// Tells whether the exact name has an entry. An entry registered with an empty drawing counts too,
// though paint() shows nothing for it.
bool SymbolIcon::contains(const QString& name) {
    std::lock_guard lock(registry().mutex);
    return registry().drawings.contains(name);
}

void SymbolIcon::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
    Drawing drawing;
    {
        // The lock covers only the copy. Drawing after it is released lets a drawing paint another
        // symbol without deadlocking, and keeps slow painting from blocking other threads'
        // lookups.
        std::lock_guard lock(registry().mutex);
        drawing = registry().drawings.value(name);
    }
    // An unknown name yields a default-constructed, empty Drawing, so nothing is painted and the
    // painter is left untouched.
    if (!drawing) return;
    // Must come before the hint and the drawing, so that the restore also undoes antialiasing,
    // pen, brush, clip and any transform.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter, box, color);
    painter.restore();
}

}  // namespace tessiv
