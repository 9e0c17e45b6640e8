#include "ui/Localization.h"

#include "settings/UserDefaults.h"

namespace tessiv {

QLocale AppLocalization::locale() {
    const auto defaults = platform::UserDefaults::standard();
    const auto language = defaults ? defaults->string(QStringLiteral("tessiv.preferences.language")) : std::nullopt;
    if (language && *language == QLatin1String("en")) return QLocale(QLocale::English);
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

bool AppLocalization::isEnglish(const std::optional<QLocale>& locale) {
    return locale.value_or(AppLocalization::locale()).language() == QLocale::English;
}

QString L(const QString& key, const std::optional<QLocale>& locale) {
    if (!AppLocalization::isEnglish(locale)) return key;
    if (const auto it = AppLocalization::english().constFind(key); it != AppLocalization::english().cend()) {
        return it.value();
    }
    if (const auto it = CoreStrings::english().constFind(key); it != CoreStrings::english().cend()) {
        return it.value();
    }
    return key;
}

}  // namespace tessiv
