/*
 * Paints a flat button with an optional symbol and a title, both in the theme's accent colour. Its
 * size comes from the font and the title unless a fixed frame was set. Measuring and painting
 * share the symbol size and gap, so a change to either constant moves both together.
 */
#include "screens/account/AccountTextButton.h"

#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>

namespace tessiv {
namespace {

constexpr int kSymbolSize = 12;
constexpr int kSymbolGap = 5;
constexpr int kVerticalPadding = 3;

}  // namespace

AccountTextButton::AccountTextButton(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
    setText(title);
    setFont(systemFont(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void AccountTextButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

void AccountTextButton::setFrame(QSize size) {
    m_frame = size;
    setFixedSize(size);
}

QSize AccountTextButton::sizeHint() const {
    // A default QSize is invalid, so the text is measured until setFrame has been given a valid
    // size.
    if (m_frame.isValid()) return m_frame;
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    // The gap counts only between a symbol and a title: a title 60 wide with a symbol asks for 60
    // + 12 + 5 + 2 = 79.
    if (!m_symbol.isEmpty()) width += kSymbolSize + (text().isEmpty() ? 0 : kSymbolGap);
    return {width + 2, metrics.height() + 2 * kVerticalPadding};
}

bool AccountTextButton::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QAbstractButton::event(event);
}

void AccountTextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));
    const QColor accent = ThemeContext::palette(this).accent;
    // A symbol on its own is centred and drawn at 13, not at the left edge at 12.
    if (text().isEmpty()) {
        const int size = 13;
        SymbolIcon::paint(painter, m_symbol, QRectF((width() - size) / 2.0, (height() - size) / 2.0, size, size),
                          accent);
        return;
    }
    int x = 0;
    if (!m_symbol.isEmpty()) {
        SymbolIcon::paint(painter, m_symbol, QRectF(0, (height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize),
                          accent);
        x = kSymbolSize + kSymbolGap;
    }
    painter.setPen(accent);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace tessiv
