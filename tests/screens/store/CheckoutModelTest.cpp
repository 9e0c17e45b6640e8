/*
 * Runs a real CheckoutModel against a loopback server whose answers are scripted as rules, then
 * checks what the sheet publishes and which requests arrived. SheetBed joins the server, a manual
 * clock, a recording URL opener and one OrderPaymentMonitor, and builds sheets that share them.
 * Actions return before their requests end, so a test starts one, spins the event loop until it
 * has ended, and then asserts. Request counts show what the model refused to send, since a refused
 * action reports nothing else. State that outlives a sheet, such as a payment target or a watched
 * order, is seen through the shared monitor.
 */
#include "screens/store/CheckoutModel.h"

#include "StoreServer.h"
#include "support/ManualClock.h"
#include "support/RecordingUrlOpener.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <memory>

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::StringLiterals;
using Phase = OrderPaymentMonitor::Check::Phase;

namespace {

// The language is fixed because the tests compare whole message texts, which must not depend on
// the machine's locale.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// A plan with one price, 1999 for a month. SheetBed::plan() buys exactly this period at this
// amount, so the two must be changed together.
PanelPlan monthlyPlan() {
    PanelPlan plan;
    plan.id = 12;
    plan.name = QStringLiteral("Standard");
    plan.prices = {{PanelPeriod::month, 1999}};
    return plan;
}

// Builds one server rule for the order history. The entries are pasted in as they are, so each
// must already be JSON. A positive `times` limits how often the rule answers, which lets a later
// rule for the same path take over; 0 leaves the member out. For example, ordersAnswer({}, 1)
// gives {"path":"orders","method":"GET","times":1,"data":[]}.
std::string ordersAnswer(const std::vector<std::string>& orders, int times = 0) {
    std::string list;
    for (const auto& order : orders) list += (list.empty() ? "" : ",") + order;
    return R"({"path":"orders","method":"GET",)" + (times > 0 ? R"("times":)" + std::to_string(times) + "," : "") +
           R"("data":[)" + list + "]}";
}

// A checkout sheet's model on the loopback server, with the window's monitor
// on a clock the test moves and a browser opener that records.
class SheetBed {
public:
    // Both callbacks given to the monitor capture `this`, so the bed has to stay where it was
    // built for as long as the monitor lives.
    explicit SheetBed(const std::vector<std::string>& rules) : server(gatewayScript(rules, "")) {
        monitor = std::make_unique<OrderPaymentMonitor>(
            [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
                // Delayed work goes to the manual clock, so timed checks wait until a test
                // advances it instead of running on real time.
                clock.callAfter(delay, context, std::move(work));
            },
            [this] { return clock.now(); });
        // The monitor looks orders up by number and session, so it gets its session from the same
        // source as the sheets below.
        monitor->setSession(sessionFor(server));
    }

    // Makes a sheet for a new plan or, when given a PanelOrder, for an order that exists already.
    // `block` is what the store believed when it opened the sheet. The model borrows the monitor
    // and the opener as plain pointers, and its dismiss handler uses this bed, so a sheet must be
    // destroyed before the bed. Tests get that by declaring the sheet after it.
    std::unique_ptr<CheckoutModel> sheet(StorePurchase purchase, std::optional<OrderCreationBlock> block = std::nullopt) {
        CheckoutModel::Inputs inputs{std::move(purchase), clientOf(server), sessionFor(server), monitor.get(), {},
                                     block, kEnglish, &opener};
        auto model = std::make_unique<CheckoutModel>(std::move(inputs));
        QObject::connect(model.get(), &CheckoutModel::dismissRequested, [this] { ++dismissals; });
        return model;
    }

    // The purchase used for creating an order; the tests that begin with an existing order pass a
    // PanelOrder instead.
    static StorePurchase plan() { return StorePlanPurchase{monthlyPlan(), PanelPeriod::month, 1999, false}; }

