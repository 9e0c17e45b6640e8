#include "ui/widgets/ThemedLabel.h"

namespace tessiv {

ThemedLabel::ThemedLabel(const QString& text, PaletteColor color, QWidget* parent)
    : QLabel(parent), m_color(color) {
    setTextFormat(Qt::PlainText);
    setText(text);
    applyColor();
}

void ThemedLabel::setColor(PaletteColor color) {
    m_color = color;
    applyColor();
}

bool ThemedLabel::event(QEvent* event) {
    // A label built before its tree joined a themed window catches up when shown.
    if (ThemeContext::affectsPalette(event) || event->type() == QEvent::Show) applyColor();
    return QLabel::event(event);
}

void ThemedLabel::applyColor() {
    const QColor color = ThemeContext::palette(this).*m_color;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

}  // namespace tessiv
