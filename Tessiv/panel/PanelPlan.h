#pragma once

#include "panel/PanelDecimal.h"
#include "panel/PanelPeriod.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <bit>
#include <initializer_list>
#include <optional>
#include <utility>

namespace tessiv {

class JsonValue;

// A plan's prices in whole fen, one for each period on sale. Held in the plan
// itself: a long list of plans holds no separate node for every price.
class PanelPrices {
public:
    PanelPrices() = default;
    // A later price of the same period replaces an earlier one.
    PanelPrices(std::initializer_list<std::pair<PanelPeriod, qint64>> prices) {
        for (const auto& [period, amount] : prices) insert(period, amount);
    }

    bool contains(PanelPeriod period) const { return (m_onSale & bit(period)) != 0; }
    // The price, or `fallback` when the period is not on sale.
    qint64 value(PanelPeriod period, qint64 fallback = 0) const {
        return contains(period) ? m_amounts[index(period)] : fallback;
    }
    void insert(PanelPeriod period, qint64 amount) {
        m_amounts[index(period)] = amount;
        m_onSale |= bit(period);
    }
    bool isEmpty() const { return m_onSale == 0; }
    qsizetype size() const { return qsizetype(std::popcount(m_onSale)); }

    friend bool operator==(const PanelPrices&, const PanelPrices&) = default;

private:
    static std::size_t index(PanelPeriod period) { return static_cast<std::size_t>(period); }
    static unsigned bit(PanelPeriod period) { return 1u << static_cast<unsigned>(period); }

    // A period not on sale keeps 0, so equal prices compare equal whole.
    std::array<qint64, kAllPanelPeriods.size()> m_amounts{};
    unsigned m_onSale = 0;
};

// A plan on sale ("user/plan/fetch"). Amounts are whole fen.
struct PanelPlan {
    qint64 id = 0;
    QString name;
    QString content;  // description, HTML or plain text; empty when none
    std::optional<qint64> transferGB;
    std::optional<qint64> remainingCapacity;  // none: no limit
    PanelPrices prices;                       // only the periods on sale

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