    // Runs the event loop until the sheet's action has ended.
    static bool idle(CheckoutModel& model) {
        // Both conditions are needed, as loading on appear also shows a busy message. The wait
        // ends at once if nothing has started yet, so after appear() tests first wait for a
        // visible result, such as the order or its methods, and call this afterwards.
        return spinUntil([&] { return !model.isActionRunning() && !model.busyMessage(); });
    }

    // Counts the requests that reached the server, whatever they were answered with.
    int calls(const char* path) { return callsTo(server, QString::fromLatin1(path)); }

    PanelFixture server;
    ManualClock clock;
    RecordingUrlOpener opener;
    // Declared after the clock and so destroyed before it, because the monitor's callbacks use the
    // clock.
    std::unique_ptr<OrderPaymentMonitor> monitor;
    // Adds up over all sheets made from this bed, not per sheet.
    int dismissals = 0;
};

}  // namespace

// Creating an order reads the history first, and an open order found there ends the attempt before
// anything is saved.
TEST(checkout, PendingOrProcessingOrderBlocksCreation) {
    struct Row {
        int status;
        OrderCreationBlock block;
    };
    // Status 0 is pending and 1 is processing. The blocking order stands second, behind one with
    // status 2 (cancelled), so the search has to go past an order that doesn't block.
    for (const Row& row : {Row{0, OrderCreationBlock::pending}, Row{1, OrderCreationBlock::processing}}) {
        SCOPED_TRACE(row.status);
        SheetBed bed({ordersAnswer({orderJson("T-1", 2), orderJson("T-9", row.status)}),
                      answer("user/order/save", "POST", R"("T-100")")});
        // Stops here if the server could not be set up, so that later waits don't fail for an
        // unrelated reason.
        ASSERT_EQ(bed.server.failure(), QString());
        auto sheet = bed.sheet(SheetBed::plan());
        sheet->createOrderAction();
        ASSERT_TRUE(SheetBed::idle(*sheet));
        EXPECT_EQ(sheet->orderBlock(), row.block);
        // A block is an outcome of its own and is not reported as an error as well.
        EXPECT_EQ(sheet->errorMessage(), std::nullopt);
        EXPECT_EQ(sheet->orderNumber(), std::nullopt);
        // The script would accept the save, so only this count shows that the model held it back.
        EXPECT_EQ(bed.calls("user/order/save"), 0);
    }
}

// A history that fails with 500 proves no open order, so it doesn't stop the purchase. The model
// goes on to save, takes the order number from the reply, and then reads the order and its payment
// methods.
TEST(checkout, UnreadableHistoryLetsTheOrderBeCreated) {
    SheetBed bed({R"({"path":"orders","method":"GET","status":500})",
                  answer("user/order/save", "POST", R"("T-100")"),
                  answer("user/order/detail", "GET", orderJson("T-100", 0, 1999)),
                  answer("user/order/getPaymentMethod", "GET",
                         R"([{"id":4,"name":"Card","handling_fee_percent":"2.5","handling_fee_fixed":10},)"
                         R"({"id":5,"name":"Wallet"}])")});
    ASSERT_EQ(bed.server.failure(), QString());
    auto sheet = bed.sheet(SheetBed::plan());
    sheet->createOrderAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    EXPECT_EQ(sheet->orderBlock(), std::nullopt);
    EXPECT_EQ(sheet->orderNumber(), QStringLiteral("T-100"));
    ASSERT_TRUE(sheet->order());
    EXPECT_EQ(sheet->order()->amountDue, 1999);
    EXPECT_EQ(sheet->status(), PanelOrderStatus::pending());
    ASSERT_EQ(sheet->methods().size(), 2);
    // The test picks no method: the first in the list is preselected.
    EXPECT_EQ(sheet->selectedMethod(), 4);
    // 2.5% of 1999 is 49.975, plus the fixed 10 makes 59.975, which rounds to 60.
    EXPECT_EQ(CheckoutModel::paymentFee(*sheet->method(), sheet->order()->amountDue), 60);
    EXPECT_TRUE(sheet->canCancel());
    const auto saved = payloadsOf(bed.server, QStringLiteral("user/order/save"));
    ASSERT_EQ(saved.size(), 1);
    // Members are compared as raw JSON text, so a string keeps its quotes while a number, such as
    // the method id in a later test, has none.
    EXPECT_EQ(sentMembers(saved[0]).at("period"), R"("month_price")");
}

