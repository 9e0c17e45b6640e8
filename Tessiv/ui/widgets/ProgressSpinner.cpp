/*
 * Turns an arc over a faint ring while the widget is shown. An endless animation from 0 to 360
 * degrees feeds m_angle and asks for a repaint; showing the widget starts it and hiding stops it,
 * so a hidden spinner costs no ticks.
 */
#include "ui/widgets/ProgressSpinner.h"

#include "ui/widgets/ThemeContext.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tessiv {

ProgressSpinner::ProgressSpinner(int diameter, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_animation(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(360.0);
    m_animation->setDuration(900);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
}

void ProgressSpinner::setColor(std::optional<QColor> color) {
    if (color == m_color) return;
    m_color = std::move(color);
    update();
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    m_animation->start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    m_animation->stop();
    QWidget::hideEvent(event);
}

bool ProgressSpinner::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = m_color.value_or(ThemeContext::palette(this).accent);
    // A stroke is centred on its path, so the ring is inset by half the pen width to stay inside
    // the widget. A diameter of 16 gives a pen of 2; 8 would give 1, raised to 1.5.
    const qreal width = std::max(1.5, m_diameter / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QColor track = accent;
    track.setAlphaF(0.18);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    // The arc spans 100 degrees. Its start is negated so that it turns clockwise: an angle of 90
    // gives -1440, which is six o'clock.
    painter.setPen(QPen(accent, width, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in sixteenths of a degree, counter-clockwise.
    painter.drawArc(ring, static_cast<int>(-m_angle * 16), 100 * 16);
}

}  // namespace tessiv
