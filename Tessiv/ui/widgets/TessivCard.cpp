#include "ui/widgets/TessivCard.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessiv {

TessivCard::TessivCard(qreal radius, std::optional<Fill> fill, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(std::move(fill)) {}

TessivCard* TessivCard::wrap(QWidget* content, qreal radius, std::optional<Fill> fill, QWidget* parent) {
    auto* card = new TessivCard(radius, std::move(fill), parent);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return card;
}

QColor TessivCard::fillColor() const {
    const ThemePalette theme = ThemeContext::palette(this);
    if (!m_fill) return theme.panel;
    if (const auto* color = std::get_if<QColor>(&*m_fill)) return *color;
    return theme.*std::get<PaletteColor>(*m_fill);
}

bool TessivCard::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

void TessivCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_radius, m_radius);
    painter.fillPath(shape, fillColor());
    QPainterPath border;
    border.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, m_radius - 0.5), std::max(0.0, m_radius - 0.5));
    painter.setPen(QPen(ThemeContext::palette(this).stroke, 1));
    painter.drawPath(border);
}

}  // namespace tessiv
