/*
 * Runs the node and subscription calls of PanelClient against a PanelFixture gateway that is
 * scripted with a single answer. Each case builds the fixture, checks that it started without a
 * failure, and only then makes the client and a session for it. The checks cover the decoded
 * result or the kind of failure, and for nodes also the request that the gateway received.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelClient.h"
#include "service/PanelError.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using tessiv::AccountSession;
using tessiv::PanelClient;
using tessiv::PanelError;
using tessiv::PanelNode;
using tessiv::testing::clientOf;
using tessiv::testing::failureOf;
using tessiv::testing::PanelFixture;

namespace {

bool isInvalidResponse(const std::exception_ptr& failure) {
    return tessiv::testing::panelErrorOf(failure) == PanelError::Kind::invalidResponse;
}

QByteArray answering(const std::string& path, const std::string& data) {
    return tessiv::testing::gatewayScript({tessiv::testing::answer(path, "GET", data)});
}

// The session names the fixture's own origin. The commerce tests show that a session of another
// origin is refused before a request is sent.
AccountSession sessionAt(const PanelFixture& fixture) {
    return {QStringLiteral("a@example.test"), QStringLiteral("tok"), fixture.origin()};
}

}  // namespace

// The records through a real gateway round trip; the reading rules
// themselves are tabled in AccountRecordsTest.
TEST(account, NodesThroughTheGateway) {
    struct Row {
        const char* name;
        std::string data;
        // With nullopt the call has to fail with invalidResponse.
        std::optional<QList<PanelNode>> expected;
    };
    const std::vector<Row> rows = {
        {"empty", "[]", QList<PanelNode>{}},
        {"two types, one id",
         R"([{"type":"vmess","id":7,"name":"A","tags":["x"],"is_online":2},{"type":"trojan","id":"7","name":"B"}])",
         QList<PanelNode>{{"vmess-7", "A", "vmess", {"x"}, true}, {"trojan-7", "B", "trojan", {}, std::nullopt}}},
        {"one node without a name fails all", R"([{"type":"vmess","id":7,"name":"A"},{"type":"ss","id":8}])",
         std::nullopt},
        {"not a list", R"({"type":"vmess","id":7,"name":"A"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row keeps the recorded requests apart, so the count of 1 below
        // refers to this row alone.
        PanelFixture fixture(answering("user/server/fetch", row.data));
        ASSERT_EQ(fixture.failure(), QString());
        const PanelClient client = clientOf(fixture);
        const AccountSession session = sessionAt(fixture);
        if (row.expected) {
            EXPECT_EQ(tessiv::testing::run(client.nodes(session)), *row.expected);
        } else {
            EXPECT_TRUE(isInvalidResponse(failureOf(client.nodes(session))));
        }
        // Checked for failing rows too: the request goes out as usual and it is the reply that is
        // refused.
        const auto sent = fixture.payloads();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].find("_path")->toQString(), QStringLiteral("user/server/fetch"));
        EXPECT_EQ(sent[0].find("auth_data")->toQString(), QStringLiteral("tok"));
        // Path, token and one further member make three, so an extra member in the request would
        // fail the row.
        EXPECT_EQ(sent[0].members().size(), 3u);
    }
}

TEST(account, SubscriptionThroughTheGateway) {
    {
        PanelFixture fixture(answering(
            "user/getSubscribe",
            R"({"plan_id":"5","plan":{"name":"Pro","renew":1},"expired_at":1800000000,"u":1,"d":2,"transfer_enable":3})"));
        ASSERT_EQ(fixture.failure(), QString());
        const PanelClient client = clientOf(fixture);
        const AccountSession session = sessionAt(fixture);
        const auto subscription = tessiv::testing::run(client.subscription(session));
        EXPECT_EQ(subscription.planID, 5);
        EXPECT_EQ(subscription.planName, QStringLiteral("Pro"));
        // The inner parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(subscription.quota, (tessiv::PanelTrafficQuota{1, 2, 3}));
        // Usage of 1 + 2 equals the limit of 3, and reaching the limit already counts as
        // exhausted.
        EXPECT_EQ(subscription.issue(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)),
                  tessiv::SubscriptionPlanIssue::trafficExhausted);
        // The time is exactly the expiry second, which already counts as expired. Traffic is still
        // used up here, so expiry takes precedence over it.
        EXPECT_EQ(subscription.issue(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC)),
                  tessiv::SubscriptionPlanIssue::expired);
    }
    {
        // Usage figures alone, with neither plan_id nor plan, do not make a subscription.
        PanelFixture fixture(answering("user/getSubscribe", R"({"u":1,"d":2,"transfer_enable":3})"));
        ASSERT_EQ(fixture.failure(), QString());
        const PanelClient client = clientOf(fixture);
        const AccountSession session = sessionAt(fixture);
        EXPECT_TRUE(isInvalidResponse(failureOf(client.subscription(session))));
    }
}
