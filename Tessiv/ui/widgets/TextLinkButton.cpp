/*
 * Implements a clickable text link with an optional symbol, painted entirely by hand. sizeHint and
 * paintEvent each work out the layout from the same Look values, so a change to one must be
 * matched in the other. Colours are looked up in the theme at each paint, which is why a palette
 * change needs no more than a repaint.
 */
#include "ui/widgets/TextLinkButton.h"

#include "ui/widgets/FocusRing.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"

#include <QPainter>

namespace tessiv {
namespace {

constexpr qreal kFocusRadius = 5;
// Room beside the text for the focus ring: the ring runs inside the link's
// edge, and the first and last glyphs stand clear of it.
constexpr int kRingRoom = 5;

}  // namespace

TextLinkButton::TextLinkButton(const QString& title, const QString& symbol, Look look, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_look(look) {
    setText(title);
    setFont(systemFont(12, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    // The link takes focus by Tab but not by a click.
    setFocusPolicy(Qt::TabFocus);
}

void TextLinkButton::setSymbol(const QString& symbol) {
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

void TextLinkButton::setFrame(QSize size) {
    m_frame = size;
    setFixedSize(size);
}

QSize TextLinkButton::sizeHint() const {
    // A default QSize is invalid, so the measured size applies until setFrame has been given a
    // valid one.
    if (m_frame.isValid()) return m_frame;
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty()) width += m_look.symbolSize + (text().isEmpty() ? 0 : m_look.gap);
    const int height = std::max(metrics.height(), m_symbol.isEmpty() ? 0 : m_look.symbolSize);
    // A title 60 wide with a 12-wide symbol and a gap of 5 gives 77, plus 5 of ring room on each
    // side: 87.
    return {width + 2 * kRingRoom, height + 2 * m_look.verticalPadding};
}

bool TextLinkButton::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QAbstractButton::event(event);
}

void TextLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));
    const ThemePalette theme = ThemeContext::palette(this);
    // The look stores a pointer to a palette field, not a colour, so it is resolved against
    // whichever palette is in force.
    const QColor color = m_look.destructive ? TessivButtonStyle::destructiveColor() : theme.*m_look.color;
    FocusRing::paintIfFocused(painter, *this, QRectF(rect()), kFocusRadius);
    if (text().isEmpty()) {
        const int size = m_look.aloneSize;
        SymbolIcon::paint(painter, m_symbol, QRectF((width() - size) / 2.0, (height() - size) / 2.0, size, size),
                          color);
        return;
    }
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    const int symbol = m_symbol.isEmpty() ? 0 : m_look.symbolSize;
    const int lead = kRingRoom + (symbol > 0 && m_look.side == SymbolSide::leading ? symbol + m_look.gap : 0);
    const qreal symbolTop = (height() - symbol) / 2.0;
    if (symbol > 0) {
        // With a 60-wide title, a trailing symbol starts at 5 + 60 + 5 = 70; a leading one sits at
        // 5 and moves the text to 22.
        const qreal x = kRingRoom + (m_look.side == SymbolSide::leading ? 0 : textWidth + m_look.gap);
        SymbolIcon::paint(painter, m_symbol, QRectF(x, symbolTop, symbol, symbol), color);
    }
    painter.setPen(color);
    painter.setFont(font());
    // The extra pixel covers an advance that was rounded down to whole pixels.
    painter.drawText(QRect(lead, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace tessiv
