#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tessiv {

// A billing period of a plan. Its raw value is both the plan's price key and
// the period text the order operations send and receive.
enum class PanelPeriod { month, quarter, halfYear, year, twoYears, threeYears, oneTime, resetTraffic };

// Every period, in the store's order.
inline constexpr std::array<PanelPeriod, 8> kAllPanelPeriods = {
    PanelPeriod::month,    PanelPeriod::quarter,    PanelPeriod::halfYear, PanelPeriod::year,
    PanelPeriod::twoYears, PanelPeriod::threeYears, PanelPeriod::oneTime,  PanelPeriod::resetTraffic};

QString rawValue(PanelPeriod period);
// Exactly one of the eight raw values, letter case included; else nothing.
std::optional<PanelPeriod> panelPeriod(QStringView rawValue);

}  // namespace tessiv
