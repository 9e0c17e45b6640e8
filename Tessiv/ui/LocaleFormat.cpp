#include "LocaleFormat.h"

#include "Localization.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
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

// --- Dates and byte counts ---

namespace {

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString LocaleFormat::mediumDate(const QDateTime& instant, const std::optional<QLocale>& locale,
                                 const QTimeZone& zone) {
    return withSkeleton(instant, u"yMMMd", locale, zone);
}

QString LocaleFormat::monthDayTime(const QDateTime& instant, const std::optional<QLocale>& locale,
                                   const QTimeZone& zone) {
    return withSkeleton(instant, u"MMMdjmm", locale, zone);
}

QString LocaleFormat::withSkeleton(const QDateTime& instant, const char16_t* skeleton,
                                   const std::optional<QLocale>& locale, const QTimeZone& zone) {
    if (!instant.isValid()) return {};
    // ICU locale data is slow to load: one formatter per locale, skeleton
    // and zone is kept for this thread (lists format many dates at once).
    const std::string localeName = icuLocaleName(locale);
    const QByteArray zoneId = zone.isValid() ? zone.id() : QByteArray();
    const std::string key = localeName + '|' + QString::fromUtf16(skeleton).toStdString() + '|' + zoneId.toStdString();
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
    auto found = formats.find(key);
    if (found == formats.end()) {
        const icu::Locale icuLocale(localeName.c_str());
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale, status));
        if (U_FAILURE(status) || !generator) return {};
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        if (U_FAILURE(status)) return {};
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
        if (U_FAILURE(status)) return {};
        std::unique_ptr<icu::TimeZone> icuZone(
            zoneId.isEmpty() ? icu::TimeZone::createDefault()
                             : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.toStdString())));
        if (*icuZone == icu::TimeZone::getUnknown()) icuZone.reset(icu::TimeZone::createDefault());
        format->adoptTimeZone(icuZone.release());
        found = formats.emplace(key, std::move(format)).first;
    }
    // ICU's calendar ends near year 140 million; a date beyond it is no date.
    const double milliseconds = double(instant.toMSecsSinceEpoch());
    constexpr double kLimit = 183882168921600000.0;
    if (milliseconds > kLimit || milliseconds < -kLimit) return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString written;
    icu::FieldPosition position;
    found->second->format(milliseconds, written, position, status);
    if (U_FAILURE(status) || written.isBogus()) return {};
    return fromIcu(written);
}

QString LocaleFormat::byteCount(qint64 bytes, const std::optional<QLocale>& locale) {
    const bool english = AppLocalization::isEnglish(locale);
    if (bytes > -1024 && bytes < 1024) {
        const QString number = QString::number(bytes);
        if (english) return number + ((bytes == 1 || bytes == -1) ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
        return number + QStringLiteral(" 字节");
    }
    static constexpr std::array<const char16_t*, 6> kUnits{u"KB", u"MB", u"GB", u"TB", u"PB", u"EB"};
    // A long double keeps INT64_MAX exact enough for two decimals of EB.
    long double magnitude = bytes < 0 ? -static_cast<long double>(bytes) : static_cast<long double>(bytes);
    std::size_t unit = 0;
    magnitude /= 1024;
    while (unit + 1 < kUnits.size() && magnitude >= 1024) {
        magnitude /= 1024;
        ++unit;
    }
    auto decimalsOf = [](std::size_t index) { return index == 0 ? 0 : index == 1 ? 1 : 2; };
    // A value that rounds up to 1024 is written in the next unit.
    const long double scale = std::pow(10.0L, decimalsOf(unit));
    if (unit + 1 < kUnits.size() && std::round(magnitude * scale) / scale >= 1024) {
        magnitude /= 1024;
        ++unit;
    }
    const icu::Locale icuLocale(icuLocaleName(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::LocalizedNumberFormatter formatter =
        icu::number::NumberFormatter::withLocale(icuLocale)
            .precision(icu::number::Precision::maxFraction(decimalsOf(unit)))
            .roundingMode(UNUM_ROUND_HALFUP);
    const double value = double(bytes < 0 ? -magnitude : magnitude);
    const icu::UnicodeString number = formatter.formatDouble(value, status).toString(status);
    const QString written = U_SUCCESS(status) ? fromIcu(number) : QString::number(value, 'f', decimalsOf(unit));
    return written + u' ' + QString::fromUtf16(kUnits[unit]);
}

}  // namespace tessiv
