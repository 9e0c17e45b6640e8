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

    // An amount in hundredths of a unit (fen, cents) as money in the ISO 4217
    // currency `isoCode`: exact for every 64-bit amount, 0 to 2 fraction
    // digits (trailing zeros dropped), symbol, grouping and negative form from
    // the locale. Empty when ICU cannot format it.
    static QString currencyFromHundredths(qint64 amount, const QString& isoCode,
                                          const std::optional<QLocale>& locale = std::nullopt);
};

}  // namespace tessiv
