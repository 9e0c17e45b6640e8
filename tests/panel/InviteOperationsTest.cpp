/*
 * Runs the invite and commission operations against a scripted gateway and checks their results,
 * the payloads the fixture recorded, or both. A script of JSON rules is handed to the fixture when
 * it is built; the client and the session are then derived from that fixture, so a test stops
 * early if the fixture reports a failure. Errors are caught as exception pointers and compared by
 * kind, by message or as whole values. Tests that expect no traffic use an empty script and
 * require the payload list to stay empty.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelInviteOperations.h"
#include "service/PanelError.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tessiv;
using namespace tessiv::testing;
using Members = std::map<std::string, std::string>;

namespace {

// The paths are kept as serialized JSON, so each one still has its quotes and expected values must
// be written like R"("config")". Sorting lets a test compare the set of requests without depending
// on the order in which they were sent.
QStringList sentPaths(PanelFixture& fixture) {
    QStringList paths;
    for (const auto& payload : fixture.payloads()) paths << QString::fromStdString(payload.find("_path")->serialized());
    paths.sort();
    return paths;
}

}  // namespace

// The script holds untidy data on purpose. " ab c/d " is trimmed to "ab c/d", which makes the
// third entry a duplicate, so three entries yield two codes. The prefix also has spaces around it,
// and "usd" must come out as "USD".
TEST(invite, OverviewJoinsCodesPrefixAndOptions) {
    PanelFixture fixture(gatewayScript({
        answer("invites", "GET",
               R"({"codes":[{"code":" ab c/d ","created_at":5},{"code":"x1"},{"code":"ab c/d"}],"stat":[3,150,1200,20,3500]})"),
        answer("config", "GET", R"({"links":{"invite":" https://www.example.test/#/register?code= "}})"),
        answer("user/comm/config", "GET", R"({"withdraw_methods":["Alipay"],"withdraw_close":0,"currency":"usd"})"),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const auto overview = run(inviteOverview(client, sessionFor(fixture)));
    ASSERT_EQ(overview.codes.size(), 2);
    EXPECT_EQ(overview.codes[0].code, QStringLiteral("ab c/d"));
    // The code is percent-encoded before it is appended: the space becomes %20 and the slash %2F,
    // so the slash can't act as a path separator. FullyEncoded keeps those escapes visible in the
    // compared string.
    EXPECT_EQ(overview.codes[0].shareURL->toString(QUrl::FullyEncoded),
              QStringLiteral("https://www.example.test/#/register?code=ab%20c%2Fd"));
    EXPECT_EQ(overview.codes[0].createdAt, QDateTime::fromSecsSinceEpoch(5, Qt::UTC));
    EXPECT_EQ(overview.codes[1].code, QStringLiteral("x1"));
    // From [3,150,1200,20,3500] the invited count is the first element and the available
    // commission the last, taken over unscaled as 3500.
    EXPECT_EQ(overview.statistics.invitedCount, 3);
    EXPECT_EQ(overview.statistics.availableCommissionCents, PanelDecimal::fromInteger(3500));
    ASSERT_TRUE(overview.commissionOptions);
    EXPECT_EQ(overview.commissionOptions->currencyCode, QStringLiteral("USD"));

    EXPECT_EQ(sentPaths(fixture), QStringList({R"("config")", R"("invites")", R"("user/comm/config")"}));
    for (const auto& payload : fixture.payloads()) {
        const bool anonymous = payload.find("_path")->serialized() == R"("config")";
        SCOPED_TRACE(payload.serialized());
        // Both sides are booleans, so this demands that auth_data is absent for "config" and
        // present for the other two paths. A session token sent with "config" fails it just as a
        // missing one elsewhere does.
        EXPECT_EQ(payload.find("auth_data") == nullptr, anonymous);
    }
}

// Only the code list is essential here. A refused "config" costs the share links, a 500 on the
// options leaves them empty, and a "stat" of the wrong type gives default statistics, yet the
// overview still succeeds.
TEST(invite, OverviewSurvivesMissingPrefixAndOptions) {
    PanelFixture fixture(gatewayScript({
        answer("invites", "GET", R"({"codes":[{"code":"x1"}],"stat":"none"})"),
        R"({"path":"config","method":"GET","ok":false,"code":"E","message":"no"})",
        R"({"path":"user/comm/config","method":"GET","status":500})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const auto overview = run(inviteOverview(client, sessionFor(fixture)));
    ASSERT_EQ(overview.codes.size(), 1);
    EXPECT_FALSE(overview.codes[0].shareURL);
    EXPECT_EQ(overview.statistics, PanelInviteStatistics{});
    EXPECT_FALSE(overview.commissionOptions);
}

TEST(invite, OverviewFailureWaitsForBothChildren) {
    // "config" is held for 2 s while "invites" fails at once.
    PanelFixture fixture(gatewayScript({
        R"({"path":"invites","method":"GET","status":502,"ok":false})",
        R"({"path":"config","method":"GET","delay_ms":2000,"data":{"links":{"invite":"https://x.test/r="}}})",
        answer("user/comm/config", "GET", "{}"),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    // Held by pointer so that the client can be destroyed in the middle of the test, while the
    // fixture and its event processing go on.
    auto client = std::make_unique<PanelClient>(clientOf(fixture));
    const auto failure = failureOf(inviteOverview(*client, sessionFor(fixture)));
    try {
        // A null pointer means the call succeeded; it must not be rethrown, so control falls
        // through to the explicit failure on the next line.
        if (failure) std::rethrow_exception(failure);
        ADD_FAILURE() << "the overview succeeded";
    } catch (const PanelError& error) {
        // Compares the whole error, so the status 502 from "invites" has to reach the caller, not
        // merely an error of the same kind.
        EXPECT_EQ(error, PanelError::serverStatus(502));
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    // Nothing of the call outlives it: with the client gone, events of a
    // child still running would touch freed memory (which the asan preset reports).
    client.reset();
    // The predicate is never true, so the wait runs for its full 2500 ms. That outlasts the 2000
    // ms delay on "config", which gives a late answer time to arrive after the client is gone.
    pumpUntil([] { return false; }, 2500);
    // The children may be stopped before their requests leave; "invites" always went.
    const QStringList sent = sentPaths(fixture);
    EXPECT_TRUE(sent.contains(R"("invites")"));
    for (const QString& path : sent) {
        EXPECT_TRUE(QStringList({R"("config")", R"("invites")", R"("user/comm/config")"}).contains(path)) << path.toStdString();
    }
}

// The session's panelURL differs from the address the client was built for, so all three
// operations must end in signInRequired. The 300 ms of event processing before the last check
// gives a wrongly started request time to show up in the payloads.
TEST(invite, RefusedSessionSendsNothingAtAll) {
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    AccountSession foreign = sessionFor(fixture);
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    EXPECT_EQ(panelErrorOf(failureOf(inviteOverview(client, foreign))), PanelError::Kind::signInRequired);
    EXPECT_EQ(panelErrorOf(failureOf(createInviteCode(client, foreign))), PanelError::Kind::signInRequired);
    EXPECT_EQ(panelErrorOf(failureOf(commissionOptions(client, foreign))), PanelError::Kind::signInRequired);
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(fixture.payloads().isEmpty());
}

// Each call has two faults, a bad argument and a foreign session. If the session were checked
// first, the error would be signInRequired, rejectionOf would return nothing and the row would
// fail; that is how the order of the checks is pinned down.
TEST(commission, ChecksComeBeforeTheSessionAndTheRequest) {
    ScopedLanguage language("zh");
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    AccountSession foreign = sessionFor(fixture);
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    const QString choose = QStringLiteral("请选择提现方式并填写收款账号。");
    struct Row {
        const char* name;
        // Stored as a callable so that the operation runs inside the loop, under the trace that
        // names its row, and not while the table is being built.
        std::function<std::exception_ptr()> failure;
        QString expected;
    };
    // The lambdas capture client and foreign by reference, so both must be declared before this
    // table and outlive it. Blank means whitespace only; for the account, a tab or line break
    // between other characters is refused too.
    const std::vector<Row> rows = {
        {"transfer 0", [&] { return failureOf(transferCommission(client, 0, foreign)); }, QStringLiteral("请输入有效的划转金额。")},
        {"transfer -5", [&] { return failureOf(transferCommission(client, -5, foreign)); }, QStringLiteral("请输入有效的划转金额。")},
        {"blank method", [&] { return failureOf(requestCommissionWithdrawal(client, QStringLiteral(" \n"), QStringLiteral("acct"), foreign)); }, choose},
        {"blank account", [&] { return failureOf(requestCommissionWithdrawal(client, QStringLiteral("Alipay"), QStringLiteral("  "), foreign)); }, choose},
        {"account with tab", [&] { return failureOf(requestCommissionWithdrawal(client, QStringLiteral("Alipay"), QStringLiteral("a\tb"), foreign)); }, choose},
        {"account with line break", [&] { return failureOf(requestCommissionWithdrawal(client, QStringLiteral("Alipay"), QStringLiteral("a\nb"), foreign)); }, choose},
        {"page 0", [&] { return failureOf(commissionDetails(client, 0, foreign)); }, QStringLiteral("页码无效。")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rejectionOf(row.failure()), row.expected);
    }
    // Switching the language on the live object changes the text of the next rejection, so
    // messages are not fixed at start-up. Page -1 also shows that the lower bound covers negative
    // numbers, not just 0.
    language.set("en");
    const auto english = failureOf(commissionDetails(client, -1, foreign));
    EXPECT_EQ(rejectionOf(english), QStringLiteral("Invalid page."));
    EXPECT_TRUE(fixture.payloads().isEmpty());
}

// Rules with "times":1 are used up in order, so the first call on a path meets the first answer
// and the second call the next one. The calls below must therefore keep the order of the script.
TEST(commission, RequestsCarryTheDocumentedJsonTypes) {
    QString records;
    for (int i = 1; i <= 10; ++i) {
        // Both %1 markers take the same number, so i = 3 gives id 3 and trade_no "T3", with a
        // comma in front of every record but the first. One amount is a string and the other a
        // number, and both forms must decode.
        records += (i > 1 ? "," : "") + QStringLiteral(R"({"id":%1,"trade_no":"T%1","order_amount":"12.50","get_amount":1.25})").arg(i);
    }
    PanelFixture fixture(gatewayScript({
        R"({"path":"invites","method":"POST","times":1,"data":true})",
        R"({"path":"invites","method":"POST","times":1,"data":false})",
        answer("user/transfer", "POST", "true"),
        R"({"path":"user/ticket/withdraw","method":"POST","times":1,"data":true})",
        R"({"path":"user/ticket/withdraw","method":"POST","times":1,"data":false})",
        R"({"path":"user/invite/details","method":"GET","times":1,"data":[)" + records.toStdString() + "]}",
        R"({"path":"user/invite/details","method":"GET","times":1,"data":[{"id":1,"trade_no":"T","order_amount":"1.","get_amount":1}]})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    run(createInviteCode(client, session));
    // The gateway answers successfully with the data false, which still has to surface as a
    // rejection.
    EXPECT_EQ(rejectionOf(failureOf(createInviteCode(client, session))), QStringLiteral("邀请码生成失败，请稍后重试。"));
    run(transferCommission(client, 1, session));
    run(requestCommissionWithdrawal(client, QStringLiteral(" Alipay "), QStringLiteral(" me@example.test \n"), session));
    EXPECT_EQ(rejectionOf(failureOf(requestCommissionWithdrawal(client, QStringLiteral("Alipay"), QStringLiteral("x"), session))),
              QStringLiteral("提现申请提交失败。"));
    const auto page = run(commissionDetails(client, 2, session));
    EXPECT_EQ(page.records.size(), 10);
    // Ten records fill the page size of 10 that the request asks for, so a further page is
    // assumed.
    EXPECT_TRUE(page.hasMore);
    // Amounts compare by value: "12.50" equals 12.5 despite the trailing zero.
    EXPECT_EQ(page.records[0].orderAmountCents, *PanelDecimal::parse("12.5"));
    // The single record has the amount "1.", with no digit after the point, and that one bad field
    // makes the whole page an invalid response.
    EXPECT_EQ(panelErrorOf(failureOf(commissionDetails(client, 3, session))), PanelError::Kind::invalidResponse);

    // Listed in call order, including calls that ended in an error, since their requests were sent
    // as well. Numbers stay unquoted: transfer_amount is 1, not "1". The withdrawal method goes
    // out with its spaces intact, while the account is trimmed.
    const std::vector<Members> expected = {
        {{"_path", R"("invites")"}, {"_method", R"("POST")"}},
        {{"_path", R"("invites")"}, {"_method", R"("POST")"}},
        {{"_path", R"("user/transfer")"}, {"_method", R"("POST")"}, {"transfer_amount", "1"}},
        {{"_path", R"("user/ticket/withdraw")"}, {"_method", R"("POST")"}, {"withdraw_method", R"(" Alipay ")"},
         {"withdraw_account", R"("me@example.test")"}},
        {{"_path", R"("user/ticket/withdraw")"}, {"_method", R"("POST")"}, {"withdraw_method", R"("Alipay")"},
         {"withdraw_account", R"("x")"}},
        {{"_path", R"("user/invite/details")"}, {"_method", R"("GET")"}, {"current", "2"}, {"page_size", "10"}},
        {{"_path", R"("user/invite/details")"}, {"_method", R"("GET")"}, {"current", "3"}, {"page_size", "10"}},
    };
    const auto sent = fixture.payloads();
    // Has to stop the test on a mismatch, because the loop indexes sent by the size of expected.
    ASSERT_EQ(sent.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sentMembers(sent[static_cast<qsizetype>(i)]), expected[i]);
    }
}
