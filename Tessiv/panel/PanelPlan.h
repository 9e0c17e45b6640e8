#pragma once

#include "panel/PanelDecimal.h"
#include "panel/PanelPeriod.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;

// A plan on sale ("user/plan/fetch"). Amounts are whole fen.
struct PanelPlan {
    qint64 id = 0;
    QString name;
    QString content;  // description, HTML or plain text; empty when none
    std::optional<qint64> transferGB;
    std::optional<qint64> remainingCapacity;  // none: no limit
    QMap<PanelPeriod, qint64> prices;         // only the periods on sale

    // A period is on sale when its raw-value key holds a lenient integer of
    // 0 or more; prices, allowance and capacity never fail the plan.
    static PanelPlan fromJson(const JsonValue& value);

    friend bool operator==(const PanelPlan&, const PanelPlan&) = default;
};

// A way to pay ("user/order/getPaymentMethod").
struct PanelPaymentMethod {
    qint64 id = 0;
    QString name;
    qint64 fixedFee = 0;          // fen
    PanelDecimal percentageFee;   // percent of the amount

    // "handling_fee_percent": a JSON number, or a text read whole as a
    // decimal; anything else, or a value beyond the decimal range, is 0. A
    // negative percentage is kept as sent.
    static PanelPaymentMethod fromJson(const JsonValue& value);

    friend bool operator==(const PanelPaymentMethod&, const PanelPaymentMethod&) = default;
};

}  // namespace tessiv
