#pragma once

#include "panel/PanelOrder.h"
#include "panel/PanelPeriod.h"
#include "panel/PanelPlan.h"
#include "panel/SubscriptionPlanIssue.h"
#include "screens/store/CheckoutModel.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessiv {

// The store's choices over a list of plans, without widgets: which billing
// periods are on sale, which one shows, which plans are upgrades for the
// purchase that opened the store, the order of the grid and the periods of a
// renewal.
namespace storeCatalog {

// The three sample plans of demo mode; names and descriptions are text keys.
const QList<PanelPlan>& examples();

// The periods, in canonical order, that at least one plan prices.
QList<PanelPeriod> availablePeriods(const QList<PanelPlan>& plans);

// A plan is an upgrade for `period` when the store was opened to buy more
// data with a known allowance, the plan is not the current one, is priced
// for the period (never the data reset), still has places, and holds more
// whole GiB than the current allowance.
bool isUpgrade(const PanelPlan& plan, PanelPeriod period, const SubscriptionPurchaseAction& action);

// The period the store shows: the user's pick while it is on sale, else the
// first period with an upgrade plan, else the first on sale; none when
// nothing is priced.
std::optional<PanelPeriod> effectivePeriod(const QList<PanelPlan>& plans, std::optional<PanelPeriod> selected,
                                           const SubscriptionPurchaseAction& action);

struct GridEntry {
    PanelPlan plan;
    qint64 amount = 0;
    bool isRecommended = false;
};
// A plan's place in the grid: its index in the plans and whether it leads
// as an upgrade. A long list keeps only these beside the plans, not a copy of
// each plan.
struct GridSlot {
    int plan = 0;
    bool isRecommended = false;

    // The plan with its price for the grid's period.
    GridEntry entry(const QList<PanelPlan>& plans, PanelPeriod period) const {
        const PanelPlan& placed = plans.at(plan);
        return {placed, placed.prices.value(period), isRecommended};
    }
};
// The plans priced for `period`: upgrades first in the order received, then
// the others (without any plan sharing an upgrade's id).
QList<GridSlot> grid(const QList<PanelPlan>& plans, PanelPeriod period, const SubscriptionPurchaseAction& action);

struct Renewal {
    PanelPlan plan;
    QList<PanelPeriod> periods;
};
// The first plan with the id and its priced periods other than one-time and
// the data reset; none when the plan is missing or nothing can be renewed.
std::optional<Renewal> renewal(const QList<PanelPlan>& plans, qint64 planID);

// Only the unpaid orders, in the order received.
QList<PanelOrder> pendingOnly(const QList<PanelOrder>& orders);

// The identity of a purchase: "plan:<id>:<period raw value>" or "order:<number>".
QString purchaseId(const StorePurchase& purchase);

}  // namespace storeCatalog
}  // namespace tessiv
