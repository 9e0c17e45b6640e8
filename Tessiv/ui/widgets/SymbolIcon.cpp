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

struct Registry {
    std::mutex mutex;
    QHash<QString, SymbolIcon::Drawing> drawings{
        {QStringLiteral("clock"), clock},
        {QStringLiteral("checkmark.circle.fill"), checkmarkCircleFill},
        {QStringLiteral("exclamationmark.triangle.fill"), exclamationTriangleFill},
        {QStringLiteral("exclamationmark.circle.fill"), exclamationCircleFill},
        {QStringLiteral("infinity"), infinity},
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
