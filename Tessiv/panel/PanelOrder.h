#pragma once

#include "panel/PanelPeriod.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;

// The payment status of an order, from the panel's codes: 0 pending,
// 1 processing, 2 cancelled, 3 completed, 4 discounted, any other unknown.
class PanelOrderStatus {
public:
    enum class Case { unknown, pending, processing, cancelled, completed, discounted };

    static PanelOrderStatus fromCode(qint64 code) { return PanelOrderStatus(code); }
    static PanelOrderStatus pending() { return PanelOrderStatus(0); }
    static PanelOrderStatus processing() { return PanelOrderStatus(1); }
    static PanelOrderStatus cancelled() { return PanelOrderStatus(2); }
    static PanelOrderStatus completed() { return PanelOrderStatus(3); }
    static PanelOrderStatus discounted() { return PanelOrderStatus(4); }
    static PanelOrderStatus unknown(qint64 code) { return PanelOrderStatus(code); }

    Case kind() const;
    // The panel's code (for unknown, the code it sent).
    qint64 code() const { return m_code; }

    friend bool operator==(const PanelOrderStatus&, const PanelOrderStatus&) = default;

private:
    explicit PanelOrderStatus(qint64 code) : m_code(code) {}
    qint64 m_code;
};

// An order ("user/order/fetch", "orders", "user/order/detail"); amounts in fen.
struct PanelOrder {
    QString orderNumber;
    std::optional<QString> planName;
    std::optional<PanelPeriod> period;
    qint64 amountDue = 0;
    qint64 balanceApplied = 0;
    PanelOrderStatus status = PanelOrderStatus::pending();
    std::optional<QDateTime> createdAt;

    static PanelOrder fromJson(const JsonValue& value);

    friend bool operator==(const PanelOrder&, const PanelOrder&) = default;
};

// The reply of "user/order/check": an integer, a numeric text, or an object
// whose "data" is a lenient integer.
struct OrderStatusPayload {
    PanelOrderStatus value = PanelOrderStatus::pending();

    static OrderStatusPayload fromJson(const JsonValue& value);
};

}  // namespace tessiv
