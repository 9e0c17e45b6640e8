#pragma once

#include <QtGlobal>

namespace tessiv {
class JsonValue;
}

namespace tessiv {

// The account's data allowance and use, in bytes, as the subscription reply
// gives them at its top level ("u", "d", "transfer_enable").
struct PanelTrafficQuota {
    qint64 uploadedBytes = 0;
    qint64 downloadedBytes = 0;
    qint64 limitBytes = 0;

    // "u", "d" and "transfer_enable", in that order, each a required
    // non-negative integer; throws PanelDecodingError.
    static PanelTrafficQuota fromJson(const JsonValue& value);

    friend bool operator==(const PanelTrafficQuota&, const PanelTrafficQuota&) = default;
};

}  // namespace tessiv
