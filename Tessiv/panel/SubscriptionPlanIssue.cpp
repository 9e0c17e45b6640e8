/*
 * Works out what stops a subscription from being used and which purchase resolves it, with the
 * texts for both. PanelSubscription::issue reports at most one problem, and purchaseAction turns
 * that problem into an action from the plan's renewal and listing flags. The title and detail
 * functions then word the pair, so the action given to detail should be the one chosen for the
 * same issue.
 */
#include "panel/SubscriptionPlanIssue.h"

#include "panel/PanelSubscription.h"
#include "ui/Localization.h"

namespace tessiv {

SubscriptionPurchaseAction SubscriptionPurchaseAction::buyMoreTraffic(std::optional<qint64> currentPlanID,
                                                                      qint64 currentAllowanceBytes) {
    return {Kind::buyMoreTraffic, currentPlanID, currentAllowanceBytes};
}

SubscriptionPurchaseAction SubscriptionPurchaseAction::renew(qint64 planID) {
    return {Kind::renew, planID, 0};
}

SubscriptionPurchaseAction SubscriptionPurchaseAction::purchase() {
    return {Kind::purchase, std::nullopt, 0};
}

// Buying more traffic and buying a plan share one title; only a renewal has its own.
QString SubscriptionPurchaseAction::title(const std::optional<QLocale>& locale) const {
    if (kind == Kind::renew) return localized(QStringLiteral("续费"), QStringLiteral("Renew"), locale);
    return localized(QStringLiteral("购买套餐"), QStringLiteral("Buy a Plan"), locale);
}

QString title(SubscriptionPlanIssue issue, const std::optional<QLocale>& locale) {
    switch (issue) {
        case SubscriptionPlanIssue::noPlan:
            return localized(QStringLiteral("还没有套餐"), QStringLiteral("No plan yet"), locale);
        case SubscriptionPlanIssue::expired:
            return localized(QStringLiteral("套餐已到期"), QStringLiteral("Your plan has expired"), locale);
        case SubscriptionPlanIssue::trafficExhausted:
            return localized(QStringLiteral("流量已用完"), QStringLiteral("You\u2019ve used all your data"), locale);
    }
    // Reached only by a value outside the enumerators, which gets an empty text.
    return {};
}

QString detail(SubscriptionPlanIssue issue, const SubscriptionPurchaseAction& action,
               const std::optional<QLocale>& locale) {
    switch (issue) {
        case SubscriptionPlanIssue::noPlan:
            return localized(QStringLiteral("购买套餐后即可使用线路。"),
                             QStringLiteral("Choose a plan to start using the service."), locale);
        case SubscriptionPlanIssue::expired:
            // Only the expired text depends on the action, so that it speaks of renewing just when
            // the action is a renewal.
            if (action.kind == SubscriptionPurchaseAction::Kind::renew) {
                return localized(QStringLiteral("续费后即可继续使用线路。"),
                                 QStringLiteral("Renew your plan to continue using the service."), locale);
            }
            return localized(QStringLiteral("购买新套餐后即可继续使用线路。"),
                             QStringLiteral("Choose a new plan to continue using the service."), locale);
        case SubscriptionPlanIssue::trafficExhausted:
            return localized(
                QStringLiteral("你可以购买新套餐。如当前套餐支持重置流量，也可在购买页选择重置。"),
                QStringLiteral("You can buy a new plan or reset your data allowance if your current plan supports it."),
                locale);
    }
    return {};
}

// The order of the checks sets the priority: a plan that is both expired and out of data is
// reported as expired.
std::optional<SubscriptionPlanIssue> PanelSubscription::issue(const QDateTime& at) const {
    // A plan id, a plan name or a nonzero limit is each enough to count as having a plan.
    if (!planID && !planName && (!trafficLimitBytes || *trafficLimitBytes == 0)) return SubscriptionPlanIssue::noPlan;
    // The expiry instant itself already counts as expired. Without a date the plan does not
    // expire.
    if (expirationDate && at >= *expirationDate) return SubscriptionPlanIssue::expired;
    // A limit of 0 or less is not measured, so it cannot be reported as used up. With a limit of
    // 10, 6 up and 4 down is exhausted, while 6 and 3 is not.
    if (quota && quota->limitBytes > 0) {
        qint64 used = 0;
        // A sum past the 64-bit range has certainly reached any limit.
        if (__builtin_add_overflow(quota->uploadedBytes, quota->downloadedBytes, &used) || used >= quota->limitBytes) {
            return SubscriptionPlanIssue::trafficExhausted;
        }
    }
    return std::nullopt;
}

SubscriptionPurchaseAction PanelSubscription::purchaseAction(SubscriptionPlanIssue issue) const {
    if (issue == SubscriptionPlanIssue::trafficExhausted) {
        if (quota) return SubscriptionPurchaseAction::buyMoreTraffic(planID, quota->limitBytes);
        return SubscriptionPurchaseAction::purchase();
    }
    // Only an explicit false rules out renewal; an empty allowsRenewal lets it through. The planID
    // test also guards the dereference in the last return.
    if (!planID || allowsRenewal == false) return SubscriptionPurchaseAction::purchase();
    // Being unlisted blocks renewal only once the plan has expired, and an empty isListed does not
    // block it.
    if (issue == SubscriptionPlanIssue::expired && isListed == false) return SubscriptionPurchaseAction::purchase();
    return SubscriptionPurchaseAction::renew(*planID);
}

// No issue is handled as noPlan, so a working plan with an id that permits renewal still yields
// renew, even when it is unlisted.
SubscriptionPurchaseAction PanelSubscription::purchaseAction(std::optional<SubscriptionPlanIssue> issue) const {
    return purchaseAction(issue.value_or(SubscriptionPlanIssue::noPlan));
}

}  // namespace tessiv
