/*
 * Turns money, dates and byte sizes into text for the interface language. The optional locale is
 * first reduced to one of two ICU locale names, so ICU sees only English or simplified Chinese
 * here. Money and dates are laid out by ICU and come back empty when it reports a failure. Sizes
 * are put together from integers with separators learnt from one ICU sample per thread and locale
 * name, and go through ICU only when that sample has an unexpected form, so a size always yields
 * some text.
 */
#include "LocaleFormat.h"

#include "Localization.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <map>
#include <cmath>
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
    // The sign is written apart from the digits because the whole part alone can lose it: -5 has
    // magnitude 5, whole part 0 and remainder 5, and becomes "-0.05".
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
    // The explicit precision replaces the currency's own number of decimals, so 1200 reads as 12
    // and 1250 as 12.5, whatever the currency.
    const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()))
                               .unit(currency)
                               .precision(icu::number::Precision::minMaxFraction(0, 2));
    // ICU parses the text as a decimal number, so no double is involved. A failure stays in
    // `status` through toString(), which is why one check after both calls is enough.
    const icu::number::FormattedNumber formatted = formatter.formatDecimal(text, status);
    const icu::UnicodeString result = formatted.toString(status);
    if (U_FAILURE(status)) return {};
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

// --- Dates and byte counts ---

namespace {

// The length is passed because ICU's buffer need not end in a null. QString copies the units, so
// the result may outlive `text`.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString LocaleFormat::mediumDate(const QDateTime& instant, const std::optional<QLocale>& locale,
                                 const QTimeZone& zone) {
    if (!instant.isValid()) return {};
    const icu::Locale icuLocale(icuLocaleName(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status) || !generator) return {};
    // The skeleton only names the wanted fields; the generator supplies their order and
    // punctuation for the locale.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMd"), status);
    if (U_FAILURE(status)) return {};
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    if (U_FAILURE(status)) return {};
    const QByteArray zoneId = zone.isValid() ? zone.id() : QByteArray();
    std::unique_ptr<icu::TimeZone> icuZone(
        zoneId.isEmpty() ? icu::TimeZone::createDefault()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId.toStdString())));
    // ICU answers an id it does not know with its "unknown" zone, which behaves like GMT and could
    // show the wrong day, so the system's zone takes its place.
    if (*icuZone == icu::TimeZone::getUnknown()) icuZone.reset(icu::TimeZone::createDefault());
    // The format takes ownership of the zone, hence release(); `icuZone` is null from here on.
    format.adoptTimeZone(icuZone.release());
    // ICU's calendar ends near year 140 million; a date beyond it is no date.
    const double milliseconds = double(instant.toMSecsSinceEpoch());
    constexpr double kLimit = 183882168921600000.0;
    if (milliseconds > kLimit || milliseconds < -kLimit) return {};
    icu::UnicodeString written;
    icu::FieldPosition position;
    format.format(milliseconds, written, position, status);
    if (U_FAILURE(status) || written.isBogus()) return {};
    return fromIcu(written);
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
    // One map per thread needs no lock. References into a std::map survive later insertions, so
    // the returned shape stays valid while the thread runs. An invalid shape is kept too, so a
    // failed sample is not tried again.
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
    // Matches seven units such as "1,234.5": the group separator at index 1, the decimal one at
    // index 5. Other groupings, other digits or longer separators leave the shape invalid.
    if (text.size() == 7 && text.startsWith(u'1') && text.mid(2, 3) == u"234" && text.endsWith(u'5') &&
        !text.at(1).isDigit() && !text.at(5).isDigit()) {
        shape = {true, text.at(1), text.at(5)};
    }
    return shapes.emplace(name, shape).first->second;
}

QString groupedDigits(quint64 whole, const NumberShape& shape) {
    QString digits = QString::number(whole);
    // Works from the right so that earlier positions stay correct: 1234567 gets separators at 4
    // and then 1, giving 1,234,567. Three digits or fewer get none.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, shape.group);
    return digits;
}

}  // namespace

QString LocaleFormat::byteCount(qint64 bytes, const std::optional<QLocale>& locale) {
    const bool english = AppLocalization::isEnglish(locale);
    // Comparing on both sides avoids negating `bytes`, which would overflow for INT64_MIN.
    if (bytes > -1024 && bytes < 1024) {
        const QString number = QString::number(bytes);
        if (english) return number + ((bytes == 1 || bytes == -1) ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
        return number + QStringLiteral(" 字节");
    }
    static constexpr std::array<const char16_t*, 6> kUnits{u"KB", u"MB", u"GB", u"TB", u"PB", u"EB"};
    // A long double keeps INT64_MAX exact enough for two decimals of EB.
    long double magnitude = bytes < 0 ? -static_cast<long double>(bytes) : static_cast<long double>(bytes);
    std::size_t unit = 0;
    // This first division reaches KB, index 0, so the loop counts only the steps after it: 1572864
    // becomes 1536 KB, then 1.5 at index 1, MB. EB is the last unit, however large the value.
    magnitude /= 1024;
    while (unit + 1 < kUnits.size() && magnitude >= 1024) {
        magnitude /= 1024;
        ++unit;
    }
    auto decimalsOf = [](std::size_t index) { return index == 0 ? 0 : index == 1 ? 1 : 2; };
    // A value that rounds up to 1024 is written in the next unit.
    const long double scale = std::pow(10.0L, decimalsOf(unit));
    // 1048575 bytes are 1023.999 KB, which would round to "1024 KB"; the step makes it "1 MB".
    // `scale` still belongs to the smaller unit afterwards, but the value is then so close below 1
    // that it rounds to 1 with either scale.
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
        // Rounds the magnitude half up, so negative sizes mirror positive ones. 1.5 MB gives 15
        // with factor 10: whole part 1, fraction 5.
        const quint64 scaled = static_cast<quint64>(std::floor(static_cast<long double>(std::fabs(value)) * scale + 0.5L));
        const auto factor = static_cast<quint64>(scale);
        written = groupedDigits(scaled / factor, shape);
        quint64 fraction = scaled % factor;
        int places = decimals;
        while (places > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        // Padding restores leading zeros lost in the integer: 1.05 GB has fraction 5 with two
        // places and needs "05", or it would read 1.5.
        if (places > 0) written += shape.decimal + QString::number(fraction).rightJustified(places, u'0');
        if (value < 0) written.prepend(u'-');
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::number::LocalizedNumberFormatter formatter =
            icu::number::NumberFormatter::withLocale(icu::Locale(icuLocaleName(locale).c_str()))
                .precision(icu::number::Precision::maxFraction(decimals))
                .roundingMode(UNUM_ROUND_HALFUP);
        const icu::UnicodeString number = formatter.formatDouble(value, status).toString(status);
        // If ICU fails here as well, Qt writes the plain number, ungrouped and with its trailing
        // zeros.
        written = U_SUCCESS(status) ? fromIcu(number) : QString::number(value, 'f', decimals);
    }
    return written + u' ' + QString::fromUtf16(kUnits[unit]);
}

}  // namespace tessiv
