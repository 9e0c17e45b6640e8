/*
 * Paints the chat card's picture by hand in a fixed 205 by 174 box, placing each shape by its
 * offset from the box's centre and reading the palette again at every paint.
 */
#include "screens/support/CrispArtwork.h"

#include "screens/support/SupportSymbols.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>

namespace tessiv {

CrispArtwork::CrispArtwork(QWidget* parent) : QWidget(parent) {
    setFixedSize(205, 174);
    setProperty(kDecorationProperty, true);
}

void CrispArtwork::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // A square of the given diameter about the centre (102.5, 87), moved by dx and dy: around(69,
    // 21, -12) has its top left corner at (89, 40.5).
    const auto around = [&](qreal diameter, qreal dx = 0, qreal dy = 0) {
        return QRectF(centre.x() + dx - diameter / 2, centre.y() + dy - diameter / 2, diameter, diameter);
    };
    painter.setPen(QPen(theme.stroke, 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel line inside the 168 circle instead of straddling
    // its edge.
    painter.drawEllipse(around(168).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.raised);
    painter.drawEllipse(around(128));
    SymbolIcon::paint(painter, QStringLiteral("bubble.left.fill"), around(69, 21, -12), theme.mint);
    SymbolIcon::paint(painter, QStringLiteral("bubble.left.and.bubble.right.fill"), around(51, -10, 8), theme.accent);
}

}  // namespace tessiv
