/*
 * Checks the store's catalog rules on hand-made plans and orders: which period is shown, how plans
 * are ordered and recommended, what a renewal offers, which orders are pending and how purchases
 * are identified. The main test is a table whose rows go through two steps, first the period, then
 * the grid for that period. Small helpers turn grid slots back into plan ids, so the rows can
 * state their results as plain lists.
 */
#include "screens/store/StoreCatalog.h"

#include <gtest/gtest.h>

using namespace tessiv;
using Action = SubscriptionPurchaseAction;

namespace {

// The action carries its allowance in bytes while plans state theirs in whole units of this size,
// so 100 * kGiB equals a plan of 100.
constexpr qint64 kGiB = qint64(1) << 30;

// Leaving out `capacity` means no limit is known, which does not count as sold out; only 0 does in
// the table below.
PanelPlan plan(qint64 id, std::optional<qint64> transferGB, PanelPrices prices,
               std::optional<qint64> capacity = std::nullopt) {
    PanelPlan made;
    made.id = id;
    made.name = QStringLiteral("Plan %1").arg(id);
    made.transferGB = transferGB;
    made.prices = std::move(prices);
    made.remainingCapacity = capacity;
    return made;
}

// With a single period on sale the period is settled, so rows using this test order and
// recommendation alone.
PanelPrices yearOnly() { return {{PanelPeriod::year, 9900}}; }

// A slot refers to its plan by position in `plans`, not by id, which is how two plans sharing an
// id can both appear.
QList<qint64> idsOf(const QList<PanelPlan>& plans, const QList<storeCatalog::GridSlot>& places) {
    QList<qint64> ids;
    for (const auto& slot : places) ids.append(plans.at(slot.plan).id);
    return ids;
}

QList<qint64> recommendedOf(const QList<PanelPlan>& plans, const QList<storeCatalog::GridSlot>& places) {
    QList<qint64> ids;
    for (const auto& slot : places) {
        if (slot.isRecommended) ids.append(plans.at(slot.plan).id);
    }
    return ids;
}

}  // namespace