// When saving fails, the model reads the history once more to learn whether an order exists after
// all. If one does, its block is shown in place of the error; if there is none, or this read fails
// too, the error of the save stays.
TEST(checkout, FailedCreateShowsTheBlockOrItsOwnError) {
    struct Row {
        const char* name;
        std::string secondHistory;
        std::optional<OrderCreationBlock> block;
        std::optional<QString> error;
    };
    // The text for the failed save. It is expected in the last row as well, where the second
    // history read fails with a different status.
    const QString serviceError = QStringLiteral("The service couldn't complete the request. Try again later.");
    const std::vector<Row> rows = {
        {"order exists", ordersAnswer({orderJson("T-100", 0)}), OrderCreationBlock::pending, std::nullopt},
        {"no order", ordersAnswer({}), std::nullopt, serviceError},
        {"history fails too", R"({"path":"orders","method":"GET","status":500})", std::nullopt, serviceError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty history answers once, so creation passes the check in front. The second read
        // then falls through to the row's own rule.
        SheetBed bed({ordersAnswer({}, 1), row.secondHistory,
                      R"({"path":"user/order/save","method":"POST","status":502,"ok":false})"});
        ASSERT_EQ(bed.server.failure(), QString());
        auto sheet = bed.sheet(SheetBed::plan());
        sheet->createOrderAction();
        ASSERT_TRUE(SheetBed::idle(*sheet));
        EXPECT_EQ(sheet->orderBlock(), row.block);
        EXPECT_EQ(sheet->errorMessage(), row.error);
        EXPECT_EQ(sheet->orderNumber(), std::nullopt);
        // One read before the save and one after it failed.
        EXPECT_EQ(bed.calls("orders"), 2);
        // No order number was received, so there is nothing to read details for, even in the row
        // where the history shows T-100.
        EXPECT_EQ(bed.calls("user/order/detail"), 0);
    }
}

// A rejected session is treated differently from an unreadable history: it ends creation before
// the save and asks for a new sign-in, whereas a plain 500 lets the order be created.
TEST(checkout, SignInRequiredEndsCreationWithItsText) {
    SheetBed bed({R"({"path":"orders","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})",
                  answer("user/order/save", "POST", R"("T-100")")});
    ASSERT_EQ(bed.server.failure(), QString());
    auto sheet = bed.sheet(SheetBed::plan());
    sheet->createOrderAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("Your session expired. Sign in again."));
    EXPECT_EQ(bed.calls("user/order/save"), 0);
}

