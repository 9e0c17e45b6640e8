/*
 * Paints a rounded panel and, around it, the focus ring of a field it holds. Focus events go to
 * the field and not to the card, so the card watches the field with an event filter and repaints
 * itself. The static paint() is shared with TessivButton, which passes its own fills.
 */
#include "ui/widgets/TessivCard.h"

#include "ui/widgets/FocusRing.h"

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
    // Tests the Tab bit, which strong and wheel focus include and click focus does not; content
    // reached only by clicking gets no ring.
    if (content->focusPolicy() & Qt::TabFocus) card->setFocusField(content);
    return card;
}

void TessivCard::paint(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& fill,
                       const std::optional<QColor>& border) {
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    painter.fillPath(shape, fill);
    if (!border) return;
    // A 1-wide line centred half a unit in stays inside the bounds.
    const qreal inner = std::max(0.0, radius - 0.5);
    // The outline's radius shrinks with its inset, 10 becoming 9.5, so its curve follows the
    // fill's edge; a radius of 0 stays 0.
    QPainterPath outline;
    outline.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
    painter.setPen(QPen(*border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

QColor TessivCard::fillColor() const { return fillColor(ThemeContext::palette(this)); }

// No fill means the panel colour. A plain colour stays the same in every theme, while a palette
// member is read from the theme passed in.
QColor TessivCard::fillColor(const ThemePalette& theme) const {
    if (!m_fill) return theme.panel;
    if (const auto* color = std::get_if<QColor>(&*m_fill)) return *color;
    return theme.*std::get<PaletteColor>(*m_fill);
}

void TessivCard::setFocusField(QWidget* field) {
    // Without this the former field would go on sending its events through this card's filter.
    if (m_focusField) m_focusField->removeEventFilter(this);
    m_focusField = field;
    if (field) field->installEventFilter(this);
    update();
}

bool TessivCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_focusField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}

bool TessivCard::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

void TessivCard::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(rect()), m_radius, fillColor(theme), theme.stroke);
    if (m_focusField) FocusRing::paintIfFocused(painter, *m_focusField, QRectF(rect()), m_radius, theme.accent);
}

// Copies the theme's colours into the field's palette, so it has to be called again when the theme
// changes. The transparent base lets the card's fill show through.
void TessivCard::styleField(QWidget* field, const ThemePalette& theme) {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    // Sets the text colour for all states, so the disabled colour has to come after it or would be
    // overwritten.
    palette.setColor(QPalette::Text, theme.text);
    // A disabled field reads as one: its text in the muted colour.
    palette.setColor(QPalette::Disabled, QPalette::Text, theme.muted);
    palette.setColor(QPalette::PlaceholderText, theme.muted);
    palette.setColor(QPalette::Highlight, theme.accent);
    field->setPalette(palette);
}

}  // namespace tessiv
