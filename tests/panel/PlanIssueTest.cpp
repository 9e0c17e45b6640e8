/*
 * Checks which issue a PanelSubscription reports at a fixed moment, which purchase is then
 * offered, and how both are worded in English and Chinese. The first two tests fill a table and
 * compare it in a closing loop. Each row holds a copy of the subscription, so a block can change
 * `s` step by step, and a setting made for one row carries over to the next rows of that block.
 * purchaseAction() is given its issue by the row, so the second table can pair a subscription with
 * an issue that issue() would not report for it.
 */
#include "panel/PanelSubscription.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using tessiv::PanelSubscription;
using tessiv::PanelTrafficQuota;
using tessiv::SubscriptionPlanIssue;
using tessiv::SubscriptionPurchaseAction;

namespace {

// Expiry dates are set relative to this moment, so the results do not depend on the clock of the
// machine.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
const QLocale kEnglish(QLocale::English);
const QLocale kChinese(QLocale::Chinese);

PanelSubscription withPlan(qint64 id) {
    PanelSubscription s;
    s.planID = id;
    return s;
}

}  // namespace

TEST(account, PlanIssueTable) {
    struct Row {
        const char* name;
        PanelSubscription subscription;
        std::optional<SubscriptionPlanIssue> expected;
    };
    const qint64 max = std::numeric_limits<qint64>::max();
    std::vector<Row> rows;
    rows.push_back({"nothing at all", {}, SubscriptionPlanIssue::noPlan});
    {
        PanelSubscription s;
        // An allowance of 0 is the same as having no plan, while a single byte is enough to count
        // as one even without an ID or a name.
        s.trafficLimitBytes = 0;
        rows.push_back({"allowance of 0", s, SubscriptionPlanIssue::noPlan});
        s.trafficLimitBytes = 1;
        rows.push_back({"allowance of 1 byte", s, std::nullopt});
    }
    {
        PanelSubscription s;
        s.planName = QStringLiteral("Pro");
        rows.push_back({"name only", s, std::nullopt});
    }
    {
        auto s = withPlan(5);
        s.expirationDate = kNow.addSecs(1);
        rows.push_back({"expires one second later", s, std::nullopt});
        // The expiry moment itself is already expired: 1,700,000,001 still passes at
        // 1,700,000,000, but 1,700,000,000 does not.
        s.expirationDate = kNow;
        rows.push_back({"expiry equal to now", s, SubscriptionPlanIssue::expired});
        // `s` still expires now, so both issues apply and the expiry has to win.
        s.quota = PanelTrafficQuota{600, 400, 1000};
        rows.push_back({"expired and used up", s, SubscriptionPlanIssue::expired});
    }
    {
        // Starts afresh, because the expiry date left in the block above would hide the traffic
        // result.
        auto s = withPlan(5);
        // Reaching the limit is enough: 600 + 400 = 1000 is used up, and a limit of 1001 leaves
        // one byte.
        s.quota = PanelTrafficQuota{600, 400, 1000};
        rows.push_back({"600+400 of 1000", s, SubscriptionPlanIssue::trafficExhausted});
        s.quota = PanelTrafficQuota{600, 400, 1001};
        rows.push_back({"600+400 of 1001", s, std::nullopt});
        // A limit of 0 does not count as reached, although 1000 bytes are used.
        s.quota = PanelTrafficQuota{600, 400, 0};
        rows.push_back({"limit 0", s, std::nullopt});
        // max + 1 does not fit in a qint64. A wrapped sum would be negative and look far below the
        // limit, yet the row must be used up.
        s.quota = PanelTrafficQuota{max, 1, max};
        rows.push_back({"overflowing sum", s, SubscriptionPlanIssue::trafficExhausted});
        s.quota = PanelTrafficQuota{max - 1, 0, max};
        rows.push_back({"just below the largest limit", s, std::nullopt});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.subscription.issue(kNow), row.expected);
    }
}

