/*
 * Paints single lines of text that shrink to fit their width before they are cut. FittedText keeps
 * the text, a palette entry and the scale limit, and hands them to drawFittedText at each paint,
 * so resizing needs no stored layout.
 */
#include "screens/usage/UsageWidgets.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace tessiv {

void drawFittedText(QPainter& painter, const QRectF& box, const QString& text, QFont font, const QColor& color,
                    Qt::Alignment alignment, qreal minimumScale) {
    const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
    // At 16 px, text 120 wide in a box of 90 is drawn at 12 px. In a box of 60 with a minimum
    // scale of 0.6 it stops at 9 px and is elided below. The font needs a pixel size, as
    // pixelSize() is -1 for one set in points.
    if (natural > box.width() && natural > 0) {
        const qreal scale = std::max(minimumScale, box.width() / natural);
        font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale)));
    }
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, alignment | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, box.width()));
    painter.restore();
}

FittedText::FittedText(QString text, QFont font, PaletteColor color, qreal minimumScale, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_color(color), m_minimumScale(minimumScale) {
    setFont(font);
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittedText::setColor(PaletteColor color) {
    m_color = color;
    update();
}

QSize FittedText::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

// Zero width lets a layout squeeze the text.
QSize FittedText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void FittedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawFittedText(painter, QRectF(rect()), m_text, font(), ThemeContext::palette(this).*m_color,
                   Qt::AlignLeft, m_minimumScale);
}

bool FittedText::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

}  // namespace tessiv
