/*
 * Drives the payment poll against a scripted loopback server and checks when it asks, how it ends
 * and what it keeps for each order. MonitorBed feeds the monitor's waits and its uptime from one
 * manual clock, while requests and replies are real traffic that needs the event loop. A test
 * therefore starts a poll, settles until the reply has led to the next wait, and only then
 * advances the clock to let the next request go. Advancing before settling would move time with no
 * wait registered yet. Results are read back by order number and session, and a change of session
 * discards them. The last test uses real time instead.
 */
#include "screens/store/OrderPaymentMonitor.h"

#include "StoreServer.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tessiv;
using namespace tessiv::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Phase = OrderPaymentMonitor::Check::Phase;

namespace {

const QString kOrder = QStringLiteral("T-100");

// The data is raw JSON text placed in the reply: "0" reads as pending and "3" as completed.
std::string checkAnswer(const std::string& data) { return answer("user/order/check", "GET", data); }

// A monitor on a clock the test moves, polling the loopback server. Every
// wait the monitor asks for is recorded with its length.
class MonitorBed {
public:
    // Both callbacks capture this, so the bed must stay where it was built. setSession comes
    // before any start(), because the monitor ignores a start for a session other than its own.
    explicit MonitorBed(const std::vector<std::string>& rules)
        : server(gatewayScript(rules)),
          client(clientOf(server)),
          session(sessionFor(server)),
          monitor(std::make_unique<OrderPaymentMonitor>(
              [this](milliseconds delay, QObject* context, std::function<void()> work) {
                  // Recorded when the wait is asked for, not when it ends, so a test can read the
                  // length of a wait that is still running.
                  waits.push_back(delay);
                  clock.callAfter(delay, context, std::move(work));
              },
              [this] { return clock.now() + uptimeOffset; })) {
        monitor->setSession(session);
    }

    // Counts the check requests for all orders together, since only the path is compared.
    int checks() { return callsTo(server, QStringLiteral("user/order/check")); }
    // Runs the event loop until the poll asks for its next wait or ends.
    bool settle(std::size_t waitCount) {
        // waitCount is the total since the bed was made, not a number of further waits. The result
        // is also true when polling has ended with fewer, so tests that rely on a certain wait
        // check the size of waits as well.
        return spinUntil([&] { return waits.size() >= waitCount || monitor->pollingCount() == 0; });
    }
    // Asks for the bed's original session. After a switch to another session, a test has to call
    // the monitor's own check() with that one.
    std::optional<OrderPaymentMonitor::Check> check(const QString& order = kOrder) {
        return monitor->check(order, session);
    }

    // The order of these members matters. The client and session are made from the server, so it
    // comes first. The monitor comes last and is destroyed first, while the clock, offset and
    // waits used by its callbacks still exist.
    PanelFixture server;
    PanelClient client;
    AccountSession session;
    ManualClock clock;
    // Added to the uptime only. Raising it makes time pass for the monitor's deadline without
    // ending a wait that is running on the clock.
    milliseconds uptimeOffset{0};
    std::vector<milliseconds> waits;
    std::unique_ptr<OrderPaymentMonitor> monitor;
};

}  // namespace

TEST(paymentMonitor, PollsAtTheGrowingSchedule) {
    MonitorBed bed({checkAnswer("0")});
    ASSERT_EQ(bed.server.failure(), QString());
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), std::nullopt);
    ASSERT_TRUE(bed.settle(1));
    EXPECT_EQ(bed.checks(), 1);  // at once, without a wait

    // Requests at 0, 3, 8, 15, 24, 34, 44 s.
    const std::vector<seconds> gaps = {seconds(3), seconds(5), seconds(7), seconds(9), seconds(10), seconds(10)};
    // On entry to round i the poll has sent i + 1 requests and asked for i + 1 waits. For i = 2
    // the wait is 7 s, which puts the fourth request at 3 + 5 + 7 = 15 s. The gap grows by 2 s a
    // time until it stops at 10 s.
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(bed.waits.size(), i + 1);
        EXPECT_EQ(bed.waits.back(), gaps[i]);
        // Stopping one millisecond short shows that the wait isn't over early. The last
        // millisecond then releases the request.
        bed.clock.advance(gaps[i] - milliseconds(1));
        EXPECT_EQ(bed.waits.size(), i + 1);
        bed.clock.advance(milliseconds(1));
        ASSERT_TRUE(bed.settle(i + 2));
        EXPECT_EQ(bed.checks(), static_cast<int>(i) + 2);
    }
    EXPECT_EQ(bed.check(), (OrderPaymentMonitor::Check{PanelOrderStatus::pending(), Phase::checking, std::nullopt}));
}

