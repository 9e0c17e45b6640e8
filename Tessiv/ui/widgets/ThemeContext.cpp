#include "ui/widgets/ThemeContext.h"

#include "desktop/SystemTypefaces.h"
#include "ui/Localization.h"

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
    // A default font leaves its families unset, so a widget resolves them
    // from its parents and the application font rather than keeping the
    // ones of the language at the time it was built.
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QStringList interfaceFamilies(const QLocale& locale) {
    // The desktop's faces do not change while the application runs.
    static const QString latin = platform::SystemTypefaces::latinSans();
    static const QString chinese = platform::SystemTypefaces::simplifiedChineseSans();
    QStringList families =
        AppLocalization::isEnglish(locale) ? QStringList{latin, chinese} : QStringList{chinese, latin};
    families.removeAll(QString());
    return families;
}

void useInterfaceTypeface(const QLocale& locale) {
    const QStringList families = interfaceFamilies(locale);
    QFont font = QApplication::font();
    if (families.isEmpty() || font.families() == families) return;
    font.setFamilies(families);
    QApplication::setFont(font);
}

}  // namespace tessiv
