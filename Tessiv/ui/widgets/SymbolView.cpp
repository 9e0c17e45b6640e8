#include "ui/widgets/SymbolView.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"

#include <QPainter>

namespace tessiv {

SymbolView::SymbolView(QString symbol, PaletteColor color, int side, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(color) {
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

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SymbolIcon::paint(painter, m_symbol, QRectF(rect()), ThemeContext::palette(this).*m_color);
}

bool SymbolView::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

}  // namespace tessiv
