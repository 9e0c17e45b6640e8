/*
 * Draws a push button wholly by itself, in the colours of the current palette. At most one thing
 * leads the text: the progress indicator while busy, otherwise the dot, otherwise the symbol. Size
 * hint, painting and indicator position all measure it through leadingSize() and leadingGap(), so
 * a change to it must call updateGeometry() as well as update(). The indicator is a child widget,
 * made at the first busy state and afterwards hidden and shown again.
 */
#include "ui/widgets/TessivButton.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>

namespace tessiv {
namespace {

constexpr int kHorizontalPadding = 15;
constexpr int kDotSize = 7;
constexpr int kDotGap = 7;

}  // namespace

TessivButton::TessivButton(const QString& text, TessivButtonStyle style, QWidget* parent)
    : QPushButton(text, parent), m_style(style) {
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // Qt would make a dialog's first button its default by itself, and
    // Return would press it from wherever the focus stands: in a sheet
    // Return presses the focused control (ButtonKeys), and a sheet names
    // its default answer itself.
    setAutoDefault(false);
}

void TessivButton::setSymbol(const QString& symbol) {
    // The same name is not enough to stop here: with a dot set the symbol is empty, and setting an
    // empty symbol must still remove the dot.
    if (symbol == m_symbol && !m_dot) return;
    m_symbol = symbol;
    m_dot.reset();
    updateGeometry();
    update();
}

void TessivButton::setDot(std::optional<QColor> color) {
    if (color == m_dot) return;
    m_dot = color;
    // The symbol is dropped for good; taking the dot away later leaves the text alone until
    // setSymbol() is called.
    if (m_dot) m_symbol.clear();
    updateGeometry();
    update();
}

void TessivButton::setButtonStyle(TessivButtonStyle style) {
    const bool resized = style.symbolSize != m_style.symbolSize;
    m_style = style;
    // The indicator gets its size when it is made, so a new size means a new one. The busy state
    // is read before the delete, because isBusy() asks the indicator, and setBusy(true) then
    // builds it from the style already stored above.
    if (resized && m_spinner != nullptr) {
        const bool busy = isBusy();
        delete m_spinner;
        m_spinner = nullptr;
        if (busy) setBusy(true);
    }
    updateGeometry();
    update();
}

// Asks isHidden() and not isVisible(), so a button set busy before its window is shown already
// counts as busy and reserves the room.
bool TessivButton::isBusy() const { return m_spinner != nullptr && !m_spinner->isHidden(); }

void TessivButton::setBusy(bool busy) {
    // Also keeps a null indicator from being used below: without one isBusy() is false, so
    // setBusy(false) returns here.
    if (busy == isBusy()) return;
    if (busy && m_spinner == nullptr) {
        m_spinner = new ProgressSpinner(m_style.symbolSize, this);
        m_spinner->setAccessibleName(QString());
        m_spinner->setProperty(kDecorationProperty, true);
        // Clicks on the indicator reach the button beneath it.
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_spinner->setVisible(busy);
    placeSpinner();
    updateGeometry();
    update();
}

// With the default style a symbol or the indicator takes 15 and a gap of 6, and a dot takes 7 and
// 7. While busy, the indicator's measures hold even if a dot is set.
int TessivButton::leadingSize() const {
    if (isBusy() || (!m_dot && !m_symbol.isEmpty())) return m_style.symbolSize;
    return m_dot ? kDotSize : 0;
}

int TessivButton::leadingGap() const {
    if (isBusy() || (!m_dot && !m_symbol.isEmpty())) return m_style.symbolGap;
    return m_dot ? kDotGap : 0;
}

void TessivButton::placeSpinner() {
    if (!isBusy()) return;
    const int size = m_style.symbolSize;
    const QPoint at(qRound(leadingStart()), qRound(height() / 2.0 - size / 2.0));
    // paintEvent() calls this too, so an indicator already in place is left alone and painting
    // does not set off further moves.
    if (m_spinner->pos() != at) m_spinner->move(at);
}

// In a button 200 wide with text 80 wide and a default symbol, the group is 101 wide and starts at
// 100 - 50.5 = 49.5; the text follows at 70.5.
qreal TessivButton::leadingStart() const {
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
    return QRectF(rect()).center().x() - (leadingSize() + leadingGap() + textWidth) / 2;
}

QSize TessivButton::sizeHint() const {
    // A round button ignores its text and the minimum height.
    if (m_style.round) return {TessivButtonStyle::kRoundSide, TessivButtonStyle::kRoundSide};
    const QFontMetrics metrics(font());
    const QSize text = metrics.size(Qt::TextShowMnemonic, this->text());
    const int leading = leadingSize() + leadingGap();
    // Text 80 wide with a default symbol gives 80 + 21 + 30 = 131.
    return {text.width() + leading + 2 * kHorizontalPadding, std::max(m_style.minimumHeight, text.height())};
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
    // Holds for everything drawn with this painter, so fill, label and symbol fade together.
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));

    const QRectF bounds = QRectF(rect());
    const qreal radius = m_style.radius;
    if (m_style.round) {
        // The shorter side sets the circle, so a button stretched by its layout still draws a
        // centred circle.
        const qreal side = std::min(bounds.width(), bounds.height());
        const QRectF circle(bounds.center() - QPointF(side, side) / 2, QSizeF(side, side));
        TessivCard::paint(painter, circle.adjusted(0.5, 0.5, -0.5, -0.5), side / 2, theme.raised, std::nullopt);
        FocusRing::paintIfFocused(painter, *this, circle, side / 2, theme.accent);
        const qreal symbol = TessivButtonStyle::kRoundSymbol;
        SymbolIcon::paint(painter, m_symbol, QRectF(circle.center() - QPointF(symbol, symbol) / 2, QSizeF(symbol, symbol)),
                          theme.secondary);
        return;
    }
    if (m_style.destructive) {
        TessivCard::paint(painter, bounds, radius, TessivButtonStyle::destructiveColor(), std::nullopt);
    } else if (m_style.primary) {
        TessivCard::paint(painter, bounds, radius, theme.accent, std::nullopt);
    } else {
        TessivCard::paint(painter, bounds, radius, theme.raised, theme.stroke);
    }
    // White on a filled button, accent on a raised one; the focus ring shares it and so stands out
    // from the fill.
    const QColor content = m_style.isFilled() ? QColor(Qt::white) : theme.accent;
    FocusRing::paintIfFocused(painter, *this, bounds, radius, content);
    QRectF label = bounds.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    const int size = leadingSize();
    if (size > 0) {
        // The symbol, the dot or the progress indicator in their place lead
        // the text; the pair stays centred.
        const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(text());
        const qreal start = leadingStart();
        const QRectF leading(start, bounds.center().y() - size / 2.0, size, size);
        if (isBusy()) {
            // A child paints itself at full strength: its colour carries the
            // button's opacity instead.
            QColor tint = content;
            tint.setAlphaF(painter.opacity());
            m_spinner->setColor(tint);
            placeSpinner();  // the text may have changed since
        } else if (m_dot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*m_dot);
            painter.drawEllipse(leading);
        } else {
            SymbolIcon::paint(painter, m_symbol, leading, content);
        }
        // The label box shrinks to the text, so that centring in it leaves the text right beside
        // what leads it. The extra unit leaves room for rounding.
        label.setLeft(start + size + leadingGap());
        label.setWidth(textWidth + 1);
    }
    painter.setPen(m_dot && !m_style.primary ? theme.text : content);
    painter.setFont(font());
    painter.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace tessiv