// Holds the save at the server, closes the sheet while the request is under way, and then lets the
// reply through. Neither the sheet nor the monitor may take up the new order.
TEST(checkout, ClosingWhileCreatingChangesNothing) {
    SheetBed bed({ordersAnswer({}), R"({"path":"user/order/save","method":"POST","hold":"save","data":"T-100"})",
                  answer("user/order/detail", "GET", orderJson("T-100", 0))});
    ASSERT_EQ(bed.server.failure(), QString());
    auto sheet = bed.sheet(SheetBed::plan());
    sheet->createOrderAction();
    // Waits until the request is really held. Closing earlier could stop the model before it sent
    // anything, and the late reply would never be tested.
    ASSERT_TRUE(spinUntil([&] { return bed.server.holds(QStringLiteral("save")); }));
    EXPECT_EQ(sheet->busyMessage(), QStringLiteral("Creating order…"));
    sheet->close();
    // The reply comes only after the close, and is dropped.
    ASSERT_TRUE(bed.server.release(QStringLiteral("save")));
    // A dropped reply gives no signal to wait for, so the loop runs for a fixed time in which a
    // wrong reaction would show.
    spinFor(1'200);
    EXPECT_EQ(sheet->orderNumber(), std::nullopt);
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    // The order must not reach the monitor either, which would otherwise poll for it with no sheet
    // open.
    EXPECT_EQ(bed.monitor->check(QStringLiteral("T-100"), sessionFor(bed.server)), std::nullopt);
    EXPECT_EQ(bed.monitor->pollingCount(), 0);
    EXPECT_EQ(bed.calls("user/order/detail"), 0);
}

// The first detail rule answers once and is held, so the load on appear stays in flight; the
// second rule serves later reads. Requests made during a running action are dropped, not queued.
TEST(checkout, OneActionAtATime) {
    SheetBed bed({R"({"path":"user/order/detail","method":"GET","times":1,"hold":"appear","data":)" + orderJson("T-7", 2) + "}",
                  answer("user/order/detail", "GET", orderJson("T-7", 2))});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    // Only the number is filled in, so the status checked at the end has to come from the server's
    // answer.
    order.orderNumber = QStringLiteral("T-7");
    auto sheet = bed.sheet(order);
    sheet->appear();
    ASSERT_TRUE(spinUntil([&] { return bed.server.holds(QStringLiteral("appear")); }));
    EXPECT_TRUE(sheet->busyMessage().has_value());
    // The appear task's read is held at the server: a reload is refused by the envelope.
    sheet->loadDetailsAction();
    ASSERT_TRUE(bed.server.release(QStringLiteral("appear")));
    ASSERT_TRUE(SheetBed::idle(*sheet));
    // Still one read after the release: the reload asked for meanwhile was not kept for later.
    EXPECT_EQ(bed.calls("user/order/detail"), 1);
    sheet->loadDetailsAction();
    sheet->loadDetailsAction();  // dropped: the first still runs
    ASSERT_TRUE(SheetBed::idle(*sheet));
    // One read from appear plus one for the two reloads. A queued second reload would make it 3.
    EXPECT_EQ(bed.calls("user/order/detail"), 2);
    EXPECT_EQ(sheet->status(), PanelOrderStatus::cancelled());
    EXPECT_EQ(bed.dismissals, 0);  // cancelled does not close the sheet
}

// An order with 0 due skips the choice of a payment method. The checkout reply of type -1 counts
// as paid, so there is no page to open and the order goes straight to the monitor.
TEST(checkout, NothingDueChecksOutWithoutAMethodAndPaidOpensNothing) {
    SheetBed bed({answer("user/order/detail", "GET", orderJson("T-0", 0, 0)),
                  answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card"}])"),
                  answer("user/order/checkout", "POST", R"({"type":-1,"data":true})"),
                  answer("user/order/check", "GET", "0")});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-0");
    auto sheet = bed.sheet(order);
    sheet->appear();
    // The methods stay empty in this case, so the loaded order is the sign that appear has done
    // its work.
    ASSERT_TRUE(spinUntil([&] { return sheet->order().has_value(); }));
    ASSERT_TRUE(SheetBed::idle(*sheet));
    EXPECT_TRUE(sheet->methods().isEmpty());
    EXPECT_EQ(bed.calls("user/order/getPaymentMethod"), 0);
    sheet->checkoutAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    const auto sent = payloadsOf(bed.server, QStringLiteral("user/order/checkout"));
    ASSERT_EQ(sent.size(), 1);
    // With no method selected the member is left out of the body, not sent as null or 0.
    EXPECT_EQ(sentMembers(sent[0]).count("method"), 0u);
    EXPECT_TRUE(bed.opener.opened.isEmpty());
    EXPECT_EQ(sheet->payment(), PanelCheckout::paid());
    // The server still reports status 0 for this order, yet once a payment is held the sheet no
    // longer offers to cancel.
    EXPECT_FALSE(sheet->canCancel());
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    // The monitor now watches the order.
    EXPECT_EQ(bed.monitor->pollingCount(), 1);
}

