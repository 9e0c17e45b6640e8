/*
 * Drives the real store page and checkout sheet against a scripted loopback panel and reads the
 * result from their widgets. A test builds a bed from JSON rules, configures it, opens a Page and
 * waits for the page to leave its loading state. Rules can hold an answer back until the test
 * releases it, which lets a session change, a hidden page or a key press fall in the middle of a
 * request. Requests, replies and closing sheets need the event loop, so the tests spin it before
 * they check.
 */
#include "StoreScreenBed.h"

#include "screens/store/Commerce.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "screens/store/StorePlanCard.h"
#include "screens/store/StoreScreen.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivPicker.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Kind = StoreState::Kind;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// The name goes into the JSON as it is, so it must not contain quotes or backslashes. The price is
// in hundredths: 1999 stands for 19.99.
std::string planJson(int id, const std::string& name, int monthPrice) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":")" + name + R"(","content":"Fast","transfer_enable":100,)" +
           R"("month_price":)" + std::to_string(monthPrice) + "}";
}

// `plans` is a comma-separated list without its brackets. `extra` lands in front of "data" and
// must end with a comma of its own, as in "times":1, or the rule is not valid JSON.
std::string plansRule(const std::string& plans, const std::string& extra = "") {
    return R"({"path":"user/plan/fetch","method":"GET",)" + extra + R"("data":[)" + plans + "]}";
}

// An empty string gives an empty list, an account without unpaid orders.
std::string pendingRule(const std::string& orders) {
    return R"({"path":"user/order/fetch","method":"GET","data":[)" + orders + "]}";
}

// The page as the window builds it, with the navigation it asks for counted.
struct Page {
    // The callbacks capture `this`, so a Page must stay where it was built and not be copied or
    // moved.
    Page(StoreScreenBed& bed, std::optional<AccountSession> session, bool isDemo,
         SubscriptionPurchaseAction action = SubscriptionPurchaseAction::purchase(), const QLocale& locale = kEnglish)
        : screen(*bed.settings, std::move(session), isDemo, bed.monitor, [this] { ++openedOrders; },
                 [this] { ++openedAccount; }, action, bed.opener, locale) {
        // Connected before show(), so that the first load cannot be applied unrecorded.
        QObject::connect(&screen, &StoreScreen::stateApplied, [this](const StoreLoadID& id) { applied.append(id); });
        screen.resize(900, 700);
        screen.show();
    }

    // Any state but loading counts as settled, failure and sign-in included, so the caller still
    // has to check the kind. False means that the wait ran out.
    bool settled() {
        return spinUntil([this] { return screen.shownState().kind != Kind::loading; });
    }

    // Finds the cards that exist at this moment. The grid makes them in batches, so there can be
    // fewer cards than plans.
    QList<StorePlanCard*> cards() const { return screen.content()->findChildren<StorePlanCard*>(); }

    StoreScreen screen;
    int openedOrders = 0;
    int openedAccount = 0;
    QList<StoreLoadID> applied;
};

}  // namespace

TEST(storeScreen, DemoShowsTheSamplePlansWithoutThePanel) {
    // No rules and no configure(): the demo has to work without a client or a session.
    StoreScreenBed bed({});
    ASSERT_EQ(bed.server.failure(), QString());
    Page page(bed, std::nullopt, true);
    ASSERT_TRUE(page.settled());
    const StoreState state = page.screen.shownState();
    ASSERT_EQ(state.kind, Kind::ready);
    EXPECT_EQ(state.plans.size(), 3);
    EXPECT_TRUE(state.orders.isEmpty());
    const auto cards = page.cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->shownName(), QStringLiteral("Lite"));
    EXPECT_EQ(cards[0]->priceLabel()->text(), QStringLiteral("CN¥18"));
    EXPECT_EQ(cards[0]->periodLabel()->text(), QStringLiteral("Monthly"));
    ASSERT_TRUE(cards[0]->allowanceLabel());
    EXPECT_EQ(cards[0]->allowanceLabel()->text(), QStringLiteral("100 GB of data"));
    EXPECT_EQ(cards[0]->button()->text(), QStringLiteral("Preview"));
    EXPECT_EQ(cards[0]->button()->accessibleName(), QStringLiteral("Preview Lite"));

    cards[0]->button()->click();
    StoreCheckoutSheet* sheet = page.screen.sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), QStringLiteral("Plan preview"));
    EXPECT_EQ(sheet->height(), 310);
    EXPECT_FALSE(sheet->isFooterShown());
    sheet->reject();
    // The page lets go of a closed sheet only through the event loop, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return !page.screen.sheet(); }));
    EXPECT_EQ(page.screen.reloadCount(), 0) << "closing a sample changes nothing";
    EXPECT_TRUE(bed.server.payloads().isEmpty()) << "demo mode calls no panel";
}

