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

namespace {

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Formats an exact decimal text with `formatter`; empty on any failure.
QString formatDecimalText(const icu::number::LocalizedNumberFormatter& formatter, const QString& decimalText) {
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray text = decimalText.toLatin1();
    const icu::number::FormattedNumber formatted =
        formatter.formatDecimal(icu::StringPiece(text.constData(), static_cast<int32_t>(text.size())), status);
    const icu::UnicodeString result = formatted.toString(status);
    if (U_FAILURE(status)) return {};
    return fromIcu(result);
}

// Plain positional decimals only: ICU would also read exponents and "NaN".
bool isPlainDecimal(const QString& text) {
    qsizetype index = text.startsWith(u'-') ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; index < text.size(); ++index) {
        const char16_t c = text[index].unicode();
        if (c >= u'0' && c <= u'9') {
            digits = true;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

}  // namespace

QString LocaleFormat::currencyFromHundredths(qint64 amount, const QString& isoCode,
                                             const std::optional<QLocale>& locale) {
    return currencyFromHundredthsText(QString::number(amount), isoCode, locale);
}

QString LocaleFormat::currencyFromHundredthsText(const QString& decimalText, const QString& isoCode,
                                                 const std::optional<QLocale>& locale, Rounding rounding) {
    if (!isPlainDecimal(decimalText)) return {};
    const auto number = icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()))
                            .scale(icu::number::Scale::powerOfTen(-2))
                            .precision(icu::number::Precision::minMaxFraction(0, 2))
                            .roundingMode(rounding == Rounding::towardZero ? UNUM_ROUND_DOWN : UNUM_ROUND_HALFEVEN);
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string code = isoCode.toStdU16String();
    // ICU takes the first three letters of a longer code ("USDT" as "USD"),
    // so only a code of exactly three is handed to it.
    if (code.size() == 3) {
        const icu::CurrencyUnit currency(code.c_str(), status);
        if (U_SUCCESS(status)) {
            const QString money = formatDecimalText(number.unit(currency), decimalText);
            if (!money.isEmpty()) return money;
        }
    }
    const QString plain = formatDecimalText(number, decimalText);
    if (plain.isEmpty()) return {};
    return isoCode.isEmpty() ? plain : plain + u'\u00A0' + isoCode;
}

QString LocaleFormat::percent(const QString& decimalText, const std::optional<QLocale>& locale) {
    if (!isPlainDecimal(decimalText)) return {};
    // ICU's percent unit does not multiply: 12.5 is written "12.5%".
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()))
                               .unit(icu::NoUnit::percent())
                               .precision(icu::number::Precision::minMaxFraction(0, 2));
    return formatDecimalText(formatter, decimalText);
}

QString LocaleFormat::integer(qint64 value, const std::optional<QLocale>& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()));
    const icu::UnicodeString result = formatter.formatInt(value, status).toString(status);
    if (U_FAILURE(status)) return QString::number(value);
    return fromIcu(result);
}

// --- Dates and byte counts ---

namespace {

// An instant written with the locale's best pattern for `skeleton`.
QString skeletonDate(const QDateTime& instant, const char16_t* skeleton, const std::optional<QLocale>& locale,
                     const QTimeZone& zone) {
    if (!instant.isValid()) return {};
    // ICU locale data is slow to load: one formatter per locale, skeleton
    // and zone is kept for this thread (lists format many dates at once).
    const std::string localeName = LocaleFormat::icuLocaleName(locale);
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

}  // namespace

QString LocaleFormat::mediumDate(const QDateTime& instant, const std::optional<QLocale>& locale,
                                 const QTimeZone& zone) {
    return skeletonDate(instant, u"yMMMd", locale, zone);
}

QString LocaleFormat::dateTime(const QDateTime& instant, const std::optional<QLocale>& locale,
                               const QTimeZone& zone) {
    return skeletonDate(instant, u"yMMddjmm", locale, zone);
}

QString LocaleFormat::monthDayTime(const QDateTime& instant, const std::optional<QLocale>& locale,
                                   const QTimeZone& zone) {
    return skeletonDate(instant, u"MMMdjmm", locale, zone);
}

QString LocaleFormat::mediumDateTime(const QDateTime& instant, const std::optional<QLocale>& locale,
                                     const QTimeZone& zone) {
    return skeletonDate(instant, u"yMMMdjmm", locale, zone);
}

namespace {

// How a locale writes 1234.5: its grouping and decimal separators, when it
// writes Western digits grouped by three.
struct NumberShape {
    bool valid = false;
    QChar group;
    QChar decimal;
};

const NumberShape& numberShape(const std::string& name) {
    thread_local std::map<std::string, NumberShape> shapes;
    auto found = shapes.find(name);
    if (found != shapes.end()) return found->second;
    NumberShape shape;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString sample = icu::number::NumberFormatter::withLocale(icu::Locale(name.c_str()))
                                          .precision(icu::number::Precision::maxFraction(1))
                                          .formatDouble(1234.5, status)
                                          .toString(status);
    const QString text = U_SUCCESS(status) ? fromIcu(sample) : QString();
    if (text.size() == 7 && text.startsWith(u'1') && text.mid(2, 3) == u"234" && text.endsWith(u'5') &&
        !text.at(1).isDigit() && !text.at(5).isDigit()) {
        shape = {true, text.at(1), text.at(5)};
    }
    return shapes.emplace(name, shape).first->second;
}

QString groupedDigits(quint64 whole, const NumberShape& shape) {
    QString digits = QString::number(whole);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, shape.group);
    return digits;
}

}  // namespace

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
    // A size holds at most four whole digits and two decimals, so it is
    // written here from integers with the locale's own separators (learnt
    // once per thread from ICU); long usage tables write thousands of them.
    const int decimals = decimalsOf(unit);
    const NumberShape& shape = numberShape(icuLocaleName(locale));
    const double value = double(bytes < 0 ? -magnitude : magnitude);
    QString written;
    if (shape.valid) {
        const quint64 scaled = static_cast<quint64>(std::floor(static_cast<long double>(std::fabs(value)) * scale + 0.5L));
        const auto factor = static_cast<quint64>(scale);
        written = groupedDigits(scaled / factor, shape);
        quint64 fraction = scaled % factor;
        int places = decimals;
        while (places > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        if (places > 0) written += shape.decimal + QString::number(fraction).rightJustified(places, u'0');
        if (value < 0) written.prepend(u'-');
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::number::LocalizedNumberFormatter formatter =
            icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()))
                .precision(icu::number::Precision::maxFraction(decimals))
                .roundingMode(UNUM_ROUND_HALFUP);
        const icu::UnicodeString number = formatter.formatDouble(value, status).toString(status);
        written = U_SUCCESS(status) ? fromIcu(number) : QString::number(value, 'f', decimals);
    }
    return written + u' ' + QString::fromUtf16(kUnits[unit]);
}

}  // namespace tessiv
