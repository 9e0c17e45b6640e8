/*
 * Turns the panel's raw byte counts and dates into the figures and texts of the usage page. The
 * view asks trafficRecordValue for a cell, then passes the optional result to trafficCellText for
 * display or trafficCellSpoken for assistive technologies. Keeping a missing value as an empty
 * optional until that last step lets each choose its own wording.
 */
#include "screens/usage/TrafficFigures.h"

#include "ui/LocaleFormat.h"
#include "ui/Localization.h"

#include <limits>

namespace tessiv {

TrafficAllowanceFigures TrafficAllowanceFigures::of(const PanelTrafficQuota& quota) {
    qint64 sum = 0;
    const bool overflowed = __builtin_add_overflow(quota.uploadedBytes, quota.downloadedBytes, &sum);
    const qint64 used = overflowed ? std::numeric_limits<qint64>::max() : sum;
    // Only the remainder uses the capped sum; `used` may exceed the limit. With 30 up, 80 down and
    // a limit of 100, used is 110, capped 100 and remaining 0.
    const qint64 capped = (overflowed || sum >= quota.limitBytes) ? quota.limitBytes : sum;
    return {used, quota.limitBytes - capped, quota.limitBytes};
}

QString trafficColumnTitle(TrafficColumn column, const std::optional<QLocale>& locale) {
    switch (column) {
    case TrafficColumn::date: return localized(QStringLiteral("日期"), QStringLiteral("Date"), locale);
    case TrafficColumn::upload: return localized(QStringLiteral("上传"), QStringLiteral("Upload"), locale);
    case TrafficColumn::download: return localized(QStringLiteral("下载"), QStringLiteral("Download"), locale);
    case TrafficColumn::total: return localized(QStringLiteral("总流量"), QStringLiteral("Total"), locale);
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::optional<QString> trafficRecordValue(const PanelTrafficRecord& record, TrafficColumn column,
                                          const std::optional<QLocale>& locale) {
    switch (column) {
    case TrafficColumn::date:
        // The panel writes 0 or less for a date it does not know.
        if (!record.recordedAt.isValid() || record.recordedAt.toSecsSinceEpoch() < 1) return std::nullopt;
        return LocaleFormat::mediumDate(record.recordedAt, locale);
    case TrafficColumn::upload: return LocaleFormat::byteCount(record.uploadedBytes, locale);
    case TrafficColumn::download: return LocaleFormat::byteCount(record.downloadedBytes, locale);
    case TrafficColumn::total:
        // The total is the record's own counted figure, which can be absent; it isn't replaced by
        // upload plus download.
        if (const std::optional<qint64> counted = record.countedBytes()) return LocaleFormat::byteCount(*counted, locale);
        return std::nullopt;
    }
    return std::nullopt;
}

QString trafficCellText(const std::optional<QString>& value) { return value.value_or(QStringLiteral("—")); }

QString trafficCellSpoken(TrafficColumn column, const std::optional<QString>& value,
                          const std::optional<QLocale>& locale) {
    return trafficColumnTitle(column, locale) + u' ' +
           value.value_or(localized(QStringLiteral("暂无数据"), QStringLiteral("Unavailable"), locale));
}

}  // namespace tessiv
