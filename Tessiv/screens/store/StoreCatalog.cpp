/*
 * Turns a list of plans and the purchase that opened the store into display decisions, through
 * functions that keep no state apart from the fixed sample plans. effectivePeriod() settles on a
 * billing period that can then be handed to grid(); both rest on isUpgrade(), so the default
 * period and the leading places follow one rule. Grid slots point into the caller's list by index
 * and are meaningful only beside that same list, while a renewal carries its own copy of the plan.
 */
#include "screens/store/StoreCatalog.h"

#include <QSet>

#include <algorithm>

namespace tessiv::storeCatalog {

namespace {

PanelPlan example(qint64 id, const char16_t* name, qint64 transferGB, const char16_t* content, qint64 month,
                  qint64 quarter, qint64 year) {
    PanelPlan plan;
    plan.id = id;
    plan.name = QString::fromUtf16(name);
    plan.transferGB = transferGB;
    plan.content = QString::fromUtf16(content);
    plan.prices = {{PanelPeriod::month, month}, {PanelPeriod::quarter, quarter}, {PanelPeriod::year, year}};
    return plan;
}

}  // namespace

const QList<PanelPlan>& examples() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QList<PanelPlan> plans{
        example(1, u"轻量", 100, u"适合日常浏览、邮件和即时通讯。", 1800, 4900, 16800),
        example(2, u"标准", 300, u"适合远程办公、高清串流和日常下载。", 3800, 10800, 36800),
        example(3, u"进阶", 800, u"适合多设备使用和大流量传输。", 6800, 18800, 62800),
    };
    return plans;
}

QList<PanelPeriod> availablePeriods(const QList<PanelPlan>& plans) {
    QList<PanelPeriod> periods;
    for (PanelPeriod period : kAllPanelPeriods) {
        // With no plans any_of is false for every period, so an empty list gives an empty result.
        const bool priced = std::any_of(plans.begin(), plans.end(),
                                        [period](const PanelPlan& plan) { return plan.prices.contains(period); });
        if (priced) periods.append(period);
    }
    return periods;
}

// A plan without a stated transfer amount fails the last test. An allowance of 100.5 GiB shifts
// down to 100, so a plan of 100 is no upgrade while one of 101 is.
bool isUpgrade(const PanelPlan& plan, PanelPeriod period, const SubscriptionPurchaseAction& action) {
    if (action.kind != SubscriptionPurchaseAction::Kind::buyMoreTraffic || action.currentAllowanceBytes <= 0) {
        return false;
    }
    if (action.planID && *action.planID == plan.id) return false;
    if (period == PanelPeriod::resetTraffic) return false;
    // An unset capacity passes; a stated count below one rules the plan out.
    if (plan.remainingCapacity && *plan.remainingCapacity < 1) return false;
    if (!plan.prices.contains(period)) return false;
    // Whole GiB of the current allowance, rounded down.
    return plan.transferGB && (action.currentAllowanceBytes >> 30) < *plan.transferGB;
}

std::optional<PanelPeriod> effectivePeriod(const QList<PanelPlan>& plans, std::optional<PanelPeriod> selected,
                                           const SubscriptionPurchaseAction& action) {
    const QList<PanelPeriod> available = availablePeriods(plans);
    if (available.isEmpty()) return std::nullopt;
    if (selected && available.contains(*selected)) return selected;
    for (PanelPeriod period : available) {
        const bool upgrade = std::any_of(plans.begin(), plans.end(), [&](const PanelPlan& plan) {
            return isUpgrade(plan, period, action);
        });
        if (upgrade) return period;
    }
    return available.first();
}

QList<GridSlot> grid(const QList<PanelPlan>& plans, PanelPeriod period, const SubscriptionPurchaseAction& action) {
    QList<GridSlot> places;
    places.reserve(plans.size());
    // Ids rather than indexes: for plans with ids 5, 7, 5 where just the first is an upgrade, the
    // slots are 0 and 1, and index 2 is dropped. Two upgrades sharing an id are both placed by the
    // first loop.
    QSet<qint64> upgradeIds;
    for (int i = 0; i < int(plans.size()); ++i) {
        const PanelPlan& plan = plans[i];
        if (!isUpgrade(plan, period, action)) continue;
        places.append({i, true});
        upgradeIds.insert(plan.id);
    }
    for (int i = 0; i < int(plans.size()); ++i) {
        const PanelPlan& plan = plans[i];
        if (!plan.prices.contains(period) || upgradeIds.contains(plan.id)) continue;
        places.append({i, false});
    }
    return places;
}

std::optional<Renewal> renewal(const QList<PanelPlan>& plans, qint64 planID) {
    const auto found =
        std::find_if(plans.begin(), plans.end(), [planID](const PanelPlan& plan) { return plan.id == planID; });
    if (found == plans.end()) return std::nullopt;
    Renewal result{*found, {}};
    for (PanelPeriod period : kAllPanelPeriods) {
        if (period == PanelPeriod::oneTime || period == PanelPeriod::resetTraffic) continue;
        if (found->prices.contains(period)) result.periods.append(period);
    }
    if (result.periods.isEmpty()) return std::nullopt;
    return result;
}

QList<PanelOrder> pendingOnly(const QList<PanelOrder>& orders) {
    QList<PanelOrder> pending;
    for (const PanelOrder& order : orders) {
        if (order.status == PanelOrderStatus::pending()) pending.append(order);
    }
    return pending;
}

QString purchaseId(const StorePurchase& purchase) {
    // The prefix keeps the two kinds apart, so order number 12 and plan id 12 never give the same
    // identity.
    if (const auto* order = std::get_if<PanelOrder>(&purchase)) return QStringLiteral("order:") + order->orderNumber;
    const auto& plan = std::get<StorePlanPurchase>(purchase);
    return QStringLiteral("plan:%1:%2").arg(plan.plan.id).arg(rawValue(plan.period));
}

}  // namespace tessiv::storeCatalog
