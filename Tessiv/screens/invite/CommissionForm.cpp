#include "screens/invite/CommissionForm.h"

#include "ui/Localization.h"
#include "ui/TextMeasures.h"

#include <optional>
#include <utility>

namespace tessiv {

namespace {

// The locale's decimal separator, "." when it gives none. The last answer is
// kept per thread and returned by reference, as a form asks for the same
// locale on every keystroke; it stays valid until a call with another locale.
thread_local std::optional<std::pair<QLocale, QString>> lastSeparator;

Q_DECL_COLD_FUNCTION Q_NEVER_INLINE const QString& lookUpDecimalSeparator(const QLocale& locale) {
    QString separator = locale.decimalPoint();
    if (separator.isEmpty()) separator = QStringLiteral(".");
    return lastSeparator.emplace(locale, std::move(separator)).second;
}

inline const QString& decimalSeparator(const QLocale& locale) {
    if (lastSeparator && lastSeparator->first == locale) return lastSeparator->second;
    return lookUpDecimalSeparator(locale);
}

// Whether whole `cents` fit within the available amount, compared exactly.
bool withinAvailable(qint64 cents, const PanelDecimal& available) {
    // The floor of the available amount decides for whole cents; only an
    // amount beyond 64 bits needs the decimal comparison. The floor of the
    // last amount asked about is kept, as a sheet shows the same one while
    // the user types.
    thread_local std::pair<PanelDecimal, std::optional<qint64>> last{PanelDecimal(), 0};
    if (!(last.first == available)) last = {available, available.floorToInt64()};
    if (last.second) return cents <= *last.second;
    return PanelDecimal::fromInteger(cents) <= available;
}

// Whole cents of trimmed text in which "." and `point` both separate the
// units from the fraction: ASCII digits, at most one separator, a fraction of
// one or two digits. The units may be empty (0) and must fit 64 bits, as must
// the cents. Any other text gives 0, whatever made it fail, as 0 cents is no
// amount either.
inline qint64 centsOf(QStringView text, char16_t point) {
    const char16_t* at = text.utf16();
    const char16_t* const end = at + text.size();
    const auto isDigit = [](char16_t c) { return unsigned(c) - u'0' <= 9; };
    // Eighteen digits stay below 10^18 and cannot overflow; only a longer
    // run of digits is checked.
    qint64 units = 0;
    const char16_t* const unchecked = end - at > 18 ? at + 18 : end;
    for (; at != unchecked && isDigit(*at); ++at) units = units * 10 + (*at - u'0');
    for (; at != end && isDigit(*at); ++at) {
        if (__builtin_mul_overflow(units, qint64(10), &units) ||
            __builtin_add_overflow(units, qint64(*at - u'0'), &units)) {
            return 0;
        }
    }
    qint64 cents = 0;
    if (__builtin_mul_overflow(units, qint64(100), &cents)) return 0;
    if (at == end) return cents;
    if (*at != u'.' && *at != point) return 0;
    ++at;
    const qsizetype places = end - at;
    if (places < 1 || places > 2) return 0;  // "12." or three fraction digits
    const unsigned tens = unsigned(at[0]) - u'0';
    const unsigned ones = places == 2 ? unsigned(at[1]) - u'0' : 0;
    if (tens > 9 || ones > 9) return 0;
    if (__builtin_add_overflow(cents, qint64(tens * 10 + ones), &cents)) return 0;
    return cents;
}

// Whether the text may have white space at either end to trim. Printable
// ASCII at both ends needs no look at the rest.
inline bool mayNeedTrimming(QStringView text) {
    const auto plain = [](char16_t c) { return c > u' ' && c < 0x7F; };
    return !text.isEmpty() && !(plain(text.front().unicode()) && plain(text.back().unicode()));
}

}  // namespace

qint64 CommissionForm::transferCentsOrZero(QStringView text, const PanelDecimal& availableCents,
                                           const std::optional<QLocale>& locale) {
    // Both branches name the locale in place: a conditional of the two would
    // copy the given one on every keystroke.
    const QString& separator = locale ? decimalSeparator(*locale) : decimalSeparator(AppLocalization::locale());
    const QStringView trimmed = mayNeedTrimming(text) ? text.trimmed() : text;
    qint64 cents = 0;
    if (separator.size() == 1) {
        cents = centsOf(trimmed, separator.front().unicode());
    } else {
        // A separator of several code units: every occurrence becomes a point.
        const QString replaced = trimmed.toString().replace(separator, QStringLiteral("."));
        cents = centsOf(replaced, u'.');
    }
    if (cents < 1 || !withinAvailable(cents, availableCents)) return 0;
    return cents;
}

bool CommissionForm::showsAmountHint(const std::optional<QLocale>& locale) const {
    return !amount.trimmed().isEmpty() && !transferCents(locale);
}

std::optional<CommissionSubmission> CommissionForm::submission(const PanelCommissionOptions& options,
                                                               const std::optional<QLocale>& locale) const {
    if (action == CommissionAction::transfer) {
        const auto cents = transferCents(locale);
        if (!cents) return std::nullopt;
        return CommissionTransfer{*cents};
    }
    const QString trimmed = trimmedAccount();
    if (!(availableCents > PanelDecimal()) || options.withdrawalsClosed || !options.withdrawalMethods.contains(method) ||
        trimmed.isEmpty() || hasControlCharacter(trimmed)) {
        return std::nullopt;
    }
    return CommissionWithdrawal{method, trimmed};
}

}  // namespace tessiv