TEST(storeScreen, CardsAreMadeAsThePageScrollsToThemAndLongNamesStayTwoLines) {
    constexpr int kPlans = 300;
    // One name of 300,000 characters, to show that the label's height does not grow with its text.
    const std::string longName(300'000, 'N');
    std::string plans = planJson(1, longName, 100);
    for (int id = 2; id <= kPlans; ++id) plans += "," + planJson(id, "Plan " + std::to_string(id), 100 + id);
    StoreScreenBed bed({plansRule(plans), pendingRule("")});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed, bed.session(), false);
    ASSERT_TRUE(page.settled());
    ASSERT_EQ(page.screen.shownState().plans.size(), kPlans);
    ASSERT_EQ(page.cards().size(), StorePlanGrid::kCardBatch);
    // A name of any length shows in two lines that end in an ellipsis.
    StorePlanCard* first = page.cards()[0];
    // Asks for the lines at the label's present width, the ones it lays out on screen.
    const QStringList lines = first->nameLabel()->linesAt(first->nameLabel()->width());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_TRUE(QString::fromStdString(longName).startsWith(lines[0]));
    // Scrolling to the end makes the next batch, until every plan has its card.
    auto* scroll = page.screen.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // At most one round per plan: a round that works adds at least one card, and a grid that stops
    // adding ends the loop instead of hanging the test.
    for (int round = 0; round < kPlans && page.cards().size() < kPlans; ++round) {
        // The maximum is read anew each round because every new batch makes the page longer. The
        // posted events then carry out the layout before the next look.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    const auto cards = page.cards();
    ASSERT_EQ(cards.size(), kPlans);
    EXPECT_EQ(cards.last()->shownName(), QStringLiteral("Plan %1").arg(kPlans));
}

// The period picker is as wide as its longest period, in either language:
// each period shows whole on it, none shortened with an ellipsis.
TEST(storeScreen, ThePeriodPickerShowsEveryPeriodWhole) {
    // All eight periods have a price, so the picker has to offer each one, in the order of
    // kAllPanelPeriods that the loop below relies on.
    const std::string everyPeriod =
        R"({"id":1,"name":"All","content":"Fast","transfer_enable":100,"month_price":1,"quarter_price":2,)"
        R"("half_year_price":3,"year_price":4,"two_year_price":5,"three_year_price":6,"onetime_price":7,)"
        R"("reset_price":8})";
    StoreScreenBed bed({plansRule(everyPeriod), pendingRule("")});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    // One bed serves both languages; each round builds a new page, which loads the plans again.
    for (const QLocale& locale : {kEnglish, QLocale(QLocale::Chinese, QLocale::China)}) {
        SCOPED_TRACE(locale.name().toStdString());
        Page page(bed, bed.session(), false, SubscriptionPurchaseAction::purchase(), locale);
        ASSERT_TRUE(page.settled());
        ASSERT_EQ(page.screen.shownState().kind, Kind::ready);
        auto* picker = page.screen.content()->findChild<TessivPicker*>(QStringLiteral("storePeriodPicker"));
        ASSERT_TRUE(picker);
        ASSERT_EQ(picker->count(), static_cast<int>(kAllPanelPeriods.size()));
        EXPECT_GE(picker->width(), picker->sizeHint().width());
        for (int index = 0; index < picker->count(); ++index) {
            picker->setCurrentIndex(index);
            // shownText() is what fits on the button and currentText() the full title; they are
            // equal only when nothing was shortened.
            EXPECT_EQ(picker->shownText(), picker->currentText());
            EXPECT_EQ(picker->currentText(), title(kAllPanelPeriods[static_cast<std::size_t>(index)], locale));
        }
    }
}

TEST(storeScreen, TheRenewalButtonsShowEveryPeriodWholeAtTheSmallestWindow) {
    // Six recurring periods have a price; the one-time and reset prices are left out, which is why
    // six renewal buttons are expected.
    const std::string everyPeriod =
        R"({"id":1,"name":"All","content":"Fast","transfer_enable":100,"month_price":1000,"quarter_price":2900,)"
        R"("half_year_price":5600,"year_price":10800,"two_year_price":20000,"three_year_price":29000})";
    StoreScreenBed bed({plansRule(everyPeriod), pendingRule("")});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    // The page's width in the window at its smallest (920 wide: the sidebar
    // of 204, its divider and the page's margins of 30 on either side), and
    // a little wider.
    for (const int width : {655, 700, 760}) {
        for (const QLocale& locale : {kEnglish, QLocale(QLocale::Chinese, QLocale::China)}) {
            SCOPED_TRACE(locale.name().toStdString() + " at " + std::to_string(width));
            Page page(bed, bed.session(), false, SubscriptionPurchaseAction::renew(1), locale);
            // Page opens at 900 by 700, so the narrow width has to be set before anything is
            // measured.
            page.screen.resize(width, 690);
            ASSERT_TRUE(page.settled());
            ASSERT_EQ(page.screen.shownState().kind, Kind::ready);
            QList<TessivButton*> renewals;
            for (TessivButton* button : page.screen.content()->findChildren<TessivButton*>()) {
                // The page has other buttons too; the object name's prefix picks out the renewals.
                if (button->objectName().startsWith(u"storeRenew-")) renewals << button;
            }
            ASSERT_EQ(renewals.size(), 6);
            // Gives the layout a chance to set the final sizes; before that a button's width says
            // nothing about the page.
            QApplication::processEvents();
            for (TessivButton* button : renewals) {
                SCOPED_TRACE(button->text().toStdString());
                // As wide as its label and padding ask: nothing of it is cut.
                EXPECT_GE(button->width(), button->sizeHint().width());
                EXPECT_GE(button->height(), button->sizeHint().height());
            }
        }
    }
}

TEST(storeScreen, AReplyForAPreviousSessionIsNeverShown) {
    // The first rule serves one request and holds its answer. With that rule used up, the next
    // request for plans falls to the second rule, so the two sessions get different plans.
    StoreScreenBed bed({plansRule(planJson(1, "Old", 100), R"("times":1,"hold":"old",)"),
                        plansRule(planJson(2, "New", 200)), pendingRule("")});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed, bed.session(QStringLiteral("token-1")), false);
    // The first session's request is at the panel, its answer held back.
    ASSERT_TRUE(spinUntil([&] { return bed.server.holds(QStringLiteral("old")); }));
    page.screen.setSession(bed.session(QStringLiteral("token-2")));
    EXPECT_EQ(page.screen.shownState().kind, Kind::loading) << "a new session shows the loading card at once";
    ASSERT_TRUE(page.settled());
    ASSERT_EQ(page.screen.shownState().plans.size(), 1);
    EXPECT_EQ(page.screen.shownState().plans[0].name, QStringLiteral("New"));
    // Let the held answer of the first session come in now: it changes nothing.
    ASSERT_TRUE(bed.server.release(QStringLiteral("old")));
    // That nothing happens can be seen only by waiting: two seconds give the late answer time to
    // arrive and be dropped.
    spinFor(2000);
    EXPECT_EQ(page.screen.shownState().plans[0].name, QStringLiteral("New"));
    // Checks the record of applied loads as well, since a brief flash of the old plans would no
    // longer show in the final state.
    for (const StoreLoadID& id : page.applied) EXPECT_EQ(id.scope.session->authorization, QStringLiteral("token-2"));
}

