#pragma once

#include "panel/PanelTrafficQuota.h"
#include "panel/PanelTrafficRecord.h"

#include <QLocale>
#include <QString>

#include <array>
#include <optional>

namespace tessiv {

// The allowance in whole bytes: what was used (the largest 64-bit count when
// the sum overflows), what remains (never below zero) and the limit.
struct TrafficAllowanceFigures {
    qint64 used = 0;
    qint64 remaining = 0;
    qint64 total = 0;

    static TrafficAllowanceFigures of(const PanelTrafficQuota& quota);
    friend bool operator==(const TrafficAllowanceFigures&, const TrafficAllowanceFigures&) = default;
};

// The columns of the usage table, in the order they are shown.
enum class TrafficColumn { date, upload, download, total };
inline constexpr std::array<TrafficColumn, 4> kTrafficColumns{TrafficColumn::date, TrafficColumn::upload,
                                                              TrafficColumn::download, TrafficColumn::total};

QString trafficColumnTitle(TrafficColumn column, const std::optional<QLocale>& locale);
// The text of one cell; none when the record has no value for the column.
std::optional<QString> trafficRecordValue(const PanelTrafficRecord& record, TrafficColumn column,
                                          const std::optional<QLocale>& locale);
// What a cell shows: the value, or an em dash.
QString trafficCellText(const std::optional<QString>& value);
// What assistive technologies read for a cell: the title, a space and the
// value, or "Unavailable" in place of a missing one.
QString trafficCellSpoken(TrafficColumn column, const std::optional<QString>& value,
                          const std::optional<QLocale>& locale);

}  // namespace tessiv
