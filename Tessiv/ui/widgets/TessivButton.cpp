#include "ui/widgets/TessivButton.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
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

bool TessivButton::isBusy() const { return m_spinner != nullptr && !m_spinner->isHidden(); }

void TessivButton::setBusy(bool busy) {
    if (busy == isBusy()) return;
    if (busy && m_spinner == nullptr) {
        m_spinner = new ProgressSpinner(kSymbolSize, this);
        m_spinner->setAccessibleName(QString());
        m_spinner->setProperty(kDecorationProperty, true);
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_spinner->setVisible(busy);
    placeSpinner();
    updateGeometry();
    update();
}

void TessivButton::placeSpinner() {
    if (!isBusy()) return;
    const QPoint at(qRound(leadingStart()), qRound(height() / 2.0 - kSymbolSize / 2.0));
    if (m_spinner->pos() != at) m_spinner->move(at);
}

qreal TessivButton::leadingStart() const {
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    return QRectF(rect()).center().x() - (kSymbolSize + kSymbolGap + textWidth) / 2;
}

QSize TessivButton::sizeHint() const {
    if (m_style.round) return {TessivButtonStyle::kRoundSide, TessivButtonStyle::kRoundSide};
    const QFontMetrics metrics(font());
    const QSize text = metrics.size(Qt::TextShowMnemonic, this->text());
    const int symbol = m_symbol.isEmpty() && !isBusy() ? 0 : kSymbolSize + kSymbolGap;
    return {text.width() + symbol + 2 * kHorizontalPadding, std::max(kMinimumHeight, text.height())};
}

QSize TessivButton::minimumSizeHint() const { return sizeHint(); }

bool TessivButton::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) placeSpinner();
    return QPushButton::event(event);
}

void TessivButton::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));

    const QRectF bounds = QRectF(rect());
    if (m_style.round) {
        const qreal side = std::min(bounds.width(), bounds.height());
        const QRectF circle(bounds.center() - QPointF(side, side) / 2, QSizeF(side, side));
        TessivCard::paint(painter, circle.adjusted(0.5, 0.5, -0.5, -0.5), side / 2, theme.raised, std::nullopt);
        if (hasFocus() && focusPolicy() != Qt::NoFocus) TessivCard::paintFocusRing(painter, circle, side / 2, theme.accent);
        const qreal symbol = TessivButtonStyle::kRoundSymbol;
        SymbolIcon::paint(painter, m_symbol, QRectF(circle.center() - QPointF(symbol, symbol) / 2, QSizeF(symbol, symbol)),
                          theme.secondary);
        return;
    }
    if (m_style.destructive) {
        TessivCard::paint(painter, bounds, kRadius, TessivButtonStyle::destructiveColor(), std::nullopt);
    } else if (m_style.primary) {
        TessivCard::paint(painter, bounds, kRadius, theme.accent, std::nullopt);
    } else {
        TessivCard::paint(painter, bounds, kRadius, theme.raised, theme.stroke);
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        TessivCard::paintFocusRing(painter, bounds, kRadius, m_style.isFilled() ? QColor(Qt::white) : theme.accent);
    }
    const QColor content = m_style.isFilled() ? QColor(Qt::white) : theme.accent;
    QRectF label = bounds.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    if (!m_symbol.isEmpty() || isBusy()) {
        // The symbol, or the progress indicator in its place, leads the text;
        // the pair stays centred.
        const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
        const qreal start = leadingStart();
        const QRectF leading(start, bounds.center().y() - kSymbolSize / 2.0, kSymbolSize, kSymbolSize);
        if (isBusy()) {
            // A child paints itself at full strength: its colour carries the
            // button's opacity instead.
            QColor tint = content;
            tint.setAlphaF(painter.opacity());
            m_spinner->setColor(tint);
            placeSpinner();  // the text may have changed since
        } else {
            SymbolIcon::paint(painter, m_symbol, leading, content);
        }
        label.setLeft(start + kSymbolSize + kSymbolGap);
        label.setWidth(textWidth + 1);
    }
    painter.setPen(content);
    painter.setFont(font());
    painter.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace tessiv
