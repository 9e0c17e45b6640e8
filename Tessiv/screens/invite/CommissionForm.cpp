#include "screens/invite/CommissionForm.h"

#include "ui/Localization.h"
#include "ui/TextMeasures.h"

#include <array>
#include <charconv>

namespace tessiv {

namespace {

bool isAsciiDigits(QStringView piece) {
    for (const QChar c : piece) {
        if (c.unicode() < u'0' || c.unicode() > u'9') return false;
    }
    return true;
}

// An empty piece is 0; more than 19 digits, or a value past INT64_MAX, is none.
std::optional<qint64> wholeNumber(QStringView piece) {
    if (piece.isEmpty()) return 0;
    std::array<char, 20> digits{};
    if (piece.size() > qsizetype(digits.size())) return std::nullopt;
    for (qsizetype i = 0; i < piece.size(); ++i) digits[size_t(i)] = char(piece[i].unicode());
    qint64 value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + piece.size(), value);
    if (error != std::errc() || end != digits.data() + piece.size()) return std::nullopt;
    return value;
}

// The locale's decimal separator, "." when it gives none; the last answer is
// kept, as a form asks for the same locale on every keystroke.
QString decimalSeparator(const QLocale& locale) {
    thread_local std::optional<std::pair<QLocale, QString>> last;
    if (!last || !(last->first == locale)) {
        QString separator = locale.decimalPoint();
        if (separator.isEmpty()) separator = QStringLiteral(".");
        last.emplace(locale, separator);
    }
    return last->second;
}

// Whether whole `cents` fit within the available amount, compared exactly.
bool withinAvailable(qint64 cents, const PanelDecimal& available) {
    // The floor of the available amount decides for whole cents; only an
    // amount beyond 64 bits needs the decimal comparison.
    if (const auto floor = available.floorToInt64()) return cents <= *floor;
    return PanelDecimal::fromInteger(cents) <= available;
}

}  // namespace

std::optional<qint64> CommissionForm::transferCents(QStringView text, const PanelDecimal& availableCents,
                                                    const std::optional<QLocale>& locale) {
    const QString separator = decimalSeparator(locale ? *locale : AppLocalization::locale());
    QStringView whole = text.trimmed();
    // Every separator counts as a point; a longer separator is replaced first.
    QString replaced;
    if (separator.size() > 1) {
        replaced = whole.toString().replace(separator, QStringLiteral("."));
        whole = replaced;
    }
    const char16_t alternative = separator.size() == 1 ? separator[0].unicode() : u'.';
    const auto isPoint = [alternative](QChar c) { return c.unicode() == u'.' || c.unicode() == alternative; };
    qsizetype point = -1;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        if (!isPoint(whole[i])) continue;
        if (point >= 0) return std::nullopt;  // three or more pieces
        point = i;
    }
    const QStringView first = point < 0 ? whole : whole.first(point);
    const std::optional<QStringView> second =
        point < 0 ? std::nullopt : std::optional<QStringView>(whole.sliced(point + 1));
    if (!isAsciiDigits(first) || (second && !isAsciiDigits(*second))) return std::nullopt;
    const auto units = wholeNumber(first);
    if (!units) return std::nullopt;
    qint64 cents = 0;
    if (__builtin_mul_overflow(*units, qint64(100), &cents)) return std::nullopt;
    if (second) {
        if (second->isEmpty() || second->size() > 2) return std::nullopt;
        qint64 fraction = (*second)[0].unicode() - u'0';
        fraction = second->size() == 1 ? fraction * 10 : fraction * 10 + ((*second)[1].unicode() - u'0');
        if (__builtin_add_overflow(cents, fraction, &cents)) return std::nullopt;
    }
    if (cents < 1) return std::nullopt;
    if (!withinAvailable(cents, availableCents)) return std::nullopt;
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
