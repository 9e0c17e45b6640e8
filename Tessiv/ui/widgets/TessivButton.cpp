#include "ui/widgets/TessivButton.h"

#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>

namespace tessiv {
namespace {

constexpr int kHorizontalPadding = 15;
constexpr int kMinimumHeight = 40;
constexpr qreal kRadius = 10;
constexpr int kSymbolSize = 15;
constexpr int kSymbolGap = 6;

}  // namespace

TessivButton::TessivButton(const QString& text, TessivButtonStyle style, QWidget* parent)
    : QPushButton(text, parent), m_style(style) {
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
}

void TessivButton::setSymbol(const QString& symbol) {
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void TessivButton::setButtonStyle(TessivButtonStyle style) {
    m_style = style;
    update();
}

QSize TessivButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const QSize text = metrics.size(Qt::TextShowMnemonic, this->text());
    const int symbol = m_symbol.isEmpty() ? 0 : kSymbolSize + kSymbolGap;
    return {text.width() + symbol + 2 * kHorizontalPadding, std::max(kMinimumHeight, text.height())};
}

QSize TessivButton::minimumSizeHint() const { return sizeHint(); }

bool TessivButton::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QPushButton::event(event);
}

void TessivButton::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));

    const QRectF bounds = QRectF(rect());
    if (m_style.primary) {
        TessivCard::paint(painter, bounds, kRadius, theme.accent, std::nullopt);
    } else {
        TessivCard::paint(painter, bounds, kRadius, theme.raised, theme.stroke);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        TessivCard::paintFocusRing(painter, bounds, kRadius, m_style.primary ? QColor(Qt::white) : theme.accent);
    }
    const QColor content = m_style.primary ? QColor(Qt::white) : theme.accent;
    QRectF label = bounds.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    if (!m_symbol.isEmpty()) {
        // The symbol leads the text; the pair stays centred.
        const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
        const qreal start = bounds.center().x() - (kSymbolSize + kSymbolGap + textWidth) / 2;
        SymbolIcon::paint(painter, m_symbol,
                          QRectF(start, bounds.center().y() - kSymbolSize / 2.0, kSymbolSize, kSymbolSize), content);
        label.setLeft(start + kSymbolSize + kSymbolGap);
        label.setWidth(textWidth + 1);
    }
    painter.setPen(content);
    painter.setFont(font());
    painter.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace tessiv