TEST(paymentMonitor, FailuresSetTheNextWait) {
    // The wait is the one asked for right after the failing reply, before any further request.
    struct Row {
        const char* name;
        std::string failing;
        seconds wait;
    };
    const std::vector<Row> rows = {
        {"HTTP 429", R"({"path":"user/order/check","method":"GET","times":1,"status":429,"ok":false})", seconds(60)},
        {"refused",
         R"({"path":"user/order/check","method":"GET","times":1,"ok":false,"code":"AUTH_BUSINESS_ERROR",)"
         R"("message":"稍后再试"})",
         seconds(60)},
        {"HTTP 500", R"({"path":"user/order/check","method":"GET","times":1,"status":500})", seconds(10)},
        {"unreadable reply", R"({"path":"user/order/check","method":"GET","times":1,"raw_body":"{}"})", seconds(10)},
        {"unknown code", R"({"path":"user/order/check","method":"GET","times":1,"data":17})", seconds(3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The failing rule has times 1, so it answers the first request only and the second gets
        // the pending answer.
        MonitorBed bed({row.failing, checkAnswer("0")});
        ASSERT_EQ(bed.server.failure(), QString());
        bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), std::nullopt);
        ASSERT_TRUE(bed.settle(1));
        ASSERT_EQ(bed.waits.size(), 1u);
        EXPECT_EQ(bed.waits[0], row.wait);
        bed.clock.advance(row.wait);
        ASSERT_TRUE(bed.settle(2));
        EXPECT_EQ(bed.checks(), 2);
        ASSERT_EQ(bed.waits.size(), 2u);
        // An error wait puts the interval at its ceiling.
        EXPECT_EQ(bed.waits[1], row.wait >= seconds(10) ? seconds(10) : seconds(5));
        EXPECT_EQ(bed.check()->phase, Phase::checking);
    }
}

TEST(paymentMonitor, DeadlinePausesAndKeepsOnlyAPaidOutcome) {
    // payment is what start() is given, and kept is what the check still holds once it is paused.
    // A payment page is dropped, while a paid outcome stays.
    struct Row {
        const char* name;
        std::optional<PanelCheckout> payment;
        std::optional<PanelCheckout> kept;
    };
    const PanelCheckout link = PanelCheckout::paymentLink(QUrl(QStringLiteral("https://pay.example.test/T-100")));
    const std::vector<Row> rows = {
        {"paid", PanelCheckout::paid(), PanelCheckout::paid()},
        {"payment page", link, std::nullopt},
        {"none", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MonitorBed bed({checkAnswer("0")});
        ASSERT_EQ(bed.server.failure(), QString());
        bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), row.payment);
        ASSERT_TRUE(bed.settle(1));
        // 895 s pass elsewhere: the request at 898 s leaves 2 s, and the
        // wait is cut short there.
        bed.uptimeOffset = seconds(895);
        // The first wait of 3 s is still running on the clock and has to be played out. Uptime is
        // then 895 + 3 = 898 s, so of the next 5 s wait only 2 s fit before the deadline at 900 s.
        bed.clock.advance(seconds(3));
        ASSERT_TRUE(bed.settle(2));
        EXPECT_EQ(bed.checks(), 2);
        ASSERT_EQ(bed.waits.size(), 2u);
        EXPECT_EQ(bed.waits[1], seconds(2));
        bed.clock.advance(seconds(2));
        ASSERT_TRUE(spinUntil([&] { return bed.monitor->pollingCount() == 0; }));
        // The poll has already ended here. The extra 200 ms would let a request sent at the
        // deadline reach the server and show up in the count.
        spinFor(200);
        EXPECT_EQ(bed.checks(), 2);  // nothing after the deadline
        EXPECT_EQ(bed.waits.size(), 2u);
        EXPECT_EQ(bed.check(), (OrderPaymentMonitor::Check{PanelOrderStatus::pending(), Phase::paused, row.kept}));

        // A paused check can be started again; it keeps a paid outcome.
        bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), std::nullopt);
        EXPECT_EQ(bed.check(), (OrderPaymentMonitor::Check{PanelOrderStatus::pending(), Phase::checking, row.kept}));
        EXPECT_EQ(bed.monitor->pollingCount(), 1);
    }
}

