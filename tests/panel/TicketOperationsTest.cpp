/*
 * Runs the ticket and usage operations against a PanelFixture that answers from a script of rules,
 * then checks the results, the errors and the payloads the fixture received. A test builds the
 * script, makes a client and a session from the fixture, and passes each operation to run when it
 * should succeed or to failureOf when it should not. Rules with "times":1 are used up by one call,
 * so the order of the calls has to match the order of the rules. One test wraps the transport to
 * measure reply bodies and find the exact size limit.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelSupportOperations.h"
#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace tessiv;
using namespace tessiv::testing;
using Members = std::map<std::string, std::string>;

namespace {

// The messages go into the array as raw JSON, and an empty string gives a ticket without messages.
// The ID is a parameter so that a script can also answer with a different ticket from the one
// asked for.
std::string ticketDetail(qint64 id, const std::string& messages) {
    return R"({"id":)" + std::to_string(id) + R"(,"subject":"Slow","status":0,"reply_status":1,"message":[)" + messages +
           "]}";
}

// A client whose gateway records the size of every reply body, reading a
// little beyond the largest limit so that too large a body is measured too.
struct MeasuringClient {
    // Shared with the transport lambda, which holds its own reference instead of a pointer to this
    // object, so moving a MeasuringClient does not leave the lambda pointing at the old one.
    std::shared_ptr<QList<qsizetype>> sizes = std::make_shared<QList<qsizetype>>();
    // Optional because the client can only be built at the end of the constructor, once the
    // transport has been replaced.
    std::optional<PanelClient> client;

    explicit MeasuringClient(const PanelFixture& fixture) {
        EncryptedGateway::Environment environment = fixture.gatewayEnvironment();
        // The capture takes the old transport before the assignment replaces it, so inner does not
        // call itself. The lambda is a coroutine and its captures live in the lambda object, not
        // in the coroutine, so the stored transport has to outlive each task it returns.
        environment.transport = [inner = environment.transport, sizes = sizes](GatewayHttpRequest request,
                                                                                qint64 limit, std::stop_token stop)
            -> QCoro::Task<GatewayHttpResponse> {
            // The limit is only ever raised here. With the caller's own limit the inner transport
            // could refuse a large body before its size was known.
            auto reply = inner(std::move(request), std::max<qint64>(limit, EncryptedGateway::kMaxResponseLimit + 64), stop);
            GatewayHttpResponse response = co_await std::move(reply);
            // Reached only when the inner transport delivers a reply; if it throws, nothing is
            // added. The list therefore counts the replies that arrived, in order.
            sizes->append(response.body.size());
            co_return response;
        };
        client.emplace(kTestWebsite, *EncryptedGateway::make({fixture.origin()}, fixture.crypto(), environment));
    }
};

// The letter m needs no escaping in JSON, so one more character of text makes the reply data
// exactly one byte longer. The size calculation in DetailReplyLimitIsExact relies on this.
std::string detailWithText(std::size_t size) {
    return ticketDetail(7, R"({"id":1,"message":")" + std::string(size, 'm') + R"(","is_me":0})");
}

}  // namespace

TEST(tickets, RoundTripAgainstTheServer) {
    // The detail lists its messages as 9, 3, 5, so the expected order a, b, c shows that the
    // operation returns them sorted by ID.
    PanelFixture fixture(gatewayScript({
        answer("tickets", "POST", "true"),
        R"({"path":"tickets","method":"GET","times":1,"data":)" +
            ticketDetail(7, R"({"id":9,"message":"c","is_me":0},{"id":3,"message":"a","is_me":1},{"id":5,"message":"b","is_me":true})") +
            "}",
        answer("tickets", "GET",
               R"([{"id":7,"subject":"Slow","status":0,"reply_status":1,"created_at":10,"updated_at":20}])"),
        answer("tickets/7/messages", "POST", "true"),
        answer("tickets/7/close", "POST", "true"),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    // The detail's rule answers once; later GET "tickets" calls get the list.
    run(submitSupportTicket(client, QStringLiteral("  Slow nodes \n"), QStringLiteral("\n Tokyo is slow. \t"), 0, session));
    const auto detail = run(supportTicket(client, 7, session));
    QStringList texts;
    for (const auto& message : detail.messages) texts << message.text;
    EXPECT_EQ(texts, QStringList({"a", "b", "c"}));
    EXPECT_EQ(detail.ticket.status, PanelSupportTicketStatus::answered);
    const auto tickets = run(supportTickets(client, session));
    ASSERT_EQ(tickets.size(), 1);
    EXPECT_TRUE(tickets[0].isOpen);
    run(replyToSupportTicket(client, 7, QStringLiteral("  thanks  "), session));
    run(closeSupportTicket(client, 7, session));

    // Values are compared as serialized JSON, so text carries its quotes and numbers do not.
    // Subject, message and reply are expected without their outer white space. The detail and the
    // list share a path and a method; the id member is what sets them apart. Whole maps are
    // compared, so an extra member fails the test too.
    const std::vector<Members> expected = {
        {{"_path", R"("tickets")"}, {"_method", R"("POST")"}, {"subject", R"("Slow nodes")"},
         {"message", R"("Tokyo is slow.")"}, {"level", "0"}},
        {{"_path", R"("tickets")"}, {"_method", R"("GET")"}, {"id", "7"}},
        {{"_path", R"("tickets")"}, {"_method", R"("GET")"}},
        {{"_path", R"("tickets/7/messages")"}, {"_method", R"("POST")"}, {"message", R"("thanks")"}},
        {{"_path", R"("tickets/7/close")"}, {"_method", R"("POST")"}},
    };
    const auto sent = fixture.payloads();
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(sent.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sentMembers(sent[static_cast<qsizetype>(i)]), expected[i]);
    }
}

TEST(tickets, ChecksComeBeforeTheSessionInTheLanguageOfTheMoment) {
    ScopedLanguage language("zh");
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    // This session belongs to another website than the client, so a call that passes the input
    // checks still ends with signInRequired. A rejection text therefore proves that the input was
    // checked before the session.
    AccountSession expired = sessionFor(fixture);
    expired.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    const QString subjectText = QStringLiteral("请输入有效的工单标题和内容。");
    const QString idText = QStringLiteral("工单编号无效。");
    const QString replyText = QStringLiteral("请输入有效的回复内容。");
    const QString twoScalars = QStringLiteral("e\u0301");  // one character, two scalars
    struct Row {
        const char* name;
        // A function rather than a finished result, so the operation starts inside the loop, under
        // the trace that names its row.
        std::function<std::exception_ptr()> failure;
        std::optional<QString> expected;  // none: passes the checks (and then the session is refused)
    };
    const auto submit = [&](QString subject, QString message, qint64 level) {
        return failureOf(submitSupportTicket(client, subject, message, level, expired));
    };
    // The rows sit on both sides of each limit: 255 scalars pass and 256 do not, 65535 bytes of
    // message pass and 65536 do not, and levels run from 0 to 2. The 255 two-scalar characters
    // make 510 scalars, so counting visible characters would wrongly accept them. The row with ID
    // 0 and an empty reply breaks two rules and must report the ID.
    const std::vector<Row> rows = {
        {"blank subject", [&] { return submit(QStringLiteral("   "), QStringLiteral("m"), 0); }, subjectText},
        {"255 scalars", [&] { return submit(QString(255, 'a'), QStringLiteral("m"), 0); }, std::nullopt},
        {"256 scalars", [&] { return submit(QString(256, 'a'), QStringLiteral("m"), 0); }, subjectText},
        {"255 two-scalar characters", [&] { return submit(twoScalars.repeated(255), QStringLiteral("m"), 0); }, subjectText},
        {"subject with a tab", [&] { return submit(QStringLiteral("a\tb"), QStringLiteral("m"), 0); }, subjectText},
        {"65535-byte message", [&] { return submit(QStringLiteral("s"), QString(65535, 'm'), 2); }, std::nullopt},
        {"65536-byte message", [&] { return submit(QStringLiteral("s"), QString(65536, 'm'), 0); }, subjectText},
        {"blank message", [&] { return submit(QStringLiteral("s"), QStringLiteral(" \n "), 0); }, subjectText},
        {"level 3", [&] { return submit(QStringLiteral("s"), QStringLiteral("m"), 3); }, subjectText},
        {"level -1", [&] { return submit(QStringLiteral("s"), QStringLiteral("m"), -1); }, subjectText},
        {"detail 0", [&] { return failureOf(supportTicket(client, 0, expired)); }, idText},
        {"reply id first", [&] { return failureOf(replyToSupportTicket(client, 0, QString(), expired)); }, idText},
        {"empty reply", [&] { return failureOf(replyToSupportTicket(client, 4, QStringLiteral(" "), expired)); }, replyText},
        {"long reply", [&] { return failureOf(replyToSupportTicket(client, 4, QString(65536, 'r'), expired)); }, replyText},
        {"close -1", [&] { return failureOf(closeSupportTicket(client, -1, expired)); }, idText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto failure = row.failure();
        if (row.expected) {
            EXPECT_EQ(rejectionOf(failure), *row.expected);
        } else {
            EXPECT_EQ(panelErrorOf(failure), PanelError::Kind::signInRequired);
        }
    }
    // The same call under another language gives the other text, so the message is not fixed when
    // the client is made.
    language.set("en");
    EXPECT_EQ(rejectionOf(failureOf(supportTicket(client, 0, expired))), QStringLiteral("Invalid ticket number."));
    // Neither the rejected input nor the refused session may lead to a request.
    EXPECT_TRUE(fixture.payloads().isEmpty());
}

TEST(tickets, RefusalsFollowTheLanguageAtTheMomentOfFailure) {
    ScopedLanguage language("zh");
    // An answer of false to a POST is the panel's refusal, and each operation turns it into its
    // own text. These rules have to serve repeated calls, since each refusal is provoked in both
    // languages. The GET rule always returns ticket 8.
    PanelFixture fixture(gatewayScript({
        answer("tickets/5/close", "POST", "false"),
        answer("tickets/5/messages", "POST", "false"),
        answer("tickets", "POST", "false"),
        answer("tickets", "GET", ticketDetail(8, "")),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    EXPECT_EQ(rejectionOf(failureOf(closeSupportTicket(client, 5, session))), QStringLiteral("无法关闭工单，请稍后重试。"));
    EXPECT_EQ(rejectionOf(failureOf(replyToSupportTicket(client, 5, QStringLiteral("m"), session))),
              QStringLiteral("回复提交失败，请稍后重试。"));
    EXPECT_EQ(rejectionOf(failureOf(submitSupportTicket(client, QStringLiteral("s"), QStringLiteral("m"), 0, session))),
              QStringLiteral("工单提交失败，请稍后重试。"));
    // The language is read when the panel's refusal arrives, not when the call starts.
    auto closing = closeSupportTicket(client, 5, session);
    language.set("en");
    EXPECT_EQ(rejectionOf(failureOf(std::move(closing))), QStringLiteral("Couldn't close the ticket. Try again later."));
    EXPECT_EQ(rejectionOf(failureOf(replyToSupportTicket(client, 5, QStringLiteral("m"), session))),
              QStringLiteral("Couldn't send the reply. Try again later."));
    EXPECT_EQ(rejectionOf(failureOf(submitSupportTicket(client, QStringLiteral("s"), QStringLiteral("m"), 0, session))),
              QStringLiteral("Couldn't submit the ticket. Try again later."));
    // A detail of another ticket.
    EXPECT_EQ(panelErrorOf(failureOf(supportTicket(client, 7, session))), PanelError::Kind::invalidResponse);
}

TEST(tickets, MessagesWithControlCharactersTravelEscaped) {
    PanelFixture fixture(gatewayScript({answer("tickets/3/messages", "POST", "true")}));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    // Exactly the longest message allowed. The control characters replace letters instead of being
    // added, which keeps the length at the limit, and they sit inside the text where trimming
    // cannot remove them. Escaping makes the sent form longer than 65,535 bytes, so the limit must
    // apply to the text before it is escaped.
    QString message(65'535, 'x');
    message[10] = QChar(0);
    message[20] = QChar('\r');
    run(replyToSupportTicket(client, 3, message, sessionFor(fixture)));
    const auto sent = fixture.payloads();
    ASSERT_EQ(sent.size(), 1);
    // The comparison covers the whole text, so a message cut off at the NUL character would fail.
    EXPECT_EQ(sent[0].find("message")->serialized(), JsonValue::quoted(message.toStdString()));
    // Looks for the six characters of the escape itself, which shows that no raw NUL byte is sent.
    EXPECT_NE(sent[0].find("message")->serialized().find("\\u0000"), std::string::npos);
}

TEST(tickets, DetailReplyLimitIsExact) {
    // The reply carries its data Base64-encoded twice, so the body grows by
    // exactly 16 bytes for every 9 bytes of text; nine measured sizes give
    // the body size for any text size.
    constexpr qint64 kLimit = kSupportTicketResponseLimit;
    // The shortest text that is measured; bodySize works only from this length upwards.
    constexpr std::size_t kProbe = 100'000;
    // Base64 turns 3 bytes into 4, so 9 bytes become 12 and then 16. Nine is the smallest step
    // that comes out even in both rounds, which makes the padding repeat with this period.
    constexpr std::size_t kPeriod = 9;
    std::vector<std::string> probes;
    // One rule for each remainder modulo 9. Each answers once, so the calls below receive them in
    // this order and measured[i] belongs to a text of kProbe + i characters.
    for (std::size_t i = 0; i < kPeriod; ++i) {
        probes.push_back(R"({"path":"tickets","method":"GET","times":1,"data":)" + detailWithText(kProbe + i) + "}");
    }
    std::array<qsizetype, kPeriod> measured{};
    {
        PanelFixture fixture(gatewayScript(probes));
        ASSERT_EQ(fixture.failure(), QString());
        MeasuringClient measuring(fixture);
        for (std::size_t i = 0; i < kPeriod; ++i) run(supportTicket(*measuring.client, 7, sessionFor(fixture)));
        // The copy below writes into an array of nine, so the number of measured sizes must be
        // checked first.
        ASSERT_EQ(measuring.sizes->size(), static_cast<qsizetype>(kPeriod));
        std::copy(measuring.sizes->begin(), measuring.sizes->end(), measured.begin());
    }
    // Predicts the body size from the nine measurements. For a text of 100,020 the offset is 20,
    // which is two full periods and a remainder of 2, so the result is measured[2] + 32. A text
    // below kProbe would make the unsigned subtraction wrap round.
    const auto bodySize = [&](std::size_t text) {
        const std::size_t offset = text - kProbe;
        return measured[offset % kPeriod] + static_cast<qsizetype>(16 * (offset / kPeriod));
    };
    std::optional<std::size_t> exact;
    std::optional<std::size_t> over;
    // Walks upwards and stops at the first text whose body exceeds the limit. Padding lets
    // neighbouring text lengths share a body size, so exact is overwritten until it holds the
    // longest text that lands on the limit.
    for (std::size_t text = kProbe; text < kProbe + 6'000'000 && !over; ++text) {
        if (bodySize(text) == kLimit) exact = text;
        if (bodySize(text) > kLimit) over = text;
    }
    // Fails if the limit lies beyond the searched range; without this check the code below would
    // read an empty optional.
    ASSERT_TRUE(over);
    // Not every body size can occur; when the limit itself cannot, the
    // largest size below it stands in.
    const std::size_t fitting = exact.value_or(*over - 1);
    const std::string fittingRule =
        R"({"path":"tickets","method":"GET","times":1,"data":)" + detailWithText(fitting) + "}";
    const std::string overRule = R"({"path":"tickets","method":"GET","times":1,"data":)" + detailWithText(*over) + "}";
    // The largest detail the envelope rules let through: its opened reply
    // stays within 4 MiB.
    const std::string largeRule = R"({"path":"tickets","method":"GET","times":1,"data":)" + detailWithText(4'000'000) + "}";
    // The calls below must use these rules in order: the first pair goes through the measuring
    // client, the second pair through the ordinary client, and the large detail comes last.
    PanelFixture fixture(gatewayScript({fittingRule, overRule, fittingRule, overRule, largeRule}));
    ASSERT_EQ(fixture.failure(), QString());
    MeasuringClient measuring(fixture);
    // Read whole past the limit, both sizes are measured.
    failureOf(supportTicket(*measuring.client, 7, sessionFor(fixture)));
    failureOf(supportTicket(*measuring.client, 7, sessionFor(fixture)));
    ASSERT_EQ(measuring.sizes->size(), 2);
    // Checks the prediction against a real reply of this size; the tests at the limit mean nothing
    // if the formula is off.
    EXPECT_EQ(measuring.sizes->at(0), exact ? kLimit : bodySize(fitting));
    EXPECT_LE(measuring.sizes->at(0), kLimit);
    EXPECT_GT(measuring.sizes->at(1), kLimit);
    // The first body over the limit must exceed it by no more than four bytes, so the refusal is
    // tested right at the edge.
    EXPECT_LE(measuring.sizes->at(1), kLimit + 4);

    // Through the real limit: the body at the limit is read (its envelope,
    // over 8 MiB of payload text, is then refused as untrusted); one more
    // byte is refused as too large.
    const PanelClient client = clientOf(fixture);
    EXPECT_EQ(kindOf<EncryptedGatewayError>(failureOf(supportTicket(client, 7, sessionFor(fixture)))),
              EncryptedGatewayError::Kind::untrustedResponse);
    EXPECT_EQ(kindOf<EncryptedGatewayError>(failureOf(supportTicket(client, 7, sessionFor(fixture)))),
              EncryptedGatewayError::Kind::responseTooLarge);
    // The same client now reads a large detail successfully, so the two failures above come from
    // the size of those replies and not from the setup.
    const auto large = run(supportTicket(client, 7, sessionFor(fixture)));
    ASSERT_EQ(large.messages.size(), 1);
    EXPECT_EQ(large.messages[0].text.size(), 4'000'000);
}

TEST(usage, QuotaAndRecordsAgainstTheServer) {
    // The rules come in pairs, a good answer followed by a bad one for the same path, and each is
    // used once. The bad record list starts with a valid record.
    PanelFixture fixture(gatewayScript({
        R"({"path":"user/getSubscribe","method":"GET","times":1,"data":{"plan_id":1,"u":"10","d":20,"transfer_enable":500}})",
        R"({"path":"user/getSubscribe","method":"GET","times":1,"data":{"plan_id":1,"u":-1,"d":20,"transfer_enable":500}})",
        R"({"path":"user/stat/getTrafficLog","method":"GET","times":1,"data":[{"record_at":0,"u":3,"d":0,"server_rate":"1.5"},{"record_at":86400,"u":1,"d":1}]})",
        R"({"path":"user/stat/getTrafficLog","method":"GET","times":1,"data":[{"record_at":0,"u":3,"d":0},{"record_at":0,"u":-3,"d":0}]})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    // The value of u arrives as the text "10" and must come out as the number 10.
    EXPECT_EQ(run(trafficQuota(client, session)), (PanelTrafficQuota{10, 20, 500}));
    EXPECT_EQ(panelErrorOf(failureOf(trafficQuota(client, session))), PanelError::Kind::invalidResponse);
    const auto records = run(trafficRecords(client, session));
    ASSERT_EQ(records.size(), 2);
    // The sum of 3 at a rate of 1.5 is 4.5, which is rounded down.
    EXPECT_EQ(records[0].countedBytes(), 4);
    // The second record came without a rate, so it has no counted amount, which is not the same as
    // zero.
    EXPECT_EQ(records[1].countedBytes(), std::nullopt);
    // One record with a negative amount refuses the whole list; the valid one before it is not
    // returned alone.
    EXPECT_EQ(panelErrorOf(failureOf(trafficRecords(client, session))), PanelError::Kind::invalidResponse);
    for (const auto& payload : fixture.payloads()) EXPECT_EQ(sentMembers(payload).size(), 2u);  // _path and _method only
}
