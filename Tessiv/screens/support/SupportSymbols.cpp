/*
 * Colours a support sheet and paints two small decorations, a divider line and an icon tile. The
 * decorations look up the theme palette on each paint, whereas a sheet's colours are copied into
 * its widget palettes when they are applied. A change of theme therefore reaches a sheet after
 * applySheetCanvas runs again.
 */
#include "screens/support/SupportSymbols.h"

#include "ui/TextMeasures.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"

#include <QPainter>

namespace tessiv {

void applySheetCanvas(QWidget* sheet, const QList<QWidget*>& fields) {
    const ThemePalette theme = ThemeContext::palette(sheet);
    // Starting from the widget's own palette leaves the roles not set here as they were.
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, theme.canvas);
    palette.setColor(QPalette::WindowText, theme.text);
    sheet->setPalette(palette);
    // A plain child widget does not fill its background by default, so the canvas colour needs
    // this to show.
    sheet->setAutoFillBackground(true);
    for (QWidget* field : fields) {
        QPalette colours = field->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, theme.text);
        colours.setColor(QPalette::PlaceholderText, theme.muted);
        colours.setColor(QPalette::Highlight, theme.accent);
        field->setPalette(colours);
    }
}

SupportDivider::SupportDivider(int inset, QWidget* parent) : QWidget(parent), m_inset(inset) {
    setFixedHeight(1);
    setProperty(kDecorationProperty, true);
}

void SupportDivider::paintEvent(QPaintEvent*) {
    // The inset is taken off both sides: at width 300 an inset of 16 draws 268 points from x = 16.
    QPainter(this).fillRect(QRect(m_inset, 0, width() - 2 * m_inset, 1), ThemeContext::palette(this).stroke);
}

SupportIconTile::SupportIconTile(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
    setFixedSize(kSide, kSide);
    setProperty(kDecorationProperty, true);
}

void SupportIconTile::paintEvent(QPaintEvent*) {
    const ThemePalette theme = ThemeContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    TessivCard::paint(painter, QRectF(rect()), 14, theme.mint, std::nullopt);
    // Centres the symbol: (52 - 23) / 2 leaves 14.5 on every side.
    SymbolIcon::paint(painter, m_symbol, QRectF((kSide - 23) / 2.0, (kSide - 23) / 2.0, 23, 23), theme.accent);
}

}  // namespace tessiv
