#include "LocaleFormat.h"

#include "Localization.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <string>

namespace tessiv {

std::string LocaleFormat::icuLocaleName(const std::optional<QLocale>& locale) {
    return AppLocalization::isEnglish(locale) ? "en" : "zh_Hans";
}

QString LocaleFormat::currencyFromHundredths(qint64 amount, const QString& isoCode,
                                             const std::optional<QLocale>& locale) {
    // "q.rr" from the magnitude in integers: INT64_MIN has no positive twin,
    // and no binary fraction ever touches the amount.
    const quint64 magnitude = amount < 0 ? 0 - static_cast<quint64>(amount) : static_cast<quint64>(amount);
    const quint64 remainder = magnitude % 100;
    std::string text = amount < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + remainder / 10);
    text += static_cast<char>('0' + remainder % 10);

    UErrorCode status = U_ZERO_ERROR;
    const std::u16string code = isoCode.toStdU16String();
    const icu::CurrencyUnit currency(code.c_str(), status);
    if (U_FAILURE(status)) return {};
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()))
                               .unit(currency)
                               .precision(icu::number::Precision::minMaxFraction(0, 2));
    const icu::number::FormattedNumber formatted = formatter.formatDecimal(text, status);
    const icu::UnicodeString result = formatted.toString(status);
    if (U_FAILURE(status)) return {};
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

}  // namespace tessiv
