/*
 * Checks the workspace's decision functions by calling them with plain values and comparing the
 * whole result. Most tests walk a table in which each row differs from a known state, and the
 * connect rules are also run through every combination of their yes-or-no inputs. The sheet tests
 * work differently: they pass one SheetState through several calls, where finishSheet() acts on
 * what openPlans() or leaveSheetFor() left behind, so the order of those calls matters.
 */
#include "app/WorkspaceRules.h"

#include "ui/ThemePalette.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::workspace;
using Kind = ConnectDecision::Kind;

namespace {

// A fixed time passed in as the present, so that expiry does not depend on the clock of the
// machine running the tests.
const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());

// Two sessions made from the same address are equal, since the token and the panel are fixed. A
// test that needs a different session has to change a field itself.
AccountSession sessionOf(const char* email) {
    return {QString::fromLatin1(email), QStringLiteral("token"), QUrl(QStringLiteral("https://panel.example.test"))};
}

// The revision is the notice's payment revision, and the action renews plan 7, matching the plan
// used in the notice tests below.
PlanNotice expiredNotice(qint64 revision = 0) {
    return {sessionOf("a@example.test"), revision, SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(7)};
}

// One state of each kind the tests use, for the loop over all combinations.
const ConnectionState kStates[] = {ConnectionState::connected(kNow), ConnectionState::disconnected(),
                                   ConnectionState::connecting(), ConnectionState::disconnecting(),
                                   ConnectionState::restorationRequired()};

}  // namespace

TEST(WorkspaceRules, connectFollowsTheRulesInOrder) {
    struct Row {
        const char* name;
        ConnectInputs inputs;
        ConnectDecision expected;
    };
    const auto notice = expiredNotice();
    // Inputs run: state, demo, session, plan notice, profile, selected node, port. Decisions run:
    // kind, demo, with profile, port, notice. The first rule that applies wins, so many rows also
    // carry a reason for a later rule. The second row, for instance, has a plan problem, a profile
    // and a node, and still only retries the restore.
    const std::vector<Row> rows = {
        {"connected, signed out: disconnect", {ConnectionState::connected(kNow), false, false, {}, false, false, 7890},
         {Kind::changeConnection, false, false, {}, {}}},
        {"restoring, with plan problem: retry the restore",
         {ConnectionState::restorationRequired(), false, true, notice, true, true, 7890},
         {Kind::changeConnection, false, false, {}, {}}},
        {"demo, disconnected, signed out: simulated connection",
         {ConnectionState::disconnected(), true, false, notice, false, false, 7890},
         {Kind::changeConnection, true, false, {}, {}}},
        {"demo, connecting", {ConnectionState::connecting(), true, false, {}, false, true, {}},
         {Kind::changeConnection, true, false, {}, {}}},
        {"signed out with profile and node: account page",
         {ConnectionState::disconnected(), false, false, {}, true, true, 7890}, {Kind::openAccount, false, false, {}, {}}},
        {"plan problem, no node: plan sheet", {ConnectionState::disconnected(), false, true, notice, false, false, {}},
         {Kind::openPlanIssue, false, false, {}, notice}},
        {"no profile: node picker", {ConnectionState::disconnected(), false, true, {}, false, true, 7890},
         {Kind::openNodes, false, false, {}, {}}},
        {"no node: node picker", {ConnectionState::disconnected(), false, true, {}, true, false, 7890},
         {Kind::openNodes, false, false, {}, {}}},
        {"everything ready, port given", {ConnectionState::disconnected(), false, true, {}, true, true, 7890},
         {Kind::changeConnection, false, true, 7890, {}}},
        {"everything ready, no port", {ConnectionState::disconnected(), false, true, {}, true, true, {}},
         {Kind::changeConnection, false, true, {}, {}}},
        {"port 0 passes as given", {ConnectionState::disconnected(), false, true, {}, true, true, 0},
         {Kind::changeConnection, false, true, 0, {}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decideConnect(row.inputs), row.expected);
    }
}

TEST(WorkspaceRules, connectOutsideDisconnectedOrInDemoNeverLooksAtTheAccount) {
    // Every combination: only a disconnected, non-demo press reaches the
    // account checks, and only the last rule passes a profile and the port.
    int live = 0;
    // Five states, demo on or off and four more switches make 160 combinations. Of these, the 16
    // that are disconnected and not demo go on to the account checks.
    for (const auto& state : kStates) {
        for (bool demo : {false, true}) {
            for (bool session : {false, true}) {
                for (bool hasNotice : {false, true}) {
                    for (bool profile : {false, true}) {
                        for (bool selected : {false, true}) {
                            ConnectInputs inputs{state,   demo,     session, hasNotice ? std::optional(expiredNotice()) : std::nullopt,
                                                 profile, selected, 1080};
                            const auto decision = decideConnect(inputs);
                            // A press in another state, or in demo, must give the same decision
                            // whatever the account, plan, profile or node say. The comparison
                            // covers the whole decision, so a leaked port or notice would fail
                            // too.
                            const bool direct = state.kind() != ConnectionState::Kind::disconnected || demo;
                            if (direct) {
                                EXPECT_EQ(decision, (ConnectDecision{Kind::changeConnection, demo, false, {}, {}}));
                                continue;
                            }
                            // Past the direct cases, a change of connection and the use of a
                            // profile go together. The other outcomes open a page, sheet or picker
                            // and carry no profile.
                            EXPECT_EQ(decision.withProfile, decision.kind == Kind::changeConnection);
                            if (decision.withProfile) {
                                ++live;
                                EXPECT_EQ(decision.proxyPort, 1080);
                            }
                        }
                    }
                }
            }
        }
    }
    // Of those 16, one combination connects: signed in, no plan notice, profile present and node
    // selected.
    EXPECT_EQ(live, 1);
}

TEST(WorkspaceRules, subscriptionStateFollowsTheRequest) {
    const auto session = sessionOf("a@example.test");
    const auto request = accountSubscriptionRequest(session, true, 2, 3);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, (AccountSubscriptionRequest{session, 2, 3}));
    // A request needs both a session and the flag; with either missing there is none.
    EXPECT_FALSE(accountSubscriptionRequest(std::nullopt, true, 0, 0));
    EXPECT_FALSE(accountSubscriptionRequest(session, false, 0, 0));

    const StoredSubscription stored{*request, AccountSubscriptionState::expired()};
    // Differs from the current request in one number, 1 instead of 2, which is enough to make the
    // stored result outdated.
    const StoredSubscription older{AccountSubscriptionRequest{session, 1, 3}, AccountSubscriptionState::expired()};
    // The missing session is decided first: there is no state at all, even though a request and a
    // matching result are passed in.
    EXPECT_EQ(accountSubscriptionState(std::nullopt, request, stored), std::nullopt);
    EXPECT_EQ(accountSubscriptionState(session, std::nullopt, stored), AccountSubscriptionState::unavailable());
    EXPECT_EQ(accountSubscriptionState(session, request, stored), AccountSubscriptionState::expired());
    // An outdated result reads as loading, exactly like no result, so an old "expired" is not
    // shown as the current state.
    EXPECT_EQ(accountSubscriptionState(session, request, older), AccountSubscriptionState::loading());
    EXPECT_EQ(accountSubscriptionState(session, request, std::nullopt), AccountSubscriptionState::loading());
}

