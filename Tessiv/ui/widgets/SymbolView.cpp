/*
 * Shows one named symbol as a fixed-size square widget. The palette colour is looked up at each
 * paint, not stored as a colour, so after a theme change the repaint that event() schedules is
 * enough.
 */
#include "ui/widgets/SymbolView.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"

#include <QPainter>

#include <algorithm>

namespace tessiv {

SymbolView::SymbolView(QString symbol, PaletteColor color, int side, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(color), m_side(side) {
    installAccessibleControls();
    setFixedSize(side, side);
    setProperty(kDecorationProperty, true);
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    update();
}

void SymbolView::setColor(PaletteColor color) {
    m_color = color;
    update();
}

void SymbolView::setFixedColor(std::optional<QColor> color) {
    m_fixed = std::move(color);
    update();
}

void SymbolView::setPadding(int padding) {
    // A negative padding counts as none. With side 16 and padding 3 the widget becomes 22 square,
    // and the drawing keeps its 16 at (3, 3).
    m_padding = std::max(0, padding);
    setFixedSize(m_side + 2 * m_padding, m_side + 2 * m_padding);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(m_padding, m_padding, m_side, m_side);
    // The fixed colour, when set, wins over the palette's.
    SymbolIcon::paint(painter, m_symbol, box, m_fixed.value_or(ThemeContext::palette(this).*m_color));
}

bool SymbolView::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

}  // namespace tessiv