TEST(account, PurchaseActionTable) {
    struct Row {
        const char* name;
        PanelSubscription subscription;
        SubscriptionPlanIssue issue;
        SubscriptionPurchaseAction expected;
    };
    std::vector<Row> rows;
    {
        auto s = withPlan(5);
        // The third number, 10 × 1024³, returns in the action as the amount. Nothing is used here,
        // so the action follows the issue passed in and not the counters.
        s.quota = PanelTrafficQuota{0, 0, 10'737'418'240};
        rows.push_back({"more data", s, SubscriptionPlanIssue::trafficExhausted,
                        SubscriptionPurchaseAction::buyMoreTraffic(5, 10'737'418'240)});
        s.planID.reset();
        rows.push_back({"more data, plan unknown", s, SubscriptionPlanIssue::trafficExhausted,
                        SubscriptionPurchaseAction::buyMoreTraffic(std::nullopt, 10'737'418'240)});
    }
    // Without a quota there is no amount to offer, so even a known plan 5 leads to a plain
    // purchase.
    rows.push_back({"used up without quota", withPlan(5), SubscriptionPlanIssue::trafficExhausted,
                    SubscriptionPurchaseAction::purchase()});
    {
        PanelSubscription s;
        s.planName = QStringLiteral("Pro");
        rows.push_back(
            {"expired name only", s, SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::purchase()});
    }
    {
        auto s = withPlan(5);
        s.allowsRenewal = true;
        // The listing matters only for the expired row: the same subscription, still unlisted, is
        // renewed when the issue is noPlan.
        s.isListed = false;
        rows.push_back(
            {"expired, unlisted", s, SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::purchase()});
        rows.push_back({"no plan, unlisted", s, SubscriptionPlanIssue::noPlan, SubscriptionPurchaseAction::renew(5)});
        // An unknown listing does not block renewal; in the row above, a listing known to be false
        // did.
        s.isListed.reset();
        rows.push_back(
            {"expired, listing unknown", s, SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(5)});
        // A refused renewal outweighs being listed, under both issues.
        s.allowsRenewal = false;
        s.isListed = true;
        rows.push_back({"renewal refused", s, SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::purchase()});
        rows.push_back(
            {"renewal refused, no plan", s, SubscriptionPlanIssue::noPlan, SubscriptionPurchaseAction::purchase()});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.subscription.purchaseAction(row.issue), row.expected);
    }
}

TEST(account, PlanIssueTexts) {
    using tessiv::detail;
    using tessiv::title;
    const auto renew = SubscriptionPurchaseAction::renew(1);
    const auto buy = SubscriptionPurchaseAction::purchase();
    const auto more = SubscriptionPurchaseAction::buyMoreTraffic(1, 2);
    EXPECT_EQ(title(SubscriptionPlanIssue::noPlan, kChinese), QStringLiteral("还没有套餐"));
    EXPECT_EQ(title(SubscriptionPlanIssue::expired, kEnglish), QStringLiteral("Your plan has expired"));
    EXPECT_EQ(title(SubscriptionPlanIssue::trafficExhausted, kEnglish),
              QString::fromUtf8("You\xE2\x80\x99ve used all your data"));
    EXPECT_EQ(detail(SubscriptionPlanIssue::expired, renew, kChinese), QStringLiteral("续费后即可继续使用线路。"));
    EXPECT_EQ(detail(SubscriptionPlanIssue::expired, more, kEnglish),
              QStringLiteral("Choose a new plan to continue using the service."));
    EXPECT_EQ(detail(SubscriptionPlanIssue::noPlan, renew, kEnglish),
              QStringLiteral("Choose a plan to start using the service."));
    EXPECT_EQ(detail(SubscriptionPlanIssue::trafficExhausted, buy, kChinese),
              QStringLiteral("你可以购买新套餐。如当前套餐支持重置流量，也可在购买页选择重置。"));
    EXPECT_EQ(renew.title(kEnglish), QStringLiteral("Renew"));
    EXPECT_EQ(more.title(kEnglish), QStringLiteral("Buy a Plan"));
    EXPECT_EQ(buy.title(kChinese), QStringLiteral("购买套餐"));
}