// A checkout type the client doesn't know, here 99, is not an error. Its data is ignored and the
// panel's website becomes the payment target, which is opened at once.
TEST(checkout, UnsupportedCheckoutOpensTheWebsite) {
    SheetBed bed({answer("user/order/detail", "GET", orderJson("T-5", 0, 1999)),
                  answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card"}])"),
                  answer("user/order/checkout", "POST", R"({"type":99,"data":"whatever"})"),
                  answer("user/order/check", "GET", "0")});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-5");
    auto sheet = bed.sheet(order);
    sheet->appear();
    ASSERT_TRUE(spinUntil([&] { return !sheet->methods().isEmpty(); }));
    ASSERT_TRUE(SheetBed::idle(*sheet));
    sheet->checkoutAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    // Opened by the checkout itself, without a call to openPaymentPage().
    EXPECT_EQ(bed.opener.opened, QList<QUrl>{kTestWebsite});
    EXPECT_EQ(sheet->payment(), PanelCheckout::panelWebsite(kTestWebsite));
    // The preselected method's id, sent as a JSON number.
    EXPECT_EQ(sentMembers(payloadsOf(bed.server, QStringLiteral("user/order/checkout")).at(0)).at("method"), "4");
    // A target is held: no second checkout.
    sheet->checkoutAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    // The count stays at 1, so the second attempt ended inside the model.
    EXPECT_EQ(bed.calls("user/order/checkout"), 1);

    // A sheet opened later for the order shows the held target, loads no
    // methods, refuses a checkout and can reopen the page.
    sheet->close();
    // Destroying the first sheet leaves only the bed's server, monitor and opener in common with
    // the next one. The target seen there can't come from the old sheet's own state.
    sheet.reset();
    auto reopened = bed.sheet(order);
    reopened->appear();
    // Waits for the second detail read, since a sheet that holds a target loads no methods to wait
    // for.
    ASSERT_TRUE(spinUntil([&] { return bed.calls("user/order/detail") == 2; }));
    ASSERT_TRUE(SheetBed::idle(*reopened));
    EXPECT_TRUE(reopened->methods().isEmpty());
    // This one request came from the first sheet.
    EXPECT_EQ(bed.calls("user/order/getPaymentMethod"), 1);
    EXPECT_EQ(reopened->payment(), PanelCheckout::panelWebsite(kTestWebsite));
    reopened->checkoutAction();
    ASSERT_TRUE(SheetBed::idle(*reopened));
    EXPECT_EQ(bed.calls("user/order/checkout"), 1);
    // Reopening the page is allowed where a new checkout is not. The opener then holds the same
    // address twice, once from each sheet.
    reopened->openPaymentPage(reopened->payment()->url);
    EXPECT_EQ(bed.opener.opened, (QList<QUrl>{kTestWebsite, kTestWebsite}));
}

// Status 1 means the order is already processing, so reading it is enough to start the watch, with
// no checkout by this sheet. Such an order offers neither cancelling nor payment methods.
TEST(checkout, ProcessingOrderIsHandedToTheMonitorOnEveryRead) {
    SheetBed bed({answer("user/order/detail", "GET", orderJson("T-8", 1, 1999)), answer("user/order/check", "GET", "1")});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-8");
    auto sheet = bed.sheet(order);
    sheet->appear();
    ASSERT_TRUE(spinUntil([&] { return sheet->order().has_value(); }));
    ASSERT_TRUE(SheetBed::idle(*sheet));
    const AccountSession session = sessionFor(bed.server);
    // The order is being checked as processing, and the last member is empty.
    EXPECT_EQ(bed.monitor->check(QStringLiteral("T-8"), session),
              (OrderPaymentMonitor::Check{PanelOrderStatus::processing(), Phase::checking, std::nullopt}));
    EXPECT_EQ(bed.monitor->pollingCount(), 1);
    EXPECT_FALSE(sheet->canCancel());
    EXPECT_EQ(bed.calls("user/order/getPaymentMethod"), 0);
    sheet->loadDetailsAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    // Confirms that the reload really read the order again, without which the unchanged polling
    // count would prove nothing.
    EXPECT_EQ(bed.calls("user/order/detail"), 2);
    EXPECT_EQ(bed.monitor->pollingCount(), 1);  // fed, not doubled
}

