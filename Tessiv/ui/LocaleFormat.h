#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QtGlobal>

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

    // How an amount with more than two decimals reaches two.
    enum class Rounding { nearest, towardZero };
    // The same money from the exact decimal text of an amount in hundredths
    // ("1234", "-10050.7", as PanelDecimal::toString() writes it), moved two
    // places by ICU itself, so every digit of a 38-digit amount stays. A code
    // ICU does not know ("USDT") gives the number and the code's text. Empty
    // when the text is no decimal.
    static QString currencyFromHundredthsText(const QString& decimalText, const QString& isoCode,
                                              const std::optional<QLocale>& locale = std::nullopt,
                                              Rounding rounding = Rounding::nearest);
    // A rate given in per cent ("12.5" is 12.5 %), 0 to 2 fraction digits.
    static QString percent(const QString& decimalText, const std::optional<QLocale>& locale = std::nullopt);
    // A whole number with the locale's digit grouping.
    static QString integer(qint64 value, const std::optional<QLocale>& locale = std::nullopt);

    // --- Dates and byte counts ---

    // A day as the locale writes it with year, abbreviated month and day
    // ("Jan 5, 2026", "2026年1月5日"), in the given time zone (the system's
    // by default). Empty when the instant is invalid or cannot be written.
    static QString mediumDate(const QDateTime& instant, const std::optional<QLocale>& locale = std::nullopt,
                              const QTimeZone& zone = QTimeZone::systemTimeZone());
    // A date and time with year, abbreviated month, day, hour (with the
    // day-period marker where the locale uses a 12-hour clock) and minutes
    // ("Jan 5, 2025, 3:07 PM", "2025年1月5日 15:07"). Empty as mediumDate.
    static QString mediumDateTime(const QDateTime& instant, const std::optional<QLocale>& locale = std::nullopt,
                                  const QTimeZone& zone = QTimeZone::systemTimeZone());
    // A day with the time of day: year, two-digit month and day, hour (with
    // the AM/PM marker where the locale uses a 12-hour clock) and minute.
    static QString dateTime(const QDateTime& instant, const std::optional<QLocale>& locale = std::nullopt,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());
    // A moment without year or seconds: abbreviated month, day, hour in the
    // locale's hour cycle and minute ("Jan 5, 3:07 PM", "1月5日 15:07").
    static QString monthDayTime(const QDateTime& instant, const std::optional<QLocale>& locale = std::nullopt,
                                const QTimeZone& zone = QTimeZone::systemTimeZone());
    // A size in steps of 1024: bytes, KB, MB, GB, TB, PB, EB. Bytes and KB
    // without decimals, MB with at most one, larger units with at most two,
    // trailing zeros dropped ("0 bytes", "1 KB", "1.5 MB", "8 EB").
    static QString byteCount(qint64 bytes, const std::optional<QLocale>& locale = std::nullopt);
};

}  // namespace tessiv