TEST(storeScreen, ASessionChangeClosesTheSheetAndStaysOnTheStore) {
    StoreScreenBed bed({plansRule(planJson(1, "Standard", 1999)), pendingRule("")});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed, bed.session(), false);
    ASSERT_TRUE(page.settled());
    ASSERT_EQ(page.cards().size(), 1);
    page.cards()[0]->button()->click();
    ASSERT_TRUE(page.screen.sheet());
    // The id joins the plan's number and the chosen period, here plan 1 by the month.
    EXPECT_EQ(page.screen.purchase()->id(), QStringLiteral("plan:1:month_price"));
    EXPECT_EQ(page.screen.sheet()->title(), QStringLiteral("Confirm plan"));
    page.screen.setSession(bed.session(QStringLiteral("token-2")));
    // The purchase is gone as soon as the session changes, while the sheet still needs the event
    // loop to close.
    EXPECT_FALSE(page.screen.purchase());
    ASSERT_TRUE(spinUntil([&] { return !page.screen.sheet(); }));
    EXPECT_EQ(page.openedOrders, 0);
}

TEST(storeScreen, TheBlockedSheetLeadsToTheOrdersWithoutReloading) {
    // Status 0 is a pending order. One in the account keeps a new order from being created, so the
    // sheet offers the way to the orders instead.
    const std::string pending = orderJson("T-7", 0);
    StoreScreenBed bed({plansRule(planJson(1, "Standard", 1999)), pendingRule(pending),
                        R"({"path":"orders","method":"GET","data":[)" + pending + "]}"});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed, bed.session(), false);
    ASSERT_TRUE(page.settled());
    ASSERT_EQ(page.screen.shownState().orders.size(), 1);
    // Taken before the sheet opens, so the last check compares only what closing it through this
    // button causes.
    const int reloads = page.screen.reloadCount();
    page.cards()[0]->button()->click();
    StoreCheckoutSheet* sheet = page.screen.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->primaryButton());
    EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("View Order History"));
    sheet->primaryButton()->click();
    ASSERT_TRUE(spinUntil([&] { return page.openedOrders == 1; }));
    EXPECT_EQ(page.screen.reloadCount(), reloads);
}

