#include "ui/Localization.h"

#include "settings/UserDefaults.h"
#include "ui/AppPreferences.h"

namespace tessiv {

QHash<QString, QString> buildLocalizationTable(const std::vector<LocalizationRow>& rows) {
    QHash<QString, QString> table;
    table.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& [key, english] : rows) table.insert(key, english);
    return table;
}

QLocale AppLocalization::locale() {
    const auto defaults = platform::UserDefaults::standard();
    return localeFor(appLanguageFromRaw(defaults ? defaults->string(AppPreferences::kLanguageKey) : std::nullopt));
}

bool AppLocalization::isEnglish(const std::optional<QLocale>& locale) {
    // QLocale("C") and unknown names have no language of their own: Chinese.
    // The stored preference is read only when no locale is given.
    return (locale ? *locale : AppLocalization::locale()).language() == QLocale::English;
}

QString L(const QString& key, const std::optional<QLocale>& locale) {
    if (!AppLocalization::isEnglish(locale)) return key;
    const auto& main = AppLocalization::english();
    if (const auto it = main.constFind(key); it != main.cend()) return it.value();
    const auto& core = CoreStrings::english();
    if (const auto it = core.constFind(key); it != core.cend()) return it.value();
    return key;
}

}  // namespace tessiv