// A 401 ends the poll at once, without a wait, and drops the payment link. The expired phase then
// blocks the same order under the same session, since asking again with that token would only be
// refused again.
TEST(paymentMonitor, ExpiredSessionBlocksStartUntilTheSessionChanges) {
    MonitorBed bed({R"({"path":"user/order/check","method":"GET","times":1,"status":401,"ok":false,"code":"AUTH_INVALID"})",
                    checkAnswer("0")});
    ASSERT_EQ(bed.server.failure(), QString());
    const PanelCheckout link = PanelCheckout::redirect(QUrl(QStringLiteral("https://pay.example.test/x")));
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), link);
    ASSERT_TRUE(spinUntil([&] { return bed.monitor->pollingCount() == 0; }));
    EXPECT_EQ(bed.check(), (OrderPaymentMonitor::Check{PanelOrderStatus::pending(), Phase::expired, std::nullopt}));
    EXPECT_TRUE(bed.waits.empty());

    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), link);
    EXPECT_EQ(bed.monitor->pollingCount(), 0);
    EXPECT_EQ(bed.check()->phase, Phase::expired);

    AccountSession renewed = bed.session;
    // A new token alone makes this a different session, though the account and panel are the same.
    // The expired check isn't carried over, so the order can be started again.
    renewed.authorization = QStringLiteral("token-2");
    bed.monitor->setSession(renewed);
    EXPECT_EQ(bed.monitor->check(kOrder, renewed), std::nullopt);
    bed.monitor->start(kOrder, bed.client, renewed, PanelOrderStatus::pending(), std::nullopt);
    EXPECT_EQ(bed.monitor->pollingCount(), 1);
    ASSERT_TRUE(bed.settle(1));
    // The first request and the one under the new token. The blocked start in between sent
    // nothing.
    EXPECT_EQ(bed.checks(), 2);
}

// completionRevision goes up once for each completed order, whether the poll or recordResult
// reports it first. Listeners that reload on a completion would otherwise do so again for a
// repeated report.
TEST(paymentMonitor, CompletionsCountOnce) {
    MonitorBed bed({checkAnswer("3")});
    ASSERT_EQ(bed.server.failure(), QString());
    int changes = 0;
    QObject::connect(bed.monitor.get(), &OrderPaymentMonitor::changed, [&] { ++changes; });
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), PanelCheckout::paid());
    ASSERT_TRUE(spinUntil([&] { return bed.monitor->pollingCount() == 0; }));
    EXPECT_EQ(bed.monitor->completionRevision(), 1);
    EXPECT_EQ(bed.check(), (OrderPaymentMonitor::Check{PanelOrderStatus::completed(), Phase::finished, std::nullopt}));

    // Taken after the poll has finished, so that only signals caused by the repeated result are
    // compared. The repeat still returns true, because the status is final, but it emits nothing.
    const int before = changes;
    EXPECT_TRUE(bed.monitor->recordResult(PanelOrderStatus::completed(), kOrder, bed.session));
    EXPECT_EQ(bed.monitor->completionRevision(), 1);
    EXPECT_EQ(changes, before);
    // A finished order isn't polled again, even when the caller still believes it is pending. The
    // single check at the end of the test confirms it.
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), std::nullopt);
    EXPECT_EQ(bed.monitor->pollingCount(), 0);

    // Another order completed by the caller counts too; twice is still once.
    EXPECT_TRUE(bed.monitor->recordResult(PanelOrderStatus::completed(), QStringLiteral("T-200"), bed.session));
    EXPECT_TRUE(bed.monitor->recordResult(PanelOrderStatus::completed(), QStringLiteral("T-200"), bed.session));
    EXPECT_EQ(bed.monitor->completionRevision(), 2);
    EXPECT_EQ(bed.checks(), 1);
}