TEST(storeScreen, LoadOutcomes) {
    // The rules for one panel and what the page makes of them. The plans decide the outcome: a
    // failed list of unpaid orders still leaves the page ready, with no orders, while a refused or
    // failed plan request changes its kind.
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        Kind kind;
        int pendingShown;
        QString message;
    };
    // In the second case the panel lists orders with statuses 0, 1 and 2, and only the first may
    // show, so the filtering is the page's own work.
    const QList<Case> cases{
        {"unpaid orders fail: the plans show alone",
         {plansRule(planJson(1, "A", 1)), R"({"path":"user/order/fetch","method":"GET","status":500,"ok":false})"}, Kind::ready, 0,
         {}},
        {"only pending orders are listed",
         {plansRule(planJson(1, "A", 1)), pendingRule(orderJson("P", 0) + "," + orderJson("Q", 1) + "," +
                                                      orderJson("R", 2))},
         Kind::ready, 1, {}},
        {"the panel refuses the session", {R"({"path":"user/plan/fetch","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})", pendingRule("")},
         Kind::signIn, 0, {}},
        {"the panel fails", {R"({"path":"user/plan/fetch","method":"GET","status":500,"ok":false})", pendingRule("")},
         Kind::failed, 0, QStringLiteral("服务暂时无法完成请求，请稍后重试。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rules are fixed when a bed is built, so each case needs its own.
        StoreScreenBed bed(c.rules);
        ASSERT_EQ(bed.server.failure(), QString());
        ASSERT_TRUE(bed.configure());
        Page page(bed, bed.session(), false);
        ASSERT_TRUE(page.settled());
        const StoreState state = page.screen.shownState();
        EXPECT_EQ(state.kind, c.kind);
        EXPECT_EQ(state.orders.size(), c.pendingShown);
        EXPECT_EQ(state.message, c.message);
    }
}

TEST(storeScreen, NoSessionOrAnotherPanelAsksToSignIn) {
    StoreScreenBed bed({plansRule(planJson(1, "A", 1))});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    AccountSession elsewhere = bed.session();
    // The token is unchanged; only the panel's address differs from the one the settings' client
    // belongs to.
    elsewhere.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    for (const auto& session : {std::optional<AccountSession>(), std::optional(elsewhere)}) {
        Page page(bed, session, false);
        ASSERT_TRUE(page.settled());
        EXPECT_EQ(page.screen.shownState().kind, Kind::signIn);
    }
    // Counted over both sessions: the page decides before it sends any request, so the account's
    // token does not go to a panel it was not issued for.
    EXPECT_EQ(bed.calls("user/plan/fetch"), 0);
}

