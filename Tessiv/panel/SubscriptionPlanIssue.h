#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessiv {

// Which purchase resolves a plan issue.
struct SubscriptionPurchaseAction {
    enum class Kind { buyMoreTraffic, renew, purchase };

    Kind kind = Kind::purchase;
    // buyMoreTraffic: the current plan when known; renew: the plan to renew.
    std::optional<qint64> planID;
    // buyMoreTraffic only: the current allowance in bytes.
    qint64 currentAllowanceBytes = 0;

    static SubscriptionPurchaseAction buyMoreTraffic(std::optional<qint64> currentPlanID, qint64 currentAllowanceBytes);
    static SubscriptionPurchaseAction renew(qint64 planID);
    static SubscriptionPurchaseAction purchase();

    QString title(const std::optional<QLocale>& locale = std::nullopt) const;

    friend bool operator==(const SubscriptionPurchaseAction&, const SubscriptionPurchaseAction&) = default;
};

// Why the account cannot carry a connection.
enum class SubscriptionPlanIssue { noPlan, expired, trafficExhausted };

QString title(SubscriptionPlanIssue issue, const std::optional<QLocale>& locale = std::nullopt);
QString detail(SubscriptionPlanIssue issue, const SubscriptionPurchaseAction& action,
               const std::optional<QLocale>& locale = std::nullopt);

}  // namespace tessiv