// recordResult accepts a status only when it is final and the session is the monitor's own.
// Anything else returns false and leaves no check behind. Of the final statuses only a completed
// one raises the revision; a cancelled or discounted order is finished without counting as a
// payment.
TEST(paymentMonitor, RecordResultTable) {
    MonitorBed bed({checkAnswer("0")});
    ASSERT_EQ(bed.server.failure(), QString());
    AccountSession stranger = bed.session;
    // Only the email differs, which is enough to make the session foreign to the monitor.
    stranger.email = QStringLiteral("b@example.test");
    struct Row {
        PanelOrderStatus status;
        AccountSession session;
        bool final;
        std::optional<PanelOrderStatus> checked;
        qint64 revision;
    };
    const std::vector<Row> rows = {
        {PanelOrderStatus::pending(), bed.session, false, std::nullopt, 0},
        {PanelOrderStatus::processing(), bed.session, false, std::nullopt, 0},
        {PanelOrderStatus::unknown(9), bed.session, false, std::nullopt, 0},
        {PanelOrderStatus::completed(), stranger, false, std::nullopt, 0},
        {PanelOrderStatus::discounted(), bed.session, true, PanelOrderStatus::discounted(), 0},
        {PanelOrderStatus::cancelled(), bed.session, true, PanelOrderStatus::cancelled(), 0},
        {PanelOrderStatus::completed(), bed.session, true, PanelOrderStatus::completed(), 1},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // All rows share one monitor, so each gets its own order number, R-0 to R-6, and the
        // revision is compared as a difference from the value before the call.
        const QString order = QStringLiteral("R-%1").arg(i);
        const qint64 before = bed.monitor->completionRevision();
        EXPECT_EQ(bed.monitor->recordResult(rows[i].status, order, rows[i].session), rows[i].final);
        const auto check = bed.check(order);
        EXPECT_EQ(check.has_value(), rows[i].checked.has_value());
        if (check && rows[i].checked) {
            EXPECT_EQ(check->status, *rows[i].checked);
            EXPECT_EQ(check->phase, Phase::finished);
        }
        EXPECT_EQ(bed.monitor->completionRevision() - before, rows[i].revision);
    }
    // Trade numbers are exact keys: another letter case is another order.
    EXPECT_EQ(bed.check(QStringLiteral("r-6")), std::nullopt);
}

// Calling start() for an order already being polled updates its check but starts no second poll.
// The clock is never advanced here, so the poll stays in its first wait and the server sees a
// single request throughout.
TEST(paymentMonitor, StartFeedsARunningPoll) {
    MonitorBed bed({checkAnswer("0")});
    ASSERT_EQ(bed.server.failure(), QString());
    const PanelCheckout first = PanelCheckout::paymentLink(QUrl(QStringLiteral("https://pay.example.test/1")));
    const PanelCheckout second = PanelCheckout::paymentLink(QUrl(QStringLiteral("https://pay.example.test/2")));

    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), std::nullopt);
    ASSERT_TRUE(bed.settle(1));
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), first);
    EXPECT_EQ(bed.check()->payment, first);
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), second);
    EXPECT_EQ(bed.check()->payment, first);  // never replaced while polling
    // The status may move on from pending to processing, and the payment is cleared with it, since
    // an order being processed has nothing left to pay.
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::processing(), std::nullopt);
    EXPECT_EQ(bed.check(), (OrderPaymentMonitor::Check{PanelOrderStatus::processing(), Phase::checking, std::nullopt}));
    bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), second);
    EXPECT_EQ(bed.check()->payment, std::nullopt);  // a processing check takes no payment
    EXPECT_EQ(bed.monitor->pollingCount(), 1);
    spinFor(200);
    EXPECT_EQ(bed.checks(), 1);

    // Strangers and foreign origins are ignored.
    AccountSession foreign = bed.session;
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    AccountSession stranger = bed.session;
    stranger.authorization = QStringLiteral("token-9");
    // Each of these differs from the monitor's session in one field, the panel address or the
    // token.
    for (const AccountSession& other : {foreign, stranger}) {
        bed.monitor->start(QStringLiteral("T-300"), bed.client, other, PanelOrderStatus::pending(), std::nullopt);
    }
    // Switching the session ends the running poll for T-100. The session now matches the
    // monitor's, but the client still belongs to the bed's server, so this start is refused
    // because the two origins differ.
    bed.monitor->setSession(foreign);
    bed.monitor->start(QStringLiteral("T-300"), bed.client, foreign, PanelOrderStatus::pending(), std::nullopt);
    EXPECT_EQ(bed.monitor->pollingCount(), 0);
    EXPECT_EQ(bed.monitor->check(QStringLiteral("T-300"), foreign), std::nullopt);
}

