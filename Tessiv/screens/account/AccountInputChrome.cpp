/*
 * Draws the frame around an input and turns clicks on it into keyboard focus for a target widget.
 * The focus flag is not read from that target: a press merely calls its setFocus, and the border
 * changes once setFocused is called with the new state. Colours are fetched from the theme while
 * painting, so a palette event just asks for a repaint.
 */
#include "screens/account/AccountInputChrome.h"

#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tessiv {
namespace {

// The symbol column: 16 wide, hidden from assistive technologies.
class ChromeSymbol : public QWidget {
public:
    ChromeSymbol(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
        setFixedWidth(16);
        // Lets a press on the symbol reach the frame, whose mousePressEvent moves the focus.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred vertically: at a height of 42, y is (42 - 13) / 2 = 14.5.
        const QRectF box(0, (height() - 13) / 2.0, 16, 13);
        SymbolIcon::paint(painter, m_symbol, box, ThemeContext::palette(this).muted);
    }

private:
    QString m_symbol;
};

}  // namespace

// The focus target is kept as a plain pointer, so it must stay alive as long as presses can
// arrive. Null is allowed and makes a press focus nothing.
AccountInputChrome::AccountInputChrome(const QString& symbol, QWidget* focusTarget, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_focusTarget(focusTarget), m_layout(new QHBoxLayout(this)) {
    m_layout->setContentsMargins(11, 0, 11, 0);
    m_layout->setSpacing(9);
    m_layout->addWidget(new ChromeSymbol(symbol, this));
    setMinimumHeight(kMinimumHeight);
    setCursor(Qt::IBeamCursor);
}

void AccountInputChrome::addContent(QWidget* widget, int stretch) { m_layout->addWidget(widget, stretch); }

void AccountInputChrome::setFocused(bool focused) {
    if (m_focused == focused) return;
    m_focused = focused;
    update();
}

QColor AccountInputChrome::borderColor() const {
    const ThemePalette theme = ThemeContext::palette(this);
    return m_focused ? theme.accent : theme.stroke;
}

bool AccountInputChrome::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

void AccountInputChrome::mousePressEvent(QMouseEvent* event) {
    if (m_focusTarget && m_focusTarget->isEnabled()) m_focusTarget->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void AccountInputChrome::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    TessivCard::paint(painter, bounds, kRadius, ThemeContext::palette(this).raised, std::nullopt);
    // The border lies inside the edge, whatever its width.
    const qreal width = borderWidth();
    // A pen is centred on its path, so the path is inset by half the width and its radius cut by
    // the same amount. At width 1.5 that is 0.75 and 9 - 0.75 = 8.25, which puts the stroke's
    // outer edge on the fill's radius of 9.
    QPainterPath border;
    border.addRoundedRect(bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2), kRadius - width / 2,
                          kRadius - width / 2);
    painter.setPen(QPen(borderColor(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
}

}  // namespace tessiv
