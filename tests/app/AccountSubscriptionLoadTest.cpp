/*
 * Loads an account's subscription through AccountSubscriptionLoad against a panel fixture that
 * plays scripted answers, and checks the resulting state together with the number of requests and
 * sleeps. Scripts are put together from refusal() and plan(), and Bed supplies a client and a
 * request that match the fixture. The load sees its surroundings only through the closures of
 * Bed's window, so a test can change the current request or stop the work while a retry is
 * waiting.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "app/AccountSubscriptionLoad.h"
#include "async/Sleep.h"
#include "ui/Cancellation.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using State = AccountSubscriptionState;

namespace {

// The plan_id is a quoted string here, yet the first test expects planID to be the number 5, so
// the text form has to be accepted.
const std::string kPlan =
    R"({"plan_id":"5","plan":{"name":"Pro","renew":1},"expired_at":1800000000,"u":1,"d":2,"transfer_enable":3})";

// Each rule answers once ("times":1), so a script needs one refusal per expected failure:
// {refusal(503), plan()} fails the first request and answers the second.
std::string refusal(int status) {
    return R"({"path":"user/getSubscribe","method":"GET","times":1,"ok":false,"status":)" + std::to_string(status) +
           "}";
}

std::string plan() { return answer("user/getSubscribe", "GET", kPlan); }

// Counts only payloads whose _path is the subscription endpoint. Payloads without a _path are
// passed over, so other traffic cannot disturb the request counts.
int subscriptionCalls(PanelFixture& fixture) {
    int count = 0;
    for (const JsonValue& payload : fixture.payloads()) {
        if (payload.find("_path") && payload.find("_path")->toQString() == QStringLiteral("user/getSubscribe")) ++count;
    }
    return count;
}

// A window whose request and client stay put unless a test moves them.
struct Bed {
    // The session takes its panel URL from the fixture's origin so that it agrees with the client;
    // a load for any other origin asks nothing.
    explicit Bed(PanelFixture& fixture)
        : client(clientOf(fixture)),
          request{AccountSession{QStringLiteral("a@example.test"), QStringLiteral("token-1"), fixture.origin()}, 0, 0} {}

    AccountSubscriptionLoad::Window window(AccountSubscriptionLoad::Sleep sleep = {}) {
        // The closures capture this and read the members when called, so a change to current
        // during a wait is seen by the load. The Bed must therefore outlive the load and stay at
        // the same address.
        return {[this] { return current; }, [this] { return std::optional(client); }, std::move(sleep)};
    }

    PanelClient client;
    AccountSubscriptionRequest request;
    // Declared after request because its initializer copies it, and members are initialized in
    // declaration order. Changing or clearing it makes the request handed to load() out of date.
    std::optional<AccountSubscriptionRequest> current = request;
};

// A sleep that returns at once and counts its calls.
AccountSubscriptionLoad::Sleep instantSleep(int& calls, std::function<void()> during = {}) {
    // The counter is captured by reference and must outlive the load. The during callback runs
    // before the coroutine returns true, so its changes are in place when the load resumes for its
    // second attempt.
    return [&calls, during](std::chrono::milliseconds delay, std::stop_token) -> QCoro::Task<bool> {
        EXPECT_EQ(delay, AccountSubscriptionLoad::kRetryDelay);
        ++calls;
        if (during) during();
        co_return true;
    };
}

}  // namespace

TEST(SubscriptionLoad, serverErrorThenSuccessIsAvailableAfterTheRetryDelay) {
    PanelFixture fixture(gatewayScript({refusal(503), plan()}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    // No sleep is supplied here, so the load waits in real time and the clock below must show at
    // least two seconds.
    const AccountSubscriptionLoad load(bed.window());
    QElapsedTimer clock;
    clock.start();
    const auto state = run(load.load(bed.request, {}));
    EXPECT_GE(clock.elapsed(), 2'000);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->kind, State::Kind::available);
    ASSERT_TRUE(state->subscription.has_value());
    EXPECT_EQ(state->subscription->planID, 5);
    EXPECT_EQ(subscriptionCalls(fixture), 2);
}

TEST(SubscriptionLoad, outcomesAndRequestCounts) {
    struct Row {
        const char* name;
        std::vector<std::string> rules;
        State::Kind expected;
        int requests;
        int sleeps;
    };
    // A server error from 500 to 599 earns exactly one retry after one sleep, giving two requests.
    // Other refusals and a malformed plan settle on the first answer, and among them only 401
    // yields expired rather than unavailable.
    const std::vector<Row> rows = {
        {"503 twice", {refusal(503), refusal(503)}, State::Kind::unavailable, 2, 1},
        {"500 then 599", {refusal(500), refusal(599)}, State::Kind::unavailable, 2, 1},
        {"a third answer is never asked for", {refusal(502), refusal(502), plan()}, State::Kind::unavailable, 2, 1},
        {"rate limited: rejected at once", {refusal(429)}, State::Kind::unavailable, 1, 0},
        {"404: no retry", {refusal(404)}, State::Kind::unavailable, 1, 0},
        {"refused session: expired", {refusal(401)}, State::Kind::expired, 1, 0},
        {"malformed plan: no retry", {answer("user/getSubscribe", "GET", "[]")}, State::Kind::unavailable, 1, 0},
        {"success", {plan()}, State::Kind::available, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture per row starts the payload count at zero and keeps unused answers, such as
        // the third one in the 502 row, out of the next row.
        PanelFixture fixture(gatewayScript(row.rules));
        ASSERT_EQ(fixture.failure(), QString());
        Bed bed(fixture);
        int sleeps = 0;
        const AccountSubscriptionLoad load(bed.window(instantSleep(sleeps)));
        const auto state = run(load.load(bed.request, {}));
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->kind, row.expected);
        EXPECT_EQ(subscriptionCalls(fixture), row.requests);
        EXPECT_EQ(sleeps, row.sleeps);
    }
}

TEST(SubscriptionLoad, networkFailureIsRetriedOnce) {
    // Nothing listens on the port: both attempts fail in transport.
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    // Stopped only after the Bed has taken its client and origin, so the two still match and the
    // failure comes from the transport alone. No request can reach the fixture, so the sleep count
    // is what shows the retry.
    fixture.stop();
    int sleeps = 0;
    const AccountSubscriptionLoad load(bed.window(instantSleep(sleeps)));
    const auto state = run(load.load(bed.request, {}));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->kind, State::Kind::unavailable);
    EXPECT_EQ(sleeps, 1);
}

TEST(SubscriptionLoad, aRequestChangedDuringTheWaitStoresNothing) {
    PanelFixture fixture(gatewayScript({refusal(503), plan()}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    int sleeps = 0;
    // The session stays the same and only paymentRevision moves, which is enough to make the
    // request stale. The load notices after the sleep, so the scripted plan is never requested.
    const AccountSubscriptionLoad load(bed.window(instantSleep(sleeps, [&] { bed.current->paymentRevision = 1; })));
    EXPECT_EQ(run(load.load(bed.request, {})), std::nullopt);
    EXPECT_EQ(subscriptionCalls(fixture), 1);
    EXPECT_EQ(sleeps, 1);
}

TEST(SubscriptionLoad, aStopDuringTheWaitEndsTheFetch) {
    PanelFixture fixture(gatewayScript({refusal(503), plan()}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    std::stop_source stop;
    // The real sleep, stopped on the loop's next turn once it waits.
    int sleeps = 0;
    const AccountSubscriptionLoad load(
        bed.window([&](std::chrono::milliseconds delay, std::stop_token token) -> QCoro::Task<bool> {
            ++sleeps;
            QTimer::singleShot(0, [&] { stop.request_stop(); });
            co_return co_await platform::sleepFor(delay, token);
        }));
    // Calls fetch() directly, where the stop surfaces as a Cancelled exception. The empty result
    // of load() would not tell a stop from a stale request.
    EXPECT_TRUE(isA<Cancelled>(failureOf(load.fetch(bed.client, bed.request, stop.get_token()))));
    EXPECT_EQ(subscriptionCalls(fixture), 1);
    EXPECT_EQ(sleeps, 1);
}

TEST(SubscriptionLoad, nothingIsAskedWithoutAMatchingClient) {
    PanelFixture fixture(gatewayScript({plan()}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    int sleeps = 0;
    {
        // A session of another panel origin.
        auto request = bed.request;
        request.session.panelURL = QUrl(QStringLiteral("https://elsewhere.example.test"));
        // The altered request is also made the current one, so the origin mismatch with the client
        // is the only reason left to ask nothing.
        bed.current = request;
        const AccountSubscriptionLoad load(bed.window(instantSleep(sleeps)));
        EXPECT_EQ(run(load.load(request, {})), std::nullopt);
    }
    {
        // No client at load time.
        bed.current = bed.request;
        AccountSubscriptionLoad::Window window = bed.window(instantSleep(sleeps));
        // Replaces only the client closure; current was reset just above, so the missing client
        // alone decides the outcome.
        window.client = [] { return std::optional<PanelClient>(); };
        const AccountSubscriptionLoad load(window);
        EXPECT_EQ(run(load.load(bed.request, {})), std::nullopt);
    }
    {
        // A request that is no longer current.
        bed.current = std::nullopt;
        const AccountSubscriptionLoad load(bed.window(instantSleep(sleeps)));
        EXPECT_EQ(run(load.load(bed.request, {})), std::nullopt);
    }
    // The three cases share one fixture, so a single zero covers them all. The script held a valid
    // plan, which means a request would have been answered.
    EXPECT_EQ(subscriptionCalls(fixture), 0);
}