TEST(WorkspaceRules, planNoticeComesFromAnAvailablePlan) {
    const auto session = sessionOf("a@example.test");
    PanelSubscription expired;
    expired.planID = 7;
    expired.planName = QStringLiteral("Basic");
    // One second before the present is already expired.
    expired.expirationDate = kNow.addSecs(-1);
    PanelSubscription fine = expired;
    fine.expirationDate = kNow.addDays(3);
    PanelSubscription usedUp = fine;
    // 600 and 400 add up to exactly the 1000 allowed, so reaching the limit counts as used up. The
    // date is still three days ahead, which leaves traffic as the only problem.
    usedUp.quota = PanelTrafficQuota{600, 400, 1000};

    // The revision passed in, here 4, goes into the notice unchanged, and the renewal takes its
    // plan number from the subscription.
    EXPECT_EQ(planNotice(session, AccountSubscriptionState::available(expired), 4, kNow),
              (PlanNotice{session, 4, SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(7)}));
    EXPECT_EQ(planNotice(session, AccountSubscriptionState::available(usedUp), 0, kNow),
              (PlanNotice{session, 0, SubscriptionPlanIssue::trafficExhausted,
                          SubscriptionPurchaseAction::buyMoreTraffic(7, 1000)}));
    EXPECT_EQ(planNotice(session, AccountSubscriptionState::available(fine), 0, kNow), std::nullopt);
    // With no plan data yet, or none to be had, there is no problem to report. Only an available
    // subscription can lead to a notice.
    EXPECT_EQ(planNotice(session, AccountSubscriptionState::loading(), 0, kNow), std::nullopt);
    EXPECT_EQ(planNotice(session, AccountSubscriptionState::unavailable(), 0, kNow), std::nullopt);
    EXPECT_EQ(planNotice(std::nullopt, AccountSubscriptionState::available(expired), 0, kNow), std::nullopt);
}