TEST(paymentMonitor, LateRepliesChangeNothing) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "session changed");
        // The server holds back this reply until it is released by name. Its code 3 would complete
        // the order, so a late reply that was still accepted would show in the revision.
        MonitorBed bed({R"({"path":"user/order/check","method":"GET","hold":"check","data":3})"});
        ASSERT_EQ(bed.server.failure(), QString());
        bed.monitor->start(kOrder, bed.client, bed.session, PanelOrderStatus::pending(), std::nullopt);
        // Waits until the request has reached the server. Otherwise the change could come before
        // anything was sent, and no reply would be late.
        ASSERT_TRUE(spinUntil([&] { return bed.server.holds(QStringLiteral("check")); }));
        int changes = 0;
        QObject::connect(bed.monitor.get(), &OrderPaymentMonitor::changed, [&] { ++changes; });
        if (destroy) {
            bed.monitor.reset();
        } else {
            // Leaving and returning to an equal session must not revive the old poll, so comparing
            // sessions when the reply arrives would not be enough to reject it.
            bed.monitor->setSession(std::nullopt);
            bed.monitor->setSession(bed.session);
            // Signals from the two session changes are expected and don't count. Only those after
            // the release matter.
            changes = 0;
        }
        // The check's answer comes now, late.
        ASSERT_TRUE(bed.server.release(QStringLiteral("check")));
        spinFor(800);
        EXPECT_TRUE(bed.waits.empty());
        // After the reset there is no monitor left to ask. The waits belong to the bed and can be
        // checked in both cases.
        if (!destroy) {
            EXPECT_EQ(changes, 0);
            EXPECT_EQ(bed.monitor->completionRevision(), 0);
            EXPECT_EQ(bed.check(), std::nullopt);
            EXPECT_EQ(bed.monitor->pollingCount(), 0);
        }
    }
}

// With the real clocks and a daemon server: pending, pending, completed. The
// third request, 8 s after the first, completes the payment.
TEST(paymentMonitor, RealClockCompletesOnTheThirdRequest) {
    // The first rule answers twice and then gives way to the completed answer, so the requests
    // fall at 0, 3 and 8 s.
    DaemonServer server(gatewayScript({
        R"({"path":"user/order/check","method":"GET","times":2,"data":0})",
        checkAnswer("3"),
    }));
    ASSERT_EQ(server.failure(), QString());
    OrderPaymentMonitor monitor;
    monitor.setSession(server.session());
    monitor.start(kOrder, server.client(), server.session(), PanelOrderStatus::pending(), std::nullopt);
    // The limit of 30 s leaves ample room beyond the 8 s that the schedule itself takes.
    ASSERT_TRUE(spinUntil([&] { return monitor.completionRevision() == 1; }, 30'000));
    EXPECT_EQ(monitor.pollingCount(), 0);
    int checks = 0;
    for (const JsonValue& line : server.logLines()) {
        const JsonValue* inner = line.find("inner");
        // Log lines without an inner request or a path are passed over, so each find() is tested
        // before its result is used.
        if (inner && inner->find("_path") && inner->find("_path")->toQString() == QLatin1String("user/order/check")) {
            ++checks;
        }
    }
    EXPECT_EQ(checks, 3);
}
