/*
 * Checks how a subscription state turns into the plan card's rows, button and purchase, and that
 * the page hands the same purchase to the store. The direct tests give planCard() a fixed time,
 * locale and time zone, so the expected dates and expiry do not depend on the machine. The page
 * test goes through AccountHarness instead and has to call setInputs() after each change before
 * the model sees it.
 */
#include "screens/account/AccountPlanCard.h"

#include "AccountHarness.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessiv::account {
namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
const QTimeZone kUtc("UTC");
// The moment all expiry dates in the direct tests are measured against.
const QDateTime kNow(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
// Widened to 64 bits before the shift, so that products such as 100 * kGB do not overflow an int.
constexpr qint64 kGB = qint64(1) << 30;

// Leaves the other fields at their defaults, under which a plan counts as renewable and listed:
// the bare plan 3 below is offered a renewal.
PanelSubscription plan(std::optional<qint64> id, std::optional<QString> name) {
    PanelSubscription s;
    s.planID = id;
    s.planName = std::move(name);
    return s;
}

// These helpers leave the parts a row does not use empty, so comparing rows also catches stray
// text or figures.
PlanRow nameRow(const QString& text) { return {PlanRow::Kind::planName, text, {}}; }
PlanRow issueRow(const QString& text) { return {PlanRow::Kind::issue, text, {}}; }
PlanRow divider() { return {PlanRow::Kind::divider, {}, {}}; }
PlanRow metrics(std::vector<PlanMetric> figures) { return {PlanRow::Kind::metrics, {}, std::move(figures)}; }

TEST(AccountPlanCard, AvailablePlanRowsButtonAndAction) {
    struct Case {
        const char* name;
        PanelSubscription subscription;
        std::vector<PlanRow> rows;
        QString button;
        SubscriptionPurchaseAction action;
    };
    std::vector<Case> cases;
    {
        auto s = plan(7, QStringLiteral("Pro <b>Max</b>"));
        // Thirty days after January 5 is February 4, the date expected below.
        s.expirationDate = kNow.addDays(30);
        s.trafficLimitBytes = 100 * kGB;
        // Two of 100 GB are used, so no warning row appears.
        s.quota = PanelTrafficQuota{kGB, kGB, 100 * kGB};
        cases.push_back({"current plan", s,
                         {nameRow("Pro <b>Max</b>"), divider(),
                          metrics({{"Expires", "Feb 4, 2026"}, {"Plan allowance", "100 GB"}})},
                         "Renew", SubscriptionPurchaseAction::renew(7)});
    }
    // A missing name is replaced by the plan's number. With neither expiry nor allowance there are
    // no figures, and the divider above them goes too.
    cases.push_back({"number only", plan(3, std::nullopt), {nameRow("Plan #3")}, "Renew",
                     SubscriptionPurchaseAction::renew(3)});
    cases.push_back({"no plan", plan(std::nullopt, std::nullopt), {{PlanRow::Kind::noPlan, "No plan yet", {}}},
                     "Buy a Plan", SubscriptionPurchaseAction::purchase()});
    {
        auto s = plan(4, QStringLiteral("Basic"));
        s.expirationDate = kNow;  // expiry at this very moment has passed
        cases.push_back({"expired now", s,
                         {nameRow("Basic"), issueRow("Your plan has expired"), divider(),
                          metrics({{"Expires", "Jan 5, 2026"}})},
                         "Renew", SubscriptionPurchaseAction::renew(4)});
        // The same expired plan, now no longer sold. It cannot be renewed, so the button changes
        // to buying a plan.
        s.isListed = false;
        cases.push_back({"expired, no longer sold", s,
                         {nameRow("Basic"), issueRow("Your plan has expired"), divider(),
                          metrics({{"Expires", "Jan 5, 2026"}})},
                         "Buy a Plan", SubscriptionPurchaseAction::purchase()});
    }
    {
        auto s = plan(9, QStringLiteral("Lite"));
        s.expirationDate = kNow.addDays(1);
        // Adding the first two figures would overflow 64 bits. The plan must still count as used
        // up against its 10 GB.
        s.quota = PanelTrafficQuota{std::numeric_limits<qint64>::max(), 1, 10 * kGB};
        // The purchase carries plan 9 and its 10 GB quota. The allowance is not among the figures,
        // because that one comes from trafficLimitBytes, which is unset here.
        cases.push_back({"data used up", s,
                         {nameRow("Lite"), issueRow(QString::fromUtf8("You’ve used all your data")), divider(),
                          metrics({{"Expires", "Jan 6, 2026"}})},
                         "Buy a Plan", SubscriptionPurchaseAction::buyMoreTraffic(9, 10 * kGB)});
    }
    {
        auto s = plan(2, QStringLiteral("Huge"));
        // The largest value is one byte short of 8 * 2^60, so it rounds to 8 EB. It checks that
        // scaling and rounding cope with the top of the range.
        s.trafficLimitBytes = std::numeric_limits<qint64>::max();
        cases.push_back({"largest allowance alone", s,
                         {nameRow("Huge"), divider(), metrics({{"Plan allowance", "8 EB"}})}, "Renew",
                         SubscriptionPurchaseAction::renew(2)});
        // Zero and negative allowances are hidden, and with no other figure the divider disappears
        // as well.
        for (const qint64 hidden : {qint64(0), qint64(-1)}) {
            s.trafficLimitBytes = hidden;
            cases.push_back({"allowance not positive", s, {nameRow("Huge")}, "Renew",
                             SubscriptionPurchaseAction::renew(2)});
        }
        // The plan is still listed, but refusing renewal alone is enough to switch the button to a
        // new purchase.
        s.allowsRenewal = false;
        cases.push_back({"renewal refused", s, {nameRow("Huge")}, "Buy a Plan",
                         SubscriptionPurchaseAction::purchase()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument says whether there is a store to open.
        const PlanCard card =
            planCard(AccountSubscriptionState::available(c.subscription), true, kNow, kEnglish, kUtc);
        EXPECT_EQ(card.body, PlanCard::Body::rows);
        EXPECT_EQ(card.rows, c.rows);
        EXPECT_EQ(card.buttonTitle, c.button);
        EXPECT_EQ(card.action, c.action);
        // Without a store (demo) the same rows and no button.
        const PlanCard demo =
            planCard(AccountSubscriptionState::available(c.subscription), false, kNow, kEnglish, kUtc);
        EXPECT_EQ(demo.rows, c.rows);
        EXPECT_EQ(demo.buttonTitle, std::nullopt);
        EXPECT_EQ(demo.action, std::nullopt);
    }
}

// Without plan details there are no rows. Only the unavailable state offers a purchase, so a
// failed lookup does not stop anyone from buying; loading and an expired session offer none.
TEST(AccountPlanCard, OtherStatesShowTheirTextAndButtonOnlyWhenUnavailable) {
    struct Case {
        AccountSubscriptionState state;
        QLocale locale;
        PlanCard::Body body;
        QString message;
        std::optional<QString> button;
    };
    const std::vector<Case> cases = {
        {AccountSubscriptionState::loading(), kEnglish, PlanCard::Body::spinner, QString::fromUtf8("Loading plan…"),
         std::nullopt},
        {AccountSubscriptionState::loading(), kChinese, PlanCard::Body::spinner, QString::fromUtf8("正在加载套餐…"),
         std::nullopt},
        {AccountSubscriptionState::expired(), kEnglish, PlanCard::Body::message,
         "Your session expired. Sign in again.", std::nullopt},
        {AccountSubscriptionState::expired(), kChinese, PlanCard::Body::message,
         QString::fromUtf8("登录已过期，请重新登录。"), std::nullopt},
        {AccountSubscriptionState::unavailable(), kEnglish, PlanCard::Body::message,
         "Plan details are temporarily unavailable.", QStringLiteral("Buy a Plan")},
        {AccountSubscriptionState::unavailable(), kChinese, PlanCard::Body::message,
         QString::fromUtf8("暂时无法读取套餐信息。"), QString::fromUtf8("购买套餐")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const PlanCard card = planCard(c.state, true, kNow, c.locale, kUtc);
        EXPECT_EQ(card.body, c.body);
        EXPECT_EQ(card.message, c.message);
        EXPECT_TRUE(card.rows.empty());
        EXPECT_EQ(card.buttonTitle, c.button);
        // Button and action have to appear together, as a title without an action would be a dead
        // button.
        EXPECT_EQ(card.action, c.button ? std::optional(SubscriptionPurchaseAction::purchase()) : std::nullopt);
        // Without a store even the unavailable state has no button.
        EXPECT_EQ(planCard(c.state, false, kNow, c.locale, kUtc).buttonTitle, std::nullopt);
    }
}

TEST(AccountPlanCard, ChineseRowsAndDate) {
    auto s = plan(3, std::nullopt);
    // Expires at 08:00 on the day that kNow puts at 12:00. The plan counts as expired because the
    // time is compared, not just the date.
    s.expirationDate = QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC);
    s.trafficLimitBytes = 1024;
    const PlanCard card = planCard(AccountSubscriptionState::available(s), true, kNow, kChinese, kUtc);
    // The number fallback, the warning, the labels and the date format all follow the locale,
    // while the unit in "1 KB" stays the same.
    const std::vector<PlanRow> expected = {
        nameRow(QString::fromUtf8("套餐 #3")), issueRow(QString::fromUtf8("套餐已到期")), divider(),
        metrics({{QString::fromUtf8("到期日期"), QString::fromUtf8("2026年1月5日")},
                 {QString::fromUtf8("套餐流量"), "1 KB"}})};
    EXPECT_EQ(card.title, QString::fromUtf8("当前套餐"));
    EXPECT_EQ(card.rows, expected);
    EXPECT_EQ(card.buttonTitle, QString::fromUtf8("续费"));
}

}  // namespace
}  // namespace tessiv::account

namespace tessiv::testing {
namespace {

// The page hands the store the purchase its card shows, and shows no card
// without a plan state.
TEST(AccountPlanCard, PageOpensTheStoreWithTheShownPurchase) {
    AccountHarness h;
    h.inputs.sessionEmail = QStringLiteral("a@b.c");
    h.setInputs();
    // Being signed in is not enough for a card; the inputs also need a subscription state.
    EXPECT_EQ(h.model->planCard(), std::nullopt);

    QList<SubscriptionPurchaseAction> opened;
    // Has an id but no name, and its expiry lies four days before the time used below. An expired
    // plan that is still sold can be renewed, hence the renew(5) at the end.
    auto s = PanelSubscription{};
    s.planID = 5;
    s.expirationDate = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    h.inputs.subscription = AccountSubscriptionState::available(s);
    h.setInputs();
    const QDateTime now(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    h.model->openPlans(now);  // no store in demo: nothing to open
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(h.model->planCard(now));
    // The card itself is shown without a store; only its button is missing.
    EXPECT_EQ(h.model->planCard(now)->buttonTitle, std::nullopt);

    // Takes effect only with the setInputs() that follows, as the model works on the inputs it was
    // last given.
    h.inputs.openPlans = [&](SubscriptionPurchaseAction action) { opened << action; };
    h.setInputs();
    h.model->openPlans(now);
    h.inputs.subscription = AccountSubscriptionState::loading();
    h.setInputs();
    h.model->openPlans(now);  // no button while loading
    h.inputs.subscription = AccountSubscriptionState::unavailable();
    h.setInputs();
    h.model->openPlans(now);
    // Three calls leave two purchases. The plan gave the renewal, loading gave nothing, and the
    // unavailable state gave the plain purchase.
    EXPECT_EQ(opened, (QList<SubscriptionPurchaseAction>{SubscriptionPurchaseAction::renew(5),
                                                          SubscriptionPurchaseAction::purchase()}));
}

}  // namespace
}  // namespace tessiv::testing
