#pragma once

#include "panel/PanelTrafficQuota.h"
#include "panel/SubscriptionPlanIssue.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessiv {
class JsonValue;
}

namespace tessiv {

// The account's plan with allowance, usage and expiry ("user/getSubscribe").
struct PanelSubscription {
    // The nested "plan" object of the reply; its members never fail it.
    struct Plan {
        std::optional<qint64> id;
        std::optional<QString> name;
        std::optional<bool> allowsRenewal;
        std::optional<bool> isListed;

        // Fails only when the value is not an object.
        static Plan fromJson(const JsonValue& value);

        friend bool operator==(const Plan&, const Plan&) = default;
    };

    std::optional<qint64> planID;
    std::optional<QString> planName;
    std::optional<QDateTime> expirationDate;
    std::optional<qint64> trafficLimitBytes;
    std::optional<PanelTrafficQuota> quota;
    std::optional<bool> allowsRenewal;
    std::optional<bool> isListed;

    // The object in the reply's data; one without "plan_id" and without
    // "plan" is an invalid response.
    static PanelSubscription fromJson(const JsonValue& value);

    // What keeps the account from connecting at the given moment, if anything.
    std::optional<SubscriptionPlanIssue> issue(const QDateTime& at) const;
    // The purchase that resolves the given issue.
    SubscriptionPurchaseAction purchaseAction(SubscriptionPlanIssue issue) const;
    // The purchase when nothing is wrong: as for an account without a plan.
    SubscriptionPurchaseAction purchaseAction(std::optional<SubscriptionPlanIssue> issue) const;

    friend bool operator==(const PanelSubscription&, const PanelSubscription&) = default;
};

}  // namespace tessiv
