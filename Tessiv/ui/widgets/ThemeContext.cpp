#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace tessiv {
namespace {

constexpr char kProperty[] = "tessivTheme";

}  // namespace

ThemePalette ThemeContext::palette(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kProperty);
        if (value.isValid()) return value.value<ThemePalette>();
    }
    return ThemePalette::green();
}

void ThemeContext::set(QWidget* root, const ThemePalette& palette) {
    root->setProperty(kProperty, QVariant::fromValue(palette));
    QEvent event(changeEventType());
    QCoreApplication::sendEvent(root, &event);
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* child : children) QCoreApplication::sendEvent(child, &event);
}

QEvent::Type ThemeContext::changeEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool ThemeContext::affectsPalette(const QEvent* event) {
    return event->type() == changeEventType() || event->type() == QEvent::ParentChange;
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace tessiv
