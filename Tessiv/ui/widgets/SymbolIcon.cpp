#include "ui/widgets/SymbolIcon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <mutex>
#include <numbers>

namespace tessiv {
namespace {

QRectF square(const QRectF& box) {
    const qreal side = std::min(box.width(), box.height());
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

void clock(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(1, 1, -1, -1);
    const qreal w = r.width() * 0.09;
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    const QPointF c = r.center();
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
    p.setPen(QPen(Qt::white, r.width() * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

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
    p.setPen(QPen(color, r.width() * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(color);
    p.drawPath(triangle);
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
    const qreal a = box.width() * 0.46;
    QPainterPath path;
    constexpr int kSteps = 96;
    for (int i = 0; i <= kSteps; ++i) {
        const qreal t = 2 * std::numbers::pi * i / kSteps;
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

QPen roundStroke(const QColor& color, qreal width) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void arrowClockwise(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(3, 3, -3, -3);
    const qreal w = r.width() * 0.1;
    p.setPen(roundStroke(color, w));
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

void plus(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box).adjusted(box.width() * 0.18, box.width() * 0.18, -box.width() * 0.18,
                                         -box.width() * 0.18);
    p.setPen(roundStroke(color, box.width() * 0.11));
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

// Two rounded links of a chain, crossing on the diagonal.
void link(QPainter& p, const QRectF& box, const QColor& color) {
    const QRectF r = square(box);
    const qreal w = r.width() * 0.1;
    p.setPen(roundStroke(color, w));
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    const qreal length = r.width() * 0.5;
    const qreal thickness = r.width() * 0.26;
    for (const qreal shift : {-0.17, 0.17}) {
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
    const qreal head = r.width() * 0.22;
    p.setPen(roundStroke(color, box.width() * 0.09));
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

struct Registry {
    std::mutex mutex;
    QHash<QString, SymbolIcon::Drawing> drawings{
        {QStringLiteral("clock"), clock},
        {QStringLiteral("checkmark.circle.fill"), checkmarkCircleFill},
        {QStringLiteral("exclamationmark.triangle.fill"), exclamationTriangleFill},
        {QStringLiteral("exclamationmark.circle.fill"), exclamationCircleFill},
        {QStringLiteral("infinity"), infinity},
        {QStringLiteral("arrow.clockwise"), arrowClockwise},
        {QStringLiteral("plus"), plus},
        {QStringLiteral("link"), link},
        {QStringLiteral("arrow.left.arrow.right"), arrowLeftArrowRight},
    };
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void SymbolIcon::registerSymbol(const QString& name, Drawing drawing) {
    std::lock_guard lock(registry().mutex);
    registry().drawings.insert(name, std::move(drawing));
}

bool SymbolIcon::contains(const QString& name) {
    std::lock_guard lock(registry().mutex);
    return registry().drawings.contains(name);
}

void SymbolIcon::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
    Drawing drawing;
    {
        std::lock_guard lock(registry().mutex);
        drawing = registry().drawings.value(name);
    }
    if (!drawing) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter, box, color);
    painter.restore();
}

}  // namespace tessiv
