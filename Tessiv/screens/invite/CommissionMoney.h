#pragma once

#include "panel/PanelDecimal.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tessiv {

enum class MoneyRounding { nearest, towardZero };

// Commission cents (exact, possibly with a fraction of a cent) as money in the
// ISO 4217 currency, 0 to 2 fraction digits. The available commission rounds
// toward zero, so it never shows a cent that a transfer could not move.
QString commissionMoney(const PanelDecimal& cents, const QString& currencyCode,
                        const std::optional<QLocale>& locale = std::nullopt,
                        MoneyRounding rounding = MoneyRounding::nearest);

}  // namespace tessiv