// The store's choices of period, order and recommendation, case by case.
TEST(storeCatalog, PeriodGridAndRecommendations) {
    // `selected` is the period picked by hand, if there is one, and `period` the one expected to
    // show. `grid` lists ids in display order, and `recommended` those of them that are marked.
    struct Case {
        const char* name;
        QList<PanelPlan> plans;
        std::optional<PanelPeriod> selected;
        Action action;
        std::optional<PanelPeriod> period;
        QList<qint64> grid;
        QList<qint64> recommended;
    };
    // Current plan 7 with 100 GiB: another plan has to offer at least 101 to count as an upgrade.
    const Action moreData = Action::buyMoreTraffic(7, 100 * kGiB);
    // In the rounding row, 101 GiB less one byte counts as 100, so plan 5 with 101 is still an
    // upgrade. Where no upgrade or pick decides, the earliest period of the whole list wins:
    // month, although the first plan sells only by quarter.
    const QList<Case> cases{
        {"an allowance equal to the plan is no upgrade; more is, and leads",
         {plan(1, 100, yearOnly()), plan(2, 101, yearOnly())}, std::nullopt, moreData, PanelPeriod::year, {2, 1}, {2}},
        {"the current plan is never recommended", {plan(7, 500, yearOnly()), plan(2, 101, yearOnly())}, std::nullopt,
         moreData, PanelPeriod::year, {2, 7}, {2}},
        {"a plan without places is never recommended", {plan(3, 900, yearOnly(), 0), plan(4, 900, yearOnly(), 1)},
         std::nullopt, moreData, PanelPeriod::year, {4, 3}, {4}},
        {"an allowance just under a GiB more rounds down",
         {plan(5, 101, yearOnly())}, std::nullopt, Action::buyMoreTraffic(std::nullopt, 101 * kGiB - 1),
         PanelPeriod::year, {5}, {5}},
        {"no allowance recommends nothing and takes the first period",
         {plan(1, 50, {{PanelPeriod::quarter, 1}}), plan(2, 900, {{PanelPeriod::month, 1}, {PanelPeriod::year, 2}})},
         std::nullopt, Action::buyMoreTraffic(7, 0), PanelPeriod::month, {2}, {}},
        {"the upgrade decides the period",
         {plan(1, 50, {{PanelPeriod::month, 1}}), plan(2, 900, {{PanelPeriod::year, 2}})}, std::nullopt, moreData,
         PanelPeriod::year, {2}, {2}},
        {"the data reset never picks the period",
         {plan(1, 50, {{PanelPeriod::month, 1}}), plan(2, 900, {{PanelPeriod::resetTraffic, 2}})}, std::nullopt,
         moreData, PanelPeriod::month, {1}, {}},
        {"nothing is recommended while the data reset shows",
         {plan(1, 50, {{PanelPeriod::month, 1}}), plan(2, 900, {{PanelPeriod::resetTraffic, 2}})},
         PanelPeriod::resetTraffic, moreData, PanelPeriod::resetTraffic, {2}, {}},
        {"a plain purchase keeps the panel's order", {plan(1, 50, yearOnly()), plan(2, 900, yearOnly())}, std::nullopt,
         Action::purchase(), PanelPeriod::year, {1, 2}, {}},
        {"a picked period that is gone gives way to the default",
         {plan(1, 50, {{PanelPeriod::month, 1}})}, PanelPeriod::year, Action::purchase(), PanelPeriod::month, {1}, {}},
        {"a picked period on sale again shows again",
         {plan(1, 50, {{PanelPeriod::month, 1}, {PanelPeriod::year, 5}})}, PanelPeriod::year, Action::purchase(),
         PanelPeriod::year, {1}, {}},
        {"plans without any price leave no period", {plan(1, 50, {}), plan(2, 60, {})}, std::nullopt,
         Action::purchase(), std::nullopt, {}, {}},
        {"plans sharing an id all show", {plan(4, 50, yearOnly()), plan(4, 60, yearOnly())}, std::nullopt,
         Action::purchase(), PanelPeriod::year, {4, 4}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto period = storeCatalog::effectivePeriod(c.plans, c.selected, c.action);
        EXPECT_EQ(period, c.period);
        // Without a period there is no grid to build; the row with unpriced plans ends here.
        if (!period) continue;
        const auto places = storeCatalog::grid(c.plans, *period, c.action);
        EXPECT_EQ(idsOf(c.plans, places), c.grid);
        EXPECT_EQ(recommendedOf(c.plans, places), c.recommended);
    }
}

TEST(storeCatalog, RenewalOffersPricedPeriodsButOneTimeAndReset) {
    // Two plans share id 6, and only the second sells by quarter, so a quarter in the result would
    // mean the wrong one was read. The year price is listed before the month, yet the periods must
    // come back month first.
    const QList<PanelPlan> plans{
        plan(5, 100, {{PanelPeriod::oneTime, 1}, {PanelPeriod::resetTraffic, 2}}),
        plan(6, 100, {{PanelPeriod::year, 3}, {PanelPeriod::month, 1}, {PanelPeriod::oneTime, 9}}),
        plan(6, 100, {{PanelPeriod::quarter, 3}}),
    };
    EXPECT_FALSE(storeCatalog::renewal(plans, 5)) << "only one-time and reset prices";
    EXPECT_FALSE(storeCatalog::renewal(plans, 9)) << "not in the list";
    const auto renewal = storeCatalog::renewal(plans, 6);
    ASSERT_TRUE(renewal);
    EXPECT_EQ(renewal->periods, (QList<PanelPeriod>{PanelPeriod::month, PanelPeriod::year})) << "the first plan 6";
}

TEST(storeCatalog, SamplePlansPendingOrdersAndPurchaseIds) {
    const auto& examples = storeCatalog::examples();
    ASSERT_EQ(examples.size(), 3);
    // Each row holds one sample plan's month, quarter and year prices; the size check below rules
    // out further periods.
    const QList<QList<qint64>> prices{{1800, 4900, 16800}, {3800, 10800, 36800}, {6800, 18800, 62800}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(examples[i].prices.value(PanelPeriod::month), prices[i][0]);
        EXPECT_EQ(examples[i].prices.value(PanelPeriod::quarter), prices[i][1]);
        EXPECT_EQ(examples[i].prices.value(PanelPeriod::year), prices[i][2]);
        EXPECT_EQ(examples[i].prices.size(), 3);
        EXPECT_FALSE(examples[i].remainingCapacity);
    }
    EXPECT_EQ(examples[0].name, QStringLiteral("轻量"));

    QList<PanelOrder> orders(3);
    orders[0].orderNumber = QStringLiteral("A");
    orders[0].status = PanelOrderStatus::processing();
    // Its status stays at the default, which has to count as pending.
    orders[1].orderNumber = QStringLiteral("B");
    orders[2].orderNumber = QStringLiteral("C");
    orders[2].status = PanelOrderStatus::cancelled();
    const auto pending = storeCatalog::pendingOnly(orders);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].orderNumber, QStringLiteral("B"));

    // The id is built from the kind, the plan and the period's price key; the 5 and the false
    // leave no trace in it. Orders get their own prefix, so the two kinds cannot collide.
    EXPECT_EQ(storeCatalog::purchaseId(StorePlanPurchase{plan(12, 1, {}), PanelPeriod::halfYear, 5, false}),
              QStringLiteral("plan:12:half_year_price"));
    EXPECT_EQ(storeCatalog::purchaseId(orders[1]), QStringLiteral("order:B"));
}