TEST(WorkspaceRules, homePlanNoticeOnlyWhenEverythingIsQuiet) {
    const auto notice = expiredNotice();
    // The one combination that lets the notice through: start-up is ready, the overview is
    // showing, nothing is open, waiting or loading, and the connection is down.
    const HomeNoticeConditions quiet{true, Page::overview, false, false, false, false, true};
    EXPECT_EQ(pendingHomePlanNotice(notice, std::nullopt, quiet), notice);
    EXPECT_EQ(pendingHomePlanNotice(std::nullopt, std::nullopt, quiet), std::nullopt);

    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(HomeNoticeConditions&);
    };
    // Each row spoils a single condition, which shows that every one of them can hold the notice
    // back by itself.
    const std::vector<Row> rows = {
        {"start-up not ready", [](HomeNoticeConditions& c) { c.startupReady = false; }},
        {"another page", [](HomeNoticeConditions& c) { c.page = Page::store; }},
        {"a sheet open", [](HomeNoticeConditions& c) { c.sheetOpen = true; }},
        {"a page waits for a sheet", [](HomeNoticeConditions& c) { c.pageAfterSheet = true; }},
        {"an update waits", [](HomeNoticeConditions& c) { c.updateWaiting = true; }},
        {"nodes loading", [](HomeNoticeConditions& c) { c.nodesLoading = true; }},
        {"connection up", [](HomeNoticeConditions& c) { c.disconnected = false; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so the conditions spoiled earlier do not add up.
        auto conditions = quiet;
        row.spoil(conditions);
        EXPECT_EQ(pendingHomePlanNotice(notice, std::nullopt, conditions), std::nullopt);
    }
}

TEST(WorkspaceRules, planNoticeShowsOncePerSessionPaymentIssueAndAction) {
    const HomeNoticeConditions quiet{true, Page::overview, false, false, false, false, true};
    const auto shown = expiredNotice(0);
    // The same notice again stays away: closing the sheet, visiting pages or
    // connecting and disconnecting do not change it.
    EXPECT_EQ(pendingHomePlanNotice(shown, shown, quiet), std::nullopt);

    // Each variant below changes one part of the notice already shown and leaves the rest equal.
    // If that part were left out of the comparison, the changed notice would stay hidden and the
    // loop would fail.
    auto payment = shown;
    payment.paymentRevision = 1;
    auto session = shown;
    session.session = sessionOf("a@example.test");
    // The address is the same but the token is new, and that alone makes it another session.
    session.session.authorization = QStringLiteral("token-2");
    auto issue = shown;
    issue.issue = SubscriptionPlanIssue::noPlan;
    auto action = shown;
    action.action = SubscriptionPurchaseAction::purchase();
    for (const auto& changed : {payment, session, issue, action}) {
        EXPECT_EQ(pendingHomePlanNotice(changed, shown, quiet), changed);
    }
}

TEST(WorkspaceRules, headerNamesTheConnection) {
    struct Row {
        ConnectionState state;
        bool demo;
        const char* chinese;
        const char* english;
        StatusTone tone;
    };
    // Demo adds its prefix to the connected, connecting and disconnecting texts. The disconnected
    // and restore texts are the same with and without demo, and the tone does not depend on demo
    // in any state listed twice.
    const std::vector<Row> rows = {
        {ConnectionState::connected(kNow), false, "已连接", "Connected", StatusTone::signal},
        {ConnectionState::connected(kNow), true, "模拟 · 已连接", "Preview · Connected", StatusTone::signal},
        {ConnectionState::disconnected(), false, "已断开", "Disconnected", StatusTone::muted},
        {ConnectionState::disconnected(), true, "已断开", "Disconnected", StatusTone::muted},
        {ConnectionState::connecting(), false, "正在连接", "Connecting", StatusTone::accent},
        {ConnectionState::connecting(), true, "模拟 · 正在连接", "Preview · Connecting", StatusTone::accent},
        {ConnectionState::disconnecting(), true, "模拟 · 正在断开", "Preview · Disconnecting", StatusTone::accent},
        {ConnectionState::restorationRequired(), false, "需要恢复代理设置", "Restore proxy settings",
         StatusTone::warning},
        {ConnectionState::restorationRequired(), true, "需要恢复代理设置", "Restore proxy settings",
         StatusTone::warning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.english);
        const auto chinese = headerStatus(row.state, row.demo, QLocale(QLocale::Chinese, QLocale::China));
        const auto english = headerStatus(row.state, row.demo, QLocale(QLocale::English));
        // The table's texts are UTF-8 bytes, and both languages contain characters outside ASCII,
        // such as the dot in the preview texts, so they are decoded explicitly.
        EXPECT_EQ(chinese, (HeaderStatus{QString::fromUtf8(row.chinese), row.tone}));
        EXPECT_EQ(english, (HeaderStatus{QString::fromUtf8(row.english), row.tone}));
    }
    const auto& palette = ThemePalette::blue();
    EXPECT_EQ(toneColor(StatusTone::signal, palette), palette.signal);
    EXPECT_EQ(toneColor(StatusTone::warning, palette), palette.warning);
    EXPECT_EQ(toneColor(StatusTone::accent, palette), palette.accent);
    EXPECT_EQ(toneColor(StatusTone::muted, palette), palette.muted);
    // Despite its name this is true for more than an established connection: connecting and a
    // pending restore count as well, while disconnected does not.
    EXPECT_TRUE(isConnected(ConnectionState::restorationRequired()));
    EXPECT_TRUE(isConnected(ConnectionState::connecting()));
    EXPECT_FALSE(isConnected(ConnectionState::disconnected()));
}

TEST(WorkspaceRules, openPlansAndFinishSheetSequences) {
    const auto renew = SubscriptionPurchaseAction::renew(7);
    {
        // No sheet: the store at once, with the purchase.
        SheetState state;
        openPlans(state, renew);
        EXPECT_EQ(state.page, Page::store);
        EXPECT_EQ(state.planPurchaseAction, renew);
        EXPECT_FALSE(state.pageAfterSheet);
    }
    {
        // From the plan-issue sheet: the sheet closes, the store follows its
        // dismissal, and the update session ends with the real close.
        SheetState state;
        // The state as it is when the plan sheet's button is pressed.
        state.openSheet = WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired, renew);
        openPlans(state, renew);
        // The page must not change while the sheet is still closing. The store is only noted in
        // pageAfterSheet, and finishSheet() moves there.
        EXPECT_EQ(state.page, Page::overview);
        EXPECT_FALSE(state.openSheet);
        EXPECT_EQ(state.pageAfterSheet, Page::store);
        // The first flag says that the update session ends, the second that a waiting update takes
        // over the dismissal.
        EXPECT_EQ(finishSheet(state), (SheetDismissal{true, false}));
        EXPECT_EQ(state.page, Page::store);
        EXPECT_FALSE(state.pageAfterSheet);
        // A second dismissal finds nothing left to do.
        EXPECT_EQ(finishSheet(state), (SheetDismissal{true, false}));
        EXPECT_EQ(state.page, Page::store);
    }
    {
        // The nodes sheet's account action; a user's close changes no page.
        SheetState state;
        state.page = Page::overview;
        state.openSheet = WorkspaceSheet::nodes();
        // Takes the same path as openPlans() from a sheet: the target waits in pageAfterSheet
        // until the dismissal is finished.
        leaveSheetFor(state, Page::account);
        EXPECT_EQ(state.page, Page::overview);
        finishSheet(state);
        EXPECT_EQ(state.page, Page::account);
        state.openSheet = WorkspaceSheet::nodes();
        // Imitates the user closing the sheet: it goes away without a target page being set, so
        // finishSheet() has nowhere to go and the account page stays.
        state.openSheet.reset();
        finishSheet(state);
        EXPECT_EQ(state.page, Page::account);
    }
    {
        // Replaced by the updates sheet: the update session survives.
        SheetState state;
        // A sheet that is still set when the dismissal is finished means another one has taken the
        // place of the one that closed. That is not a real close, so the first flag stays false.
        state.openSheet = WorkspaceSheet::updates();
        EXPECT_EQ(finishSheet(state), (SheetDismissal{false, false}));
    }
    {
        // A waiting update takes the dismissal and leaves the page alone.
        SheetState state;
        state.updateWaiting = true;
        state.pageAfterSheet = Page::store;
        EXPECT_EQ(finishSheet(state), (SheetDismissal{false, true}));
        // The target page is kept, not dropped, because this dismissal belongs to the update.
        EXPECT_EQ(state.pageAfterSheet, Page::store);
        EXPECT_EQ(state.page, Page::overview);
    }
    {
        // The sidebar's store row always resets the purchase.
        SheetState state;
        // A renewal left over from an earlier visit. Opening the store with a plain purchase must
        // replace it, or the old renewal would still be offered.
        state.planPurchaseAction = renew;
        openPlans(state, SubscriptionPurchaseAction::purchase());
        EXPECT_EQ(state.planPurchaseAction, SubscriptionPurchaseAction::purchase());
        EXPECT_EQ(state.page, Page::store);
    }
}
