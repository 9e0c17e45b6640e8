#pragma once

#include "panel/PanelDecimal.h"

#include <QDateTime>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;
class PanelObjectReader;

// One usage record ("user/stat/getTrafficLog").
struct PanelTrafficRecord {
    QDateTime recordedAt;  // Unix seconds, 0 included
    qint64 uploadedBytes = 0;
    qint64 downloadedBytes = 0;
    std::optional<PanelDecimal> serverRate;  // the multiplier applied

    // "record_at", "u" and "d" required non-negative integers; "server_rate"
    // through decodeRate.
    static PanelTrafficRecord fromJson(const JsonValue& value);

    // "server_rate": none when missing or null; a JSON number of 0 or more, or
    // a text of digits with at most one "." between digits; anything else
    // fails the record ("Expected a nonnegative rate.").
    static std::optional<PanelDecimal> decodeRate(const PanelObjectReader& reader);

    // floor((upload + download) x rate), exact to 38 digits; none without a
    // rate, when the product loses precision, or outside 0 to INT64_MAX.
    std::optional<qint64> countedBytes() const;

    friend bool operator==(const PanelTrafficRecord&, const PanelTrafficRecord&) = default;
};

}  // namespace tessiv