TEST(checkoutSheetWidget, EscapeIsRefusedWhileBusy) {
    // The held detail request keeps the sheet in its first action for as long as the test needs.
    StoreScreenBed bed({R"({"path":"user/order/detail","method":"GET","hold":"detail","data":)" + orderJson("T-5", 0) +
                            "}",
                        R"({"path":"user/order/getPaymentMethod","method":"GET","data":[{"id":1,"name":"Card"}]})"});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    PanelOrder order;
    // Only the number is filled in; the sheet reads the rest of the order from the panel.
    order.orderNumber = QStringLiteral("T-5");
    PendingOrderCheckoutSheet sheet(order, *bed.settings->client(), bed.session(), bed.monitor, bed.opener, kEnglish);
    sheet.open();
    ASSERT_TRUE(spinUntil([&] { return bed.server.holds(QStringLiteral("detail")); }));
    EXPECT_TRUE(sheet.model().busyMessage().has_value());
    EXPECT_FALSE(sheet.closeButton()->isEnabled());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the sheet, so the result does not depend on which window has the focus.
    QApplication::sendEvent(&sheet, &escape);
    sheet.close();
    EXPECT_TRUE(sheet.isVisible()) << "neither Escape nor the window's close ends a running action";
    ASSERT_TRUE(bed.server.release(QStringLiteral("detail")));
    // Waits for both: the sheet must be idle and must also hold the order, as an action that
    // failed would end the busy state too.
    ASSERT_TRUE(spinUntil([&] { return !sheet.model().busyMessage() && sheet.model().order(); }));
    EXPECT_EQ(sheet.title(), QStringLiteral("Order details"));
    EXPECT_EQ(sheet.height(), 395);
    ASSERT_TRUE(sheet.primaryButton());
    EXPECT_EQ(sheet.primaryButton()->text(), QStringLiteral("Continue to Payment"));
    EXPECT_TRUE(sheet.cancelButton());
    // A second event of its own, since the first was already delivered. With no action running,
    // the same key now closes the sheet.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &again);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(checkoutSheetWidget, UpdatesInPlaceAndIgnoresOtherOrders) {
    StoreScreenBed bed({R"({"path":"user/order/detail","method":"GET","data":)" + orderJson("T-6", 0) + "}",
                        R"({"path":"user/order/getPaymentMethod","method":"GET","data":[{"id":1,"name":"Card"},)"
                        R"({"id":2,"name":"Wallet","handling_fee_fixed":60}]})"});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-6");
    PendingOrderCheckoutSheet sheet(order, *bed.settings->client(), bed.session(), bed.monitor, bed.opener, kEnglish);
    sheet.open();
    // The picker appears only after the payment methods have been read, so it is part of the wait.
    ASSERT_TRUE(spinUntil([&] { return !sheet.model().busyMessage() && sheet.model().order() && sheet.methodPicker(); }));
    // These pointers are compared again after each change. The same address shows that a widget
    // was updated rather than replaced, which would close an open list and lose the scroll
    // position.
    TessivPicker* picker = sheet.methodPicker();
    QPushButton* primary = sheet.primaryButton();
    ASSERT_TRUE(primary);
    const QWidget* content = sheet.contentArea()->widget();
    // The parts inside the sheet; an open list is a window of its own.
    const auto parts = [content] {
        int count = 0;
        // Counting the open list would make the number differ between an open and a closed picker.
        for (const QWidget* part : content->findChildren<QWidget*>()) count += part->isWindow() ? 0 : 1;
        return count;
    };
    const int partsBefore = parts();
    ASSERT_EQ(picker->count(), 2);

    // The list is open when news of another order arrives: nothing moves.
    picker->showPopup();
    ASSERT_TRUE(picker->popup());
    int published = 0;
    QObject::connect(&sheet.model(), &CheckoutModel::changed, [&published] { ++published; });
    // The monitor is shared by the whole window, so the sheet also hears results for orders it
    // does not show; T-99 is not its order T-6.
    bed.monitor.recordResult(PanelOrderStatus::completed(), QStringLiteral("T-99"), bed.session());
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(picker->popup()) << "the open list survives the monitor's news of another order";

    // Choosing a method publishes: the same widgets show the fee line.
    auto* list = qobject_cast<TessivPickerList*>(picker->popup());
    ASSERT_TRUE(list);
    // Row 1 is the second method, Wallet, whose fixed fee of 60 brings up the fee line.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(1).center());
    // At least one: the number of publications is not part of the rule, only that choosing leads
    // to one.
    ASSERT_GE(published, 1);
    EXPECT_EQ(sheet.methodPicker(), picker);
    EXPECT_EQ(sheet.primaryButton(), primary);
    EXPECT_EQ(sheet.contentArea()->widget(), content);
    EXPECT_EQ(parts(), partsBefore) << "no part made anew";
    EXPECT_EQ(picker->currentText(), QStringLiteral("Wallet"));
    auto* fee = content->findChild<QLabel*>(QStringLiteral("checkoutFee"));
    ASSERT_TRUE(fee);
    EXPECT_TRUE(fee->isVisibleTo(&sheet));
    EXPECT_TRUE(fee->text().startsWith(QStringLiteral("Fee "))) << fee->text().toStdString();

    // A publication keeps the scroll position.
    QScrollBar* bar = sheet.contentArea()->verticalScrollBar();
    // A range is forced on the bar so that it can hold the value 37 even when the content fits and
    // there is nothing to scroll.
    bar->setRange(0, 200);
    bar->setValue(37);
    bed.monitor.recordResult(PanelOrderStatus::completed(), QStringLiteral("T-98"), bed.session());
    picker->showPopup();
    // From Wallet, Up moves to Card and Return chooses it, which makes the sheet publish again
    // while the bar stands at 37.
    QTest::keyClick(picker->popup(), Qt::Key_Up);
    QTest::keyClick(picker->popup(), Qt::Key_Return);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Card"));
    EXPECT_EQ(bar->value(), 37);
    EXPECT_EQ(sheet.contentArea()->widget(), content);
}

