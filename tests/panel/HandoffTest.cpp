/*
 * Runs the website hand-off against a local fixture server that answers by scripted rules and logs
 * what it sees. A test scripts the answers, makes the calls through a WebsiteHandoffSession, then
 * checks both the call's result and the fixture's log, which shows how often and with what content
 * the website was asked. Since rules are used up as calls are made, calls must follow the order of
 * the rules. The last tests put the panel's quick-login request in front, from which the proof is
 * taken.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelStoreOperations.h"
#include "panel/WebsiteHandoff.h"
#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"
#include "support/TestEnvironment.h"
#include "support/TransferWatch.h"
#include "ui/Cancellation.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

// 21 characters, above the minimum of 16, so that left(15) below makes a proof that is just too
// short.
const QString kProof = QStringLiteral("proof_ABCDEFGHIJ-0123");
// Carries the "Bearer " prefix on purpose: the rows that hide the token in a ticket or proof use
// only "token-XYZ", so the prefix must be stripped before the search.
const QString kToken = QStringLiteral("Bearer token-XYZ");

enum class Outcome { address, invalidResponse, decodingError, transportError };

// Reduces a failure to what the tables compare; a null pointer means the call succeeded. The two
// decoding exceptions share one outcome, so a row needn't tell broken JSON from JSON of the wrong
// form.
Outcome outcomeOf(const std::exception_ptr& failure) {
    if (!failure) return Outcome::address;
    if (panelErrorOf(failure) == PanelError::Kind::invalidResponse) return Outcome::invalidResponse;
    if (isA<WebsiteHandoffTransportError>(failure)) return Outcome::transportError;
    if (isA<PanelDecodingError>(failure) || isA<JsonParseError>(failure)) return Outcome::decodingError;
    return Outcome::address;  // anything else shows up as a mismatch below
}

// Reads the whole log again on each call, so the result grows through a test and callers compare
// against a running total or an earlier count. A line may lack "event", hence the test before it
// is read.
QList<JsonValue> handoffLines(PanelFixture& fixture) {
    QList<JsonValue> result;
    for (const JsonValue& line : fixture.lines()) {
        if (line.find("event") && line.find("event")->serialized() == R"("handoff")") result.append(line);
    }
    return result;
}

qsizetype eventCount(PanelFixture& fixture, const char* event) {
    // serialized() gives JSON text, in which a string keeps its quotes, so the name is quoted
    // before comparing.
    const std::string quoted = std::string("\"") + event + "\"";
    qsizetype count = 0;
    for (const JsonValue& line : fixture.lines()) {
        if (line.find("event") && line.find("event")->serialized() == quoted) ++count;
    }
    return count;
}

// Has a path and a query on purpose: the expected browser address starts right after the port with
// /#app-login/, which shows that neither is carried over.
QUrl websiteOf(const PanelFixture& fixture) {
    return QUrl(QStringLiteral("https://127.0.0.1:%1/account/start?x=1").arg(fixture.port()));
}

}  // namespace

TEST(e2e, handoffOutcomesFollowTheReply) {
    const std::string ticket43(43, 'T');
    struct Row {
        const char* name;
        std::string rule;
        Outcome expected;
    };
    // The refused tickets differ from a good one in one respect each. 42 and 44 characters miss
    // the length; the dot row has 42 + 1 = 43, so only the character is wrong; "token-XYZ" and 34
    // letters also make 43, so only the token inside it is the reason. The body's limit is 4096
    // bytes, that size included.
    const std::vector<Row> rows = {
        {"good", R"({"times":1})", Outcome::address},
        {"json with charset", R"({"times":1,"content_type":"application/json; charset=utf-8"})", Outcome::address},
        {"4096-byte body", R"({"times":1,"body_size":4096})", Outcome::address},
        {"4097-byte body", R"({"times":1,"body_size":4097})", Outcome::invalidResponse},
        {"redirect", R"({"times":1,"status":302,"location":"https://127.0.0.1:1/elsewhere"})", Outcome::invalidResponse},
        {"201", R"({"times":1,"status":201})", Outcome::invalidResponse},
        {"text/plain", R"({"times":1,"content_type":"text/plain"})", Outcome::invalidResponse},
        {"endless body", R"({"times":1,"endless":true})", Outcome::invalidResponse},
        {"42-character ticket", R"({"times":1,"ticket":")" + std::string(42, 'T') + R"("})", Outcome::invalidResponse},
        {"44-character ticket", R"({"times":1,"ticket":")" + std::string(44, 'T') + R"("})", Outcome::invalidResponse},
        {"ticket with a dot", R"({"times":1,"ticket":")" + std::string(42, 'T') + R"(."})", Outcome::invalidResponse},
        {"ticket holding the token", R"({"times":1,"ticket":"token-XYZ)" + std::string(34, 'a') + R"("})",
         Outcome::invalidResponse},
        {"not JSON", R"({"times":1,"body":"ticket"})", Outcome::decodingError},
        {"no ticket", R"({"times":1,"body":"{\"token\":\")" + ticket43 + R"(\"}"})", Outcome::decodingError},
        {"ticket a number", R"({"times":1,"body":"{\"ticket\":5}"})", Outcome::decodingError},
    };
    std::string rules;
    // Each rule serves one request, and the loop below calls in the same order, so the rows and
    // the rules must stay in step.
    for (const auto& row : rows) rules += (rules.empty() ? "" : ",") + row.rule;
    PanelFixture fixture(gatewayScript({}, R"({"rules":[)" + rules + "]}"));
    ASSERT_EQ(fixture.failure(), QString());
    WebsiteHandoffSession session({fixture.certificates().clientConfiguration()});

    int calls = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<QUrl> address;
        // failureOf hands back only the failure, so the address leaves through the `out`
        // reference. The lambda captures nothing: a coroutine keeps its parameters in its own
        // frame, while captures would stay in the closure object.
        const auto failure = failureOf([](WebsiteHandoffSession& s, QUrl website, std::optional<QUrl>& out) -> QCoro::Task<> {
            auto handoff = WebsiteHandoff::browserURL(website, kProof, kToken, s);
            out = co_await std::move(handoff);
        }(session, websiteOf(fixture), address));
        ++calls;
        EXPECT_EQ(outcomeOf(failure), row.expected);
        if (row.expected == Outcome::address && address) {
            const QString text = address->toString(QUrl::FullyEncoded);
            const QString prefix = QStringLiteral("https://127.0.0.1:%1/#app-login/").arg(fixture.port());
            EXPECT_TRUE(text.startsWith(prefix)) << text.toStdString();
            // What follows the prefix must be the ticket alone, 43 characters, with nothing added
            // behind it.
            EXPECT_TRUE(WebsiteHandoff::isSecret(text.mid(prefix.size()), 43, 43)) << text.toStdString();
        }
        // Exactly one request reached the website for this call.
        EXPECT_TRUE(pumpUntil([&] { return handoffLines(fixture).size() >= calls; }, 3000));
        // The wait above ends as soon as there are enough lines; this equality is what catches one
        // too many.
        EXPECT_EQ(handoffLines(fixture).size(), calls);
    }

    const auto lines = handoffLines(fixture);
    ASSERT_FALSE(lines.isEmpty());
    // Covers the refused rows too: the request must be the same whatever the answer turned out to
    // be.
    for (const JsonValue& line : lines) {
        EXPECT_EQ(line.find("method")->serialized(), R"("POST")");
        EXPECT_EQ(line.find("content_type")->serialized(), R"("application/json")");
        EXPECT_EQ(line.find("accept")->serialized(), R"("application/json")");
        // The website sets a cookie every time; none is ever sent back.
        EXPECT_EQ(line.find("cookie")->serialized(), R"("")");
        // The log holds the body as a JSON string, so the expected object is quoted once more:
        // {"proof":"x"} is compared as "{\"proof\":\"x\"}".
        EXPECT_EQ(line.find("body")->serialized(), JsonValue::quoted(R"({"proof":")" + kProof.toStdString() + R"("})"));
    }
}

// Whatever follows an answer the hand-off gives up on, the call ends at once
// with its error, nothing of the body is held, Qt warns of nothing and the
// connection closes behind it; a cancel while the answer streams ends the
// call as soon. The session has the product's limits: 5 s without data, 8 s
// in all.
TEST(e2e, handoffEndsAGivenUpAnswerAtOnceWhateverFollowsItsHead) {
    constexpr qint64 kMemoryBound = 120 * 1024 * 1024;
    // An upper bound for each call. The half-stall row keeps within it only because the shorter
    // limit on silence ends the call first.
    constexpr qint64 kWholeLimitMs = 8'000;
    struct Row {
        const char* name;
        int status;
        const char* shape;
        Outcome expected;
        // For a transport error: the network layer's code it carries.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };
    // A complete head with a refused status, or a body beyond the limit, is an invalid response; a
    // head that never completes, or a body that falls silent, is a transport error with the
    // network layer's code. 401 and 407 are here because Qt can answer them by asking for
    // credentials and sending again, which the request count in `call` would show.
    const std::vector<Row> rows = {
        {"500, endless body", 500, "endless", Outcome::invalidResponse},
        {"500, endless chunked body", 500, "endless-chunked", Outcome::invalidResponse},
        {"404, endless body", 404, "endless", Outcome::invalidResponse},
        {"404, endless chunked body", 404, "endless-chunked", Outcome::invalidResponse},
        {"500, one byte a second", 500, "trickle", Outcome::invalidResponse},
        {"500, 100 MB body", 500, "large", Outcome::invalidResponse},
        {"500, gzip bomb", 500, "gzip-bomb", Outcome::invalidResponse},
        {"200, gzip bomb", 200, "gzip-bomb", Outcome::invalidResponse},
        {"200, endless body", 200, "endless", Outcome::invalidResponse},
        {"200, half the body, then silence", 200, "half-stall", Outcome::transportError, QNetworkReply::TimeoutError},
        {"200, header fields without end", 200, "header-flood", Outcome::transportError,
         QNetworkReply::ProtocolFailure},
        {"200, interim heads without end", 200, "interim-flood", Outcome::transportError,
         QNetworkReply::ProtocolFailure},
        {"401, endless body", 401, "endless", Outcome::invalidResponse},
        {"407, endless body", 407, "endless", Outcome::invalidResponse},
        {"200, the head cut off", 200, "head-cut", Outcome::transportError, QNetworkReply::RemoteHostClosedError},
    };
    // Each row answers twice: once left to end, once cancelled while it streams.
    std::string rules;
    for (const auto& row : rows) {
        // Two uses, since the loop below calls twice for each row before it goes on to the next;
        // another call in between would shift all later answers.
        const std::string rule = R"({"times":2,"status":)" + std::to_string(row.status) + R"(,"shape":")" + row.shape + "\"}";
        rules += (rules.empty() ? "" : ",") + rule;
    }
    // Left over for the very last call, after each row has used up its two answers.
    rules += R"(,{"times":1,"status":200,"shape":"trickle"})";
    PanelFixture fixture(gatewayScript({}, R"({"rules":[)" + rules + "]}"));
    ASSERT_EQ(fixture.failure(), QString());
    WebsiteHandoffSession session({fixture.certificates().clientConfiguration()});
    QtWarningLog warnings;

    // One call; `cancelled` asks for a stop as soon as the answer's head is out.
    const auto call = [&](bool cancelled) {
        // The log spans the whole test, so each call measures against the counts from just before
        // it began.
        const qsizetype heads = eventCount(fixture, "shaped");
        const qsizetype closed = eventCount(fixture, "closed");
        const qsizetype requests = eventCount(fixture, "handoff");
        std::stop_source stop;
        QElapsedTimer sinceStop;
        QTimer watch;
        // Runs from the event loop while the call is being waited for, and polls the log every 5
        // ms. sinceStop doubles as the flag that the stop was asked for, so it is asked for once
        // and its clock isn't restarted.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!sinceStop.isValid() && eventCount(fixture, "shaped") > heads) {
                stop.request_stop();
                sinceStop.start();
            }
        });
        if (cancelled) watch.start(5);
        PeakMemoryGrowth memory;
        QElapsedTimer clock;
        clock.start();
        const auto failure =
            failureOf(WebsiteHandoff::browserURL(websiteOf(fixture), kProof, kToken, session, stop.get_token()));
        const qint64 elapsed = clock.elapsed();
        // -1 says that no stop was requested, either because the call wasn't to be cancelled or
        // because it ended before the watch saw the head.
        const qint64 afterStop = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        // The wait below runs the event loop again; a watch still active could then ask for a stop
        // after the call's result is already taken.
        watch.stop();
        EXPECT_LT(elapsed, kWholeLimitMs);
        // The transfer was stopped, not left to run: its connection closes.
        EXPECT_TRUE(pumpUntil([&] { return eventCount(fixture, "closed") > closed; }, 5'000));
        // The one-time proof went once, whatever broke the answer.
        EXPECT_EQ(eventCount(fixture, "handoff"), requests + 1);
        EXPECT_TRUE(memory.measured());
        EXPECT_LT(memory.bytes(), kMemoryBound);
        EXPECT_EQ(warnings.take(), QStringList());
        return std::make_tuple(failure, afterStop);
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            SCOPED_TRACE("left to end");
            const auto [failure, afterStop] = call(false);
            EXPECT_EQ(outcomeOf(failure), row.expected);
            if (row.expected == Outcome::transportError && failure) {
                // The application's own words, never the network layer's.
                try {
                    std::rethrow_exception(failure);
                } catch (const WebsiteHandoffTransportError& error) {
                    EXPECT_EQ(error.error(), row.error);
                    // The same sentence is expected for every transport row, whether the code is a
                    // timeout, a protocol failure or a closed connection.
                    EXPECT_EQ(error.text(QLocale(QLocale::English)),
                              QStringLiteral("Can't connect to the network right now. Try again later."));
                    EXPECT_EQ(error.text(QLocale(QLocale::Chinese, QLocale::China)),
                              QStringLiteral("暂时无法连接网络，请稍后重试"));
                } catch (...) {
                }
            }
        }
        {
            SCOPED_TRACE("cancelled once its head is out");
            const auto [failure, afterStop] = call(true);
            // A call that gave up before the stop came has ended already.
            if (afterStop >= 0) {
                // Far less than the 5 s of silence or 8 s in all, so a call that ignored the stop
                // and waited for a limit would fail here.
                EXPECT_LT(afterStop, 2'000);
            }
            const Outcome outcome = outcomeOf(failure);
            // Either ending is right, because the stop races with the call's own judgement: an
            // answer refused by its head may be given up before the next 5 ms poll.
            EXPECT_TRUE(isA<Cancelled>(failure) || outcome == row.expected) << int(outcome);
        }
    }
    {
        SCOPED_TRACE("200, one byte a second, cancelled while it streams");
        // Here nothing but the stop can end the call early: the status is good, one byte a second
        // never reaches the limit on silence, and the body stays small. So, unlike in the rows
        // above, Cancelled is the only accepted result and the stop must have been requested.
        const auto [failure, afterStop] = call(true);
        EXPECT_TRUE(isA<Cancelled>(failure));
        EXPECT_GE(afterStop, 0);
        EXPECT_LT(afterStop, 2'000);
    }
}

TEST(e2e, handoffFailsOnSilenceWithinTheTimeLimits) {
    // The delay of 30 s is longer than both limits, so the answer can't arrive before one of them
    // ends the call.
    PanelFixture fixture(gatewayScript({}, R"({"rules":[{"delay_ms":30000}]})"));
    ASSERT_EQ(fixture.failure(), QString());
    WebsiteHandoffSession session({fixture.certificates().clientConfiguration()});
    QElapsedTimer clock;
    clock.start();
    const auto failure = failureOf(WebsiteHandoff::browserURL(websiteOf(fixture), kProof, kToken, session));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(outcomeOf(failure), Outcome::transportError);
    // The window takes in the limits of 5 s and 8 s with half a second to spare on either side:
    // the call must neither give up early nor outlast the limit on the whole transfer.
    EXPECT_GE(elapsed, 4'500);
    EXPECT_LE(elapsed, 8'500);
    // A timeout must not make the call send the proof a second time.
    EXPECT_EQ(handoffLines(fixture).size(), 1);
}

TEST(e2e, handoffOverallLimitEndsATransfer) {
    // A shortened overall limit, so that the whole-transfer timer (not the idle one) ends it.
    PanelFixture fixture(gatewayScript({}, R"({"rules":[{"delay_ms":3000}]})"));
    ASSERT_EQ(fixture.failure(), QString());
    // The limits are 5,000 ms of silence and 300 ms in all. The answer would come after 3,000 ms,
    // before the limit on silence, so a transport error can only be due to the 300 ms.
    WebsiteHandoffSession session({fixture.certificates().clientConfiguration(), std::chrono::milliseconds(5'000),
                                   std::chrono::milliseconds(300)});
    EXPECT_EQ(outcomeOf(failureOf(WebsiteHandoff::browserURL(websiteOf(fixture), kProof, kToken, session))),
              Outcome::transportError);
}

TEST(e2e, handoffRefusesBeforeSending) {
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    WebsiteHandoffSession session({fixture.certificates().clientConfiguration()});
    const QUrl website = websiteOf(fixture);
    QUrl plain = website;
    plain.setScheme(QStringLiteral("http"));
    QUrl withUser = website;
    withUser.setUserName(QStringLiteral("u"));
    // One fault for each row: plain http, a user name in the origin, a proof of 15 characters, a
    // character outside the allowed set, and a proof of 17 characters, long enough, that contains
    // the token without its prefix.
    const std::vector<std::tuple<QUrl, QString, QString>> rows = {
        {plain, kProof, kToken},
        {withUser, kProof, kToken},
        {website, kProof.left(15), kToken},
        {website, kProof + QStringLiteral("."), kToken},
        {website, QStringLiteral("abc_token-XYZ_def"), kToken},
    };
    for (const auto& [origin, proof, token] : rows) {
        SCOPED_TRACE(origin.toString().toStdString() + " " + proof.toStdString());
        EXPECT_EQ(outcomeOf(failureOf(WebsiteHandoff::browserURL(origin, proof, token, session))),
                  Outcome::invalidResponse);
    }
    // The error kind alone doesn't prove the point, since an answer refused after sending gives
    // invalidResponse as well; only the empty log shows that nothing went out.
    EXPECT_TRUE(handoffLines(fixture).isEmpty());
}

TEST(e2e, handoffProofComesFromTheQuickLoginAddress) {
    const std::string address = "https://panel.example.test/#/login?verify=" + kProof.toStdString() + "&redirect=dashboard";
    // Three answers for the same path, used in turn by the three calls below: a usable address, an
    // address without the login fragment, and a text too long for the call's limit.
    PanelFixture fixture(gatewayScript({
        R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,"data":")" + address + R"("})",
        R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,"data":"https://panel.example.test/?verify=x"})",
        R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,"data":")" + std::string(16'400, 'a') + R"("})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    EXPECT_EQ(run(websiteLoginProof(client, session)), kProof);
    EXPECT_EQ(panelErrorOf(failureOf(websiteLoginProof(client, session))), PanelError::Kind::invalidResponse);
    // The size is refused by the gateway, with its own error type, before the text is looked at as
    // an address.
    EXPECT_EQ(kindOf<EncryptedGatewayError>(failureOf(websiteLoginProof(client, session))),
              EncryptedGatewayError::Kind::responseTooLarge);
    const auto sent = fixture.payloads();
    // One request for each call: neither refusal led to another attempt.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sentMembers(sent[0]), (std::map<std::string, std::string>{
                                        {"_path", R"("passport/auth/getQuickLoginUrl")"}, {"_method", R"("POST")"}}));
}

TEST(e2e, handoffFromPanelToWebsite) {
    // This address has no port, while the browser address expected below has the fixture's. Only
    // the proof is taken from it; the website's origin comes from the client.
    const std::string address = "https://127.0.0.1/#/login?verify=" + kProof.toStdString();
    PanelFixture fixture(gatewayScript({answer("passport/auth/getQuickLoginUrl", "POST", "\"" + address + "\"")}));
    ASSERT_EQ(fixture.failure(), QString());
    // Built by hand so that the client's URL is the fixture itself: the same server then plays
    // both the panel's gateway and the website.
    const PanelClient client(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(fixture.port())), fixture.gateway());
    WebsiteHandoffSession session({fixture.certificates().clientConfiguration()});
    const QUrl browser = run(signedInWebsiteURL(client, sessionFor(fixture), session));
    const QString prefix = QStringLiteral("https://127.0.0.1:%1/#app-login/").arg(fixture.port());
    EXPECT_TRUE(browser.toString().startsWith(prefix)) << browser.toString().toStdString();
    EXPECT_EQ(browser.toString().size(), prefix.size() + 43);
    const auto lines = handoffLines(fixture);
    ASSERT_EQ(lines.size(), 1);
    // Ties the two halves together: the proof that reached the website is the one from the panel's
    // answer.
    EXPECT_EQ(lines[0].find("body")->serialized(), JsonValue::quoted(R"({"proof":")" + kProof.toStdString() + R"("})"));
}