// The monitor's status check is refused with 401, which moves the order to the expired phase. The
// sheet still shows a pending order with methods, but has to stop offering actions for it.
TEST(checkout, ExpiredCheckOffersNoCancelAndNoCheckout) {
    SheetBed bed({answer("user/order/detail", "GET", orderJson("T-4", 0, 1999)),
                  answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card"}])"),
                  R"({"path":"user/order/check","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})"});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-4");
    auto sheet = bed.sheet(order);
    sheet->appear();
    ASSERT_TRUE(spinUntil([&] { return !sheet->methods().isEmpty(); }));
    ASSERT_TRUE(SheetBed::idle(*sheet));
    // Cancelling is possible before the check, so the later change must come from the expired
    // phase.
    EXPECT_TRUE(sheet->canCancel());
    sheet->checkAgain();
    // checkAgain() acts without the clock being advanced. The entry may not exist yet, so it is
    // tested before its phase is read.
    ASSERT_TRUE(spinUntil([&] { return sheet->monitorCheck() && sheet->monitorCheck()->phase == Phase::expired; }));
    EXPECT_FALSE(sheet->canCancel());
    // Both actions are called directly, past anything canCancel() would switch off, to show that
    // the model refuses them itself. The counts below confirm that no request left.
    sheet->checkoutAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    sheet->cancelOrderAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    EXPECT_EQ(bed.calls("user/order/checkout"), 0);
    EXPECT_EQ(bed.calls("user/order/cancel"), 0);
}

// Only http and https addresses are passed to the opener. The sheet shows the same error whether
// it refuses an address itself or the opener turns it down.
TEST(checkout, PaymentPageIsOpenedOnlyForWebAddresses) {
    struct Row {
        QString url;
        // What the opener answers when asked, whereas `opened` below says whether it is asked at
        // all. The two differ in the third row, where an accepted scheme meets an opener that says
        // no.
        bool accepts;
        bool opened;
    };
    const std::vector<Row> rows = {
        {"https://pay.example.test/T-1", true, true},
        {"http://pay.example.test/T-1", true, true},
        {"https://pay.example.test/T-1", false, true},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"mailto:a@example.test", true, false},
        {"", true, false},
    };
    // With 0 due the sheet asks for no payment methods, so a single rule is enough.
    SheetBed bed({answer("user/order/detail", "GET", orderJson("T-1", 0, 0))});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-1");
    auto sheet = bed.sheet(order);
    sheet->appear();
    ASSERT_TRUE(spinUntil([&] { return sheet->order().has_value(); }));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url.toStdString() + (row.accepts ? "" : " refused"));
        // All rows share one sheet and one opener, so the record is emptied to count this row's
        // call alone. The two successful rows come before any failing one, so they expect no error
        // on a sheet that has shown none.
        bed.opener.opened.clear();
        bed.opener.accepts = row.accepts;
        sheet->openPaymentPage(QUrl(row.url));
        EXPECT_EQ(bed.opener.opened.size(), row.opened ? 1 : 0);
        EXPECT_EQ(sheet->errorMessage(), row.opened && row.accepts
                                             ? std::nullopt
                                             : std::optional<QString>(u"Couldn't open the payment page. Try again."_s));
    }
}

