#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <string>

namespace tessiv {

// Locale-aware numbers, money, dates and sizes for the interface language,
// through ICU. Every screen formats through here.
class LocaleFormat {
public:
    // The ICU locale name of an interface locale: "en" for English,
    // "zh_Hans" for Chinese (none: the interface locale now).
    static std::string icuLocaleName(const std::optional<QLocale>& locale = std::nullopt);
};

}  // namespace tessiv
