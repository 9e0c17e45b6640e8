/*
 * Hands the exact decimal text of the cents to LocaleFormat, so no floating-point value comes
 * between, and maps the caller's rounding choice onto that class's own enum.
 */
#include "screens/invite/CommissionMoney.h"

#include "ui/LocaleFormat.h"

namespace tessiv {

QString commissionMoney(const PanelDecimal& cents, const QString& currencyCode, const std::optional<QLocale>& locale,
                        MoneyRounding rounding) {
    return LocaleFormat::currencyFromHundredthsText(cents.toString(), currencyCode, locale,
                                                    rounding == MoneyRounding::towardZero
                                                        ? LocaleFormat::Rounding::towardZero
                                                        : LocaleFormat::Rounding::nearest);
}

}  // namespace tessiv