// The server answers a cancel with true or false. True marks the order cancelled and asks to close
// the sheet; false keeps both as they were and shows an error.
TEST(checkout, CancelRecordsTheOrderAndCloses) {
    struct Row {
        const char* name;
        std::string reply;
        bool cancelled;
    };
    const std::vector<Row> rows = {
        {"accepted", answer("user/order/cancel", "POST", "true"), true},
        {"refused", answer("user/order/cancel", "POST", "false"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SheetBed bed({answer("user/order/detail", "GET", orderJson("T-3", 0, 1999)),
                      answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card"}])"), row.reply});
        ASSERT_EQ(bed.server.failure(), QString());
        PanelOrder order;
        order.orderNumber = QStringLiteral("T-3");
        auto sheet = bed.sheet(order);
        sheet->appear();
        ASSERT_TRUE(spinUntil([&] { return !sheet->methods().isEmpty(); }));
        ASSERT_TRUE(SheetBed::idle(*sheet));
        sheet->cancelOrderAction();
        ASSERT_TRUE(SheetBed::idle(*sheet));
        EXPECT_EQ(bed.dismissals, row.cancelled ? 1 : 0);
        // The detail rule keeps answering status 0, so the cancelled status can only come from the
        // accepted cancel, not from a fresh read.
        EXPECT_EQ(sheet->status(), row.cancelled ? PanelOrderStatus::cancelled() : PanelOrderStatus::pending());
        EXPECT_EQ(sheet->errorMessage(),
                  row.cancelled ? std::nullopt
                                : std::optional<QString>(u"Couldn't cancel the order. Try again later."_s));
        // Only a completed payment counts here, so a cancelled order leaves the revision at 0.
        EXPECT_EQ(bed.monitor->completionRevision(), 0);
    }
}

// A sheet opened with a block reads the history on appear and takes over what it finds: no open
// order clears the block, and a processing one replaces pending. An unreadable history leaves the
// block alone, while during creation the same failure blocks nothing.
TEST(checkout, StoreBlockIsClearedOnAppearOnlyWhenTheHistorySaysSo) {
    struct Row {
        const char* name;
        std::string history;
        std::optional<OrderCreationBlock> block;
    };
    const std::vector<Row> rows = {
        {"gone", ordersAnswer({orderJson("T-1", 3)}), std::nullopt},
        {"still there", ordersAnswer({orderJson("T-1", 1)}), OrderCreationBlock::processing},
        {"unreadable", R"({"path":"orders","method":"GET","status":500})", OrderCreationBlock::pending},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SheetBed bed({row.history});
        ASSERT_EQ(bed.server.failure(), QString());
        auto sheet = bed.sheet(SheetBed::plan(), OrderCreationBlock::pending);
        sheet->appear();
        // The count rises when the request arrives, before its reply has been handled. The pause
        // after it covers the rest, as in the unreadable row nothing changes that could be waited
        // for.
        ASSERT_TRUE(spinUntil([&] { return bed.calls("orders") == 1; }));
        spinFor(200);
        EXPECT_EQ(sheet->orderBlock(), row.block);
        // This refresh is silent: it ends with no busy message and no error, even when the read
        // failed.
        EXPECT_EQ(sheet->busyMessage(), std::nullopt);
        EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    }
}

// The whole purchase: created, read, paid on the stand-in payment page, and
// confirmed by the monitor, which closes the sheet and counts the payment.
TEST(checkout, PaymentOnThePaymentPageCompletesTheOrder) {
    // The order number holds a space, a slash and a non-ASCII letter, so each request that carries
    // it must encode it. In the page's path the space becomes %20, the slash %2F, and é its two
    // UTF-8 bytes, %C3%A9.
    SheetBed bed({ordersAnswer({}), answer("user/order/save", "POST", R"("T 42/é")"),
                  answer("user/order/detail", "GET", orderJson("T 42/é", 0, 1999)),
                  answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card"}])"),
                  answer("user/order/checkout", "POST",
                         R"({"type":0,"data":"https://127.0.0.1:{{PORT}}/pay/T%2042%2F%C3%A9"})"),
                  answer("user/order/check", "GET", "0")});
    ASSERT_EQ(bed.server.failure(), QString());
    auto sheet = bed.sheet(SheetBed::plan());
    sheet->createOrderAction();
    // Creation goes on to load the order and its methods, so both the methods and the end of the
    // action are awaited before checkout.
    ASSERT_TRUE(spinUntil([&] { return !sheet->methods().isEmpty() && !sheet->isActionRunning(); }));
    sheet->checkoutAction();
    ASSERT_TRUE(SheetBed::idle(*sheet));
    ASSERT_EQ(bed.opener.opened.size(), 1);
    const QUrl page = bed.opener.opened.first();
    // Compared in encoded form, because a decoded %2F would look like a path separator.
    EXPECT_EQ(page.path(QUrl::FullyEncoded), QStringLiteral("/pay/T%2042%2F%C3%A9"));
    // The first check goes out while the clock stands still. Waiting for it places it before the
    // payment, so a later check has to find the order paid.
    ASSERT_TRUE(spinUntil([&] { return bed.calls("user/order/check") == 1; }));

    // The user pays in the browser.
    QNetworkAccessManager browser;
    // The check rule above answers 0, so the completion seen below must stem from this visit.
    QNetworkRequest request(QUrl(page.toString() + QStringLiteral("?confirm=1")));
    // The page is served over https by the loopback server, so the request needs the fixture's TLS
    // settings.
    request.setSslConfiguration(bed.server.clientTls());
    // Declared after the manager, so the reply is deleted first and the manager doesn't delete its
    // child again.
    std::unique_ptr<QNetworkReply> reply(browser.get(request));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    EXPECT_TRUE(reply->readAll().contains("is paid"));

    // Paying in the browser tells the sheet nothing by itself. It stays open until the monitor's
    // next check.
    EXPECT_EQ(bed.dismissals, 0);
    // Moves the clock far enough for the next check to fall due.
    bed.clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(spinUntil([&] { return bed.monitor->completionRevision() == 1; }));
    EXPECT_EQ(sheet->status(), PanelOrderStatus::completed());
    EXPECT_EQ(bed.dismissals, 1);
    EXPECT_EQ(bed.monitor->check(QStringLiteral("T 42/é"), sessionFor(bed.server))->phase, Phase::finished);
}

// The monitor has one change signal for all orders. A sheet has to pick out its own order and
// publish only when that order's state has changed.
TEST(checkout, PublishesTheMonitorsNewsOfItsOwnOrderOnly) {
    SheetBed bed({answer("user/order/detail", "GET", orderJson("T-3", 0, 1999)),
                  answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card"}])")});
    ASSERT_EQ(bed.server.failure(), QString());
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-3");
    auto sheet = bed.sheet(order);
    sheet->appear();
    ASSERT_TRUE(spinUntil([&] { return sheet->order().has_value(); }));
    ASSERT_TRUE(SheetBed::idle(*sheet));
    int published = 0;
    // Connected after loading has finished, so the changes published while loading are not
    // counted.
    QObject::connect(sheet.get(), &CheckoutModel::changed, [&published] { ++published; });
    int monitorPublished = 0;
    QObject::connect(bed.monitor.get(), &OrderPaymentMonitor::changed, [&monitorPublished] { ++monitorPublished; });
    const AccountSession session = sessionFor(bed.server);

    // Another order is paid: the monitor tells, the sheet stays as it is.
    bed.monitor->recordResult(PanelOrderStatus::completed(), QStringLiteral("T-99"), session);
    // Makes sure the monitor did signal. Otherwise the sheet's silence would prove nothing.
    ASSERT_EQ(monitorPublished, 1);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(bed.dismissals, 0);

    // This order is cancelled elsewhere: the sheet follows once.
    bed.monitor->recordResult(PanelOrderStatus::cancelled(), QStringLiteral("T-3"), session);
    ASSERT_EQ(monitorPublished, 2);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(sheet->status(), PanelOrderStatus::cancelled());
    // The same news again changes nothing.
    bed.monitor->recordResult(PanelOrderStatus::completed(), QStringLiteral("T-98"), session);
    // T-98 makes the monitor signal again while the entry of T-3 is unchanged, so a sheet that
    // published on every signal would be at 2.
    EXPECT_EQ(published, 1);
}