TEST(checkoutSheetWidget, OrderDetailsShowEveryLineWithoutScrolling) {
    // Locales are held by pointer, so both must outlive the list of cases.
    struct Case {
        const char* name;
        std::string order;
        std::string methods;
        const QLocale* locale;
    };
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const std::string withFee = R"([{"id":2,"name":"Wallet","handling_fee_fixed":60}])";
    // Turns the order's balance of 0 into 500, which adds a line to the details. The searched text
    // must occur exactly so in orderJson's result: without a match, find() gives npos and
    // replace() throws.
    const auto withBalance = [](std::string order) {
        const std::string none = R"("balance_amount":0)";
        return order.replace(order.find(none), none.size(), R"("balance_amount":500)");
    };
    const std::vector<Case> cases = {
        {"balance applied, fee, English", withBalance(orderJson("T-202612170001", 0, 1999)), withFee, &kEnglish},
        {"balance applied, fee, Chinese", withBalance(orderJson("T-202612170001", 0, 1999)), withFee, &chinese},
        {"no methods, Chinese", withBalance(orderJson("T-202612170001", 0, 1999)), "[]", &chinese},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreScreenBed bed({R"({"path":"user/order/detail","method":"GET","data":)" + c.order + "}",
                            R"({"path":"user/order/getPaymentMethod","method":"GET","data":)" + c.methods + "}"});
        ASSERT_EQ(bed.server.failure(), QString());
        ASSERT_TRUE(bed.configure());
        PanelOrder order;
        order.orderNumber = QStringLiteral("T-202612170001");
        PendingOrderCheckoutSheet sheet(order, *bed.settings->client(), bed.session(), bed.monitor, bed.opener,
                                        *c.locale);
        sheet.open();
        ASSERT_TRUE(spinUntil([&] { return !sheet.model().busyMessage() && sheet.model().order(); }));
        // A short extra spin lets the layout settle after the order has arrived, before positions
        // are measured.
        spinFor(50);
        // The two heights of an existing order, without and with an error message.
        EXPECT_TRUE(sheet.height() == 395 || sheet.height() == 445);
        QScrollArea* area = sheet.contentArea();
        // A maximum of 0 means that the bar has nowhere to go, so all the content fits.
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "the content fits at " << sheet.height();
        // The order number line lies wholly inside the visible area.
        for (QLabel* label : area->widget()->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&sheet) || !label->text().contains(QStringLiteral("T-2026"))) continue;
            // The label's position is relative to its parent; mapped to the viewport it can be
            // compared with the area that is really visible.
            const QRect shown = QRect(label->mapTo(area->viewport(), QPoint(0, 0)), label->size());
            EXPECT_TRUE(area->viewport()->rect().contains(shown)) << label->text().toStdString();
        }
    }
}

TEST(storeScreen, HidingThePageStopsItsLoad) {
    // The only rule for plans, so it answers both loads: the one interrupted by hiding and the one
    // started by showing the page again.
    StoreScreenBed bed({plansRule(planJson(1, "Standard", 1999), R"("hold":"plans",)"), pendingRule("")});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed, bed.session(), false);
    ASSERT_TRUE(spinUntil([&] { return bed.server.holds(QStringLiteral("plans")); }));
    page.screen.hide();
    // The held answer arrives while the page is away.
    ASSERT_TRUE(bed.server.release(QStringLiteral("plans")));
    // Time for the released answer to arrive. A hidden page must not apply it, so it stays in the
    // loading state.
    spinFor(1500);
    EXPECT_TRUE(page.applied.isEmpty());
    EXPECT_EQ(page.screen.shownState().kind, Kind::loading);
    page.screen.show();
    ASSERT_TRUE(page.settled());
    EXPECT_EQ(bed.calls("user/plan/fetch"), 2) << "showing the page again loads again";
    // Two requests but one applied load: the first answer was dropped, not kept for later.
    EXPECT_EQ(page.applied.size(), 1);
}
