/*
 * Drives EncryptedGateway over real loopback connections to scripted servers and checks both ends:
 * how a call finished, and what the server recorded. The fixture builds gateways on its current
 * session, and call() runs one request to its end and returns data, error or cancellation as a
 * plain Outcome. Tests then read the server's events, using waitForEvents() for requests that
 * should have arrived and an empty connection list as proof that nothing was sent. Between them
 * they cover request form, reply mapping, failover between origins, cancellation and the size
 * limits.
 */
#include "GatewayTestServer.h"

#include "service/Base64URL.h"
#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/GatewayCryptoError.h"
#include "service/PanelError.h"
#include "support/TestEnvironment.h"
#include "ui/Cancellation.h"

#include "QtPrinters.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace tessiv;
using tessiv::testing::GatewayTestServer;
using nlohmann::json;
using Kind = EncryptedGatewayError::Kind;

namespace {

// What a call ended with, for comparisons in tables.
struct Outcome {
    // outcomeOf() fills exactly one of these four: the data, one of the two errors, or the
    // cancelled flag. A test may therefore compare the error it expects and also the one that must
    // stay empty.
    std::optional<JsonValue> data;
    std::optional<Kind> gatewayError;
    std::optional<PanelError> panelError;
    bool cancelled = false;
};

class GatewayNetworkTest : public ::testing::Test {
protected:
    // gateway() takes its transport from whichever session is held at that moment, so a test that
    // needs other timeouts replaces the session before making its gateways.
    std::unique_ptr<GatewaySession> session = tessiv::testing::testSession();

    // Throws if no gateway can be made from the origins, which fails the test at once instead of
    // dereferencing an empty result.
    EncryptedGateway gateway(const QList<QUrl>& origins, std::function<qint64()> clock = {}) {
        EncryptedGateway::Environment environment;
        environment.transport = session->transport();
        environment.unixTime = std::move(clock);
        environment.userAgent = QStringLiteral("tessiv/1.0 (Linux 6.1.0)");
        auto made = EncryptedGateway::make(origins, tessiv::testing::testCrypto(), environment);
        if (!made) throw std::runtime_error("no gateway");
        return *made;
    }

    // Blocks until the coroutine has finished. That is what makes it fine to pass a temporary
    // gateway: outcomeOf() copies its other arguments but keeps gw by reference, and a temporary
    // lives until the full expression with the call ends.
    Outcome call(const EncryptedGateway& gw, const QString& path, const QString& method = "GET",
                 const json& parameters = json::object(), std::optional<QString> token = std::nullopt,
                 qint64 limit = EncryptedGateway::kMaxResponseLimit, std::stop_token stop = {}) {
        return tessiv::testing::run(outcomeOf(gw, path, method, parameters, token, limit, stop));
    }

    // Every ending as a value, so that nothing is thrown across the event loop.
    static QCoro::Task<Outcome> outcomeOf(const EncryptedGateway& gw, QString path, QString method, json parameters,
                                          std::optional<QString> token, qint64 limit, std::stop_token stop) {
        Outcome outcome;
        try {
            outcome.data = co_await gw.requestData(path, method, parameters, token, limit, stop);
        } catch (const EncryptedGatewayError& error) {
            outcome.gatewayError = error.kind();
        } catch (const PanelError& error) {
            // The whole error is kept, not only its kind, so that tables can also compare a status
            // or a message.
            outcome.panelError = error;
        } catch (const Cancelled&) {
            outcome.cancelled = true;
        }
        co_return outcome;
    }
};

// Lists the requests' inner paths in the order of the events. Each event must carry an inner
// object with a text _path, as the results are dereferenced directly.
std::vector<QString> innerPaths(const std::vector<JsonValue>& requests) {
    std::vector<QString> paths;
    for (const auto& request : requests) paths.push_back(*request.find("inner")->find("_path")->toQString());
    return paths;
}

}  // namespace

TEST_F(GatewayNetworkTest, SendsARequestTheGatewayAccepts) {
    GatewayTestServer server("{}", "/base");
    // A fixed clock gives both calls the same timestamp, so the differences checked below cannot
    // come from the time.
    const auto gw = gateway({server.origin()}, [] { return qint64(1700000000); });
    // Untidy on purpose: slashes around the path, a lowercase method, a _path parameter that
    // clashes with the real one, and a token with a prefix and stray spaces. The echo below shows
    // the path trimmed, GET in capitals, the real _path winning and the bare tok-1.
    const auto first = call(gw, "/user/info/", "get", json{{"page", 2}, {"_path", "ignored"}}, " Bearer tok-1  ");
    const auto second = call(gw, "user/info");
    ASSERT_TRUE(first.data.has_value());
    ASSERT_TRUE(second.data.has_value());
    EXPECT_EQ(first.data->serialized(),
              R"({"_method":"GET","_path":"user/info","auth_data":"tok-1","page":2})");

    const auto requests = server.waitForEvents("request", 2);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.find("check")->stringView(), "ok");
        // The origin was given with the base path /base, which has to stay in front of the
        // gateway's own path.
        EXPECT_TRUE(request.find("target")->stringView()->starts_with("/base/newapi/"));
        EXPECT_EQ(request.find("ts")->stringView(), "1700000000");
        EXPECT_EQ(request.find("user_agent")->stringView(), "tessiv/1.0 (Linux 6.1.0)");
    }
    // Same second, different address, nonce and so everything signed.
    EXPECT_NE(*requests[0].find("target"), *requests[1].find("target"));
    EXPECT_NE(*requests[0].find("nonce"), *requests[1].find("nonce"));
    EXPECT_EQ(server.events("connection").size(), 1u);  // kept alive
}

// A kept connection lasts only as long as the server keeps it: whether the
// close arrives before the next call or only as that call's answer, the call
// goes on a new connection.
TEST_F(GatewayNetworkTest, OpensANewConnectionOnceTheServerClosedTheKeptOne) {
    // The rule is used up by the first reply, so the first call has a connection to itself and the
    // other two share a second one: three requests, two connections.
    GatewayTestServer server(R"({"rules":[{"close_after":true,"times":1}]})");
    const auto gw = gateway({server.origin()});
    ASSERT_TRUE(call(gw, "user/info").data.has_value());
    ASSERT_TRUE(call(gw, "user/info").data.has_value());
    ASSERT_TRUE(call(gw, "user/info").data.has_value());
    EXPECT_EQ(server.waitForEvents("request", 3).size(), 3u);
    EXPECT_EQ(server.events("connection").size(), 2u);
}

TEST_F(GatewayNetworkTest, RefusesBadCallsBeforeSendingAnything) {
    GatewayTestServer server;
    const auto gw = gateway({server.origin()});
    struct Row {
        const char* name;
        QString path;
        QString method;
        json parameters;
        std::optional<QString> token;
        qint64 limit;
        // Empty for the token rows, which must end in PanelError::signInRequired() instead.
        std::optional<Kind> gatewayError;
    };
    // Neither 0xff nor 0xfe can occur in valid UTF-8.
    const std::string invalidUtf8 = "\xff\xfe";
    // The size rows sit just past an edge: a path of 257 bytes, a token of 8193, and 2,097,152
    // letters of padding, which is 2 MiB before the JSON around them is counted. The limit is
    // wrong at both ends, at 0 and at 8,389,633.
    const std::vector<Row> rows = {
        {"HEAD", "user/info", "HEAD", json::object(), std::nullopt, 1024, Kind::invalidRequest},
        {"empty path", "/", "GET", json::object(), std::nullopt, 1024, Kind::invalidRequest},
        {"dot in path", "user/in.fo", "GET", json::object(), std::nullopt, 1024, Kind::invalidRequest},
        {"double slash", "user//info", "GET", json::object(), std::nullopt, 1024, Kind::invalidRequest},
        {"path 257 bytes", QString(257, u'a'), "GET", json::object(), std::nullopt, 1024, Kind::invalidRequest},
        {"limit 0", "user/info", "GET", json::object(), std::nullopt, 0, Kind::invalidRequest},
        {"limit too large", "user/info", "GET", json::object(), std::nullopt, 8'389'633, Kind::invalidRequest},
        {"auth_data parameter", "user/info", "GET", json{{"auth_data", "x"}}, std::nullopt, 1024, Kind::invalidRequest},
        {"NaN", "user/info", "POST", json{{"x", std::nan("")}}, std::nullopt, 1024, Kind::invalidRequest},
        {"infinity", "user/info", "POST", json{{"x", {1.0, HUGE_VAL}}}, std::nullopt, 1024, Kind::invalidRequest},
        {"invalid UTF-8", "user/info", "POST", json{{"x", invalidUtf8}}, std::nullopt, 1024, Kind::invalidRequest},
        {"parameters not an object", "user/info", "POST", json::array({1}), std::nullopt, 1024, Kind::invalidRequest},
        {"payload over 2 MiB", "user/info", "POST", json{{"x", std::string(2'097'152, 'a')}}, std::nullopt, 1024,
         Kind::invalidRequest},
        {"token with inner space", "user/info", "GET", json::object(), "to ken", 1024, std::nullopt},
        {"token not ASCII", "user/info", "GET", json::object(), "tökén", 1024, std::nullopt},
        {"token blank", "user/info", "GET", json::object(), " \n", 1024, std::nullopt},
        {"token 8193 bytes", "user/info", "GET", json::object(), QString(8193, u't'), 1024, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = call(gw, row.path, row.method, row.parameters, row.token, row.limit);
        if (row.gatewayError) {
            EXPECT_EQ(outcome.gatewayError, row.gatewayError);
        } else {
            EXPECT_EQ(outcome.panelError, PanelError::signInRequired());
        }
    }
    // Not even a connection was opened, so every row was refused locally. This has to be checked
    // before the next call, which does connect.
    EXPECT_TRUE(server.events("connection").empty());
    // A token of 8192 bytes is the longest that passes. The limit of 1 byte makes the reply fail,
    // so only the request's arrival shows that the token was accepted.
    EXPECT_TRUE(call(gw, "user/info", "GET", json::object(), QString(8192, u't'), 1).gatewayError.has_value());
    EXPECT_EQ(server.waitForEvents("request", 1).size(), 1u);  // the 8192-byte token was sent
}

TEST_F(GatewayNetworkTest, MapsRepliesOfTheGateway) {
    struct Row {
        const char* name;
        const char* rule;
        qint64 limit;
        // With both errors empty the row expects success, and its rule then has to answer with the
        // data 1.
        std::optional<Kind> gatewayError;
        std::optional<PanelError> panelError;
    };
    // Three points decide most rows. The limit is inclusive: 10 bytes at limit 10 are read and
    // then refused as untrusted, while at limit 9 they are too large. An announced length of 5000
    // is refused at limit 4096 although the body is one byte, and a chunked reply, which announces
    // no length, still meets the limit. A status or refusal counts only in a reply that verifies,
    // so a bad signature at 429 is untrusted and not a rate limit.
    const std::vector<Row> rows = {
        {"redirect with a valid envelope", R"({"status":302,"redirect":true})", 4096, Kind::unavailable, {}},
        {"307", R"({"status":307})", 4096, Kind::unavailable, {}},
        {"endless body", R"({"endless":true})", 65536, Kind::responseTooLarge, {}},
        {"endless header fields", R"({"endless_headers":true})", 65536, Kind::unavailable, {}},
        {"chunked", R"({"chunked":true,"data":1})", 4096, {}, {}},
        {"chunked over the limit", R"({"chunked":true,"data":1})", 64, Kind::responseTooLarge, {}},
        {"an interim response first", R"({"interim":true,"data":1})", 4096, {}, {}},
        {"announced length over the limit", R"({"raw_body":"x","content_length":5000})", 4096, Kind::responseTooLarge, {}},
        {"body exactly the limit (read, then refused)", R"({"raw_body":"0123456789"})", 10, Kind::untrustedResponse, {}},
        {"body one over the limit", R"({"raw_body":"0123456789"})", 9, Kind::responseTooLarge, {}},
        {"lying length, short body", R"({"raw_body":"{}","content_length":100})", 4096, Kind::unavailable, {}},
        {"dropped", R"({"drop":true})", 4096, Kind::unavailable, {}},
        {"not JSON", R"({"raw_body":"<html></html>"})", 4096, Kind::untrustedResponse, {}},
        {"bad signature", R"({"bad_signature":true})", 4096, Kind::untrustedResponse, {}},
        {"sealed for another binding", R"({"wrong_binding":true})", 4096, Kind::untrustedResponse, {}},
        {"bad signature at 429", R"({"bad_signature":true,"status":429})", 4096, Kind::untrustedResponse, {}},
        {"ok without data", R"({"no_data":true})", 4096, {}, PanelError::invalidResponse()},
        {"ok at 500", R"({"status":500,"data":1})", 4096, {}, PanelError::invalidResponse()},
        {"ok at 201", R"({"status":201,"data":1})", 4096, {}, {}},
        {"refusal 502", R"({"status":502,"ok":false,"code":"GATEWAY_ERROR"})", 4096, {}, PanelError::serverStatus(502)},
        {"refusal 400 message", R"({"status":400,"ok":false,"code":"VALIDATION_ERROR","message":" Sold out "})", 4096,
         {}, PanelError::rejected("Sold out")},
        {"refusal with a numeric code", R"({"status":400,"ok":false,"code":5})", 4096, {}, PanelError::invalidResponse()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own server, and its rule names no path, so it applies to whatever the
        // call sends.
        GatewayTestServer server(QByteArray(R"({"rules":[)") + row.rule + "]}");
        // With a single origin there is no other gateway to move on to, so the error seen is the
        // one this reply caused.
        const auto outcome = call(gateway({server.origin()}), "user/info", "GET", json::object(), std::nullopt, row.limit);
        EXPECT_EQ(outcome.gatewayError, row.gatewayError);
        EXPECT_EQ(outcome.panelError, row.panelError);
        if (!row.gatewayError && !row.panelError) {
            // Compared as the number text 1, the form in which JsonValue holds it here.
            EXPECT_EQ(outcome.data, JsonValue::number("1"));
        }
    }
}

// The blocks show when a call may be repeated elsewhere. A read may go to the next origin after a
// timeout. A write is preceded by a harmless guest/comm/config request when there are several
// origins, and once the write itself has been sent, a timeout or a 502 ends the call, since the
// server may already have acted on it.
TEST_F(GatewayNetworkTest, FailsOverToTheNextOriginWhenAllowed) {
    const auto closed = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(tessiv::testing::freeLoopbackPort()));
    {
        SCOPED_TRACE("closed port: preflight and request at the next origin");
        GatewayTestServer second;
        // The dead origin never receives the POST. The next one is asked for guest/comm/config
        // first and gets the write only after that, hence two requests in this order.
        const auto outcome = call(gateway({closed, second.origin()}), "user/update", "POST", json{{"a", 1}}, "tok");
        ASSERT_TRUE(outcome.data.has_value());
        EXPECT_EQ(innerPaths(second.waitForEvents("request", 2)),
                  (std::vector<QString>{"guest/comm/config", "user/update"}));
    }
    {
        SCOPED_TRACE("a timed-out POST is not repeated");
        // Four seconds against the server's delay of 30 makes the call time out. The session stays
        // in place for the blocks below, and the timed-out read depends on it too.
        session = tessiv::testing::testSession(std::chrono::seconds(4));
        // Only the write is delayed; the preflight has another path and is answered at once, so
        // the timeout falls on a POST that has already been sent.
        GatewayTestServer first(R"({"rules":[{"path":"user/update","delay_ms":30000}]})");
        GatewayTestServer second;
        const auto outcome = call(gateway({first.origin(), second.origin()}), "user/update", "POST", json::object(), "tok");
        EXPECT_EQ(outcome.gatewayError, Kind::unavailable);
        EXPECT_EQ(innerPaths(first.waitForEvents("request", 2)), (std::vector<QString>{"guest/comm/config", "user/update"}));
        EXPECT_TRUE(second.events("connection").empty());
    }
    {
        SCOPED_TRACE("a timed-out read is repeated, without preflight");
        // Without a path the rule would delay a preflight as well. The single user/info at each
        // server shows that a read is sent straight away.
        GatewayTestServer first(R"({"rules":[{"delay_ms":30000}]})");
        GatewayTestServer second;
        const auto outcome = call(gateway({first.origin(), second.origin()}), "user/info");
        ASSERT_TRUE(outcome.data.has_value());
        EXPECT_EQ(innerPaths(first.waitForEvents("request", 1)), (std::vector<QString>{"user/info"}));
        EXPECT_EQ(innerPaths(second.waitForEvents("request", 1)), (std::vector<QString>{"user/info"}));
    }
    {
        SCOPED_TRACE("a sent POST refused with 502 is not repeated");
        // The preflight succeeds here, so the 502 answers the sign-in itself. It is a refusal the
        // gateway sealed, reported as the panel's status and not as an unreachable gateway.
        GatewayTestServer first(R"({"rules":[{"path":"passport/auth/login","status":502,"ok":false}]})");
        GatewayTestServer second;
        const auto outcome = call(gateway({first.origin(), second.origin()}), "passport/auth/login", "POST");
        EXPECT_EQ(outcome.panelError, PanelError::serverStatus(502));
        EXPECT_TRUE(second.events("connection").empty());
    }
    {
        SCOPED_TRACE("a 429 preflight ends the call");
        // The refusal hits the preflight, so user/update is never sent to either server. Being
        // rate limited is an answer for the user, not a reason to try the next origin.
        GatewayTestServer first(R"({"rules":[{"path":"guest/comm/config","status":429,"ok":false}]})");
        GatewayTestServer second;
        const auto outcome = call(gateway({first.origin(), second.origin()}), "user/update", "POST");
        ASSERT_TRUE(outcome.panelError.has_value());
        EXPECT_EQ(outcome.panelError->kind(), PanelError::Kind::rejected);
        EXPECT_EQ(innerPaths(first.waitForEvents("request", 1)), (std::vector<QString>{"guest/comm/config"}));
        EXPECT_TRUE(second.events("connection").empty());
    }
    {
        SCOPED_TRACE("one origin: no preflight");
        GatewayTestServer only;
        // A preflight only helps to choose between origins, so with one origin the write is the
        // first and only request.
        ASSERT_TRUE(call(gateway({only.origin()}), "user/update", "POST").data.has_value());
        EXPECT_EQ(innerPaths(only.waitForEvents("request", 1)), (std::vector<QString>{"user/update"}));
    }
}

namespace {

// Kept outside the test because qInstallMessageHandler() takes a plain function pointer, which
// cannot carry captured state.
QStringList capturedLog;

// Keeps the messages of the gateway-login category and drops the others for as long as it is
// installed.
void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (QByteArrayView(context.category) == "gateway-login") capturedLog.append(message);
}

}  // namespace

// Unlike a 502 that verifies, a sign-in reply with a bad signature does not end the call: the next
// origin is tried, with a preflight of its own.
TEST_F(GatewayNetworkTest, LogsAnUnverifiedSignInAndMovesOn) {
    GatewayTestServer first(R"({"rules":[{"path":"passport/auth/login","bad_signature":true}]})");
    GatewayTestServer second;
    capturedLog.clear();
    const auto previous = qInstallMessageHandler(captureLog);
    const auto outcome = call(gateway({first.origin(), second.origin()}), "passport/auth/login", "POST",
                              json{{"email", "a@example.com"}, {"password", "secret"}});
    // Put back before the first assertion, because a failing ASSERT returns from the test and
    // would leave the capturing handler installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(outcome.data.has_value());
    // The log line holds the gateway's position, counted from 1, and the HTTP status. Comparing
    // the whole list also proves that neither the email nor the password was logged in this
    // category.
    EXPECT_EQ(capturedLog, QStringList{"Login response verification failed at gateway 1 (HTTP 200)"});
    EXPECT_EQ(innerPaths(second.waitForEvents("request", 2)),
              (std::vector<QString>{"guest/comm/config", "passport/auth/login"}));
}

TEST_F(GatewayNetworkTest, CancelsAWaitingCall) {
    GatewayTestServer server(R"({"rules":[{"delay_ms":30000}]})");
    const auto gw = gateway({server.origin()});
    std::stop_source stop;
    // The timer fires on the event loop that call() runs, while the reply is still being held back
    // for 30 seconds, so the stop reaches a request already waiting.
    QTimer::singleShot(200, [&stop] { stop.request_stop(); });
    EXPECT_TRUE(call(gw, "user/info", "GET", json::object(), std::nullopt, 1024, stop.get_token()).cancelled);
    std::stop_source already;
    // The token is already stopped when this call starts; it has to end as cancelled too, without
    // a later signal to wake it.
    already.request_stop();
    EXPECT_TRUE(call(gw, "user/info", "GET", json::object(), std::nullopt, 1024, already.get_token()).cancelled);
}

TEST_F(GatewayNetworkTest, SendsABodyOfExactlyTheLimitAndRefusesOneMore) {
    // Base64 lengths are never 1 mod 4, so the timestamp's digit count is
    // varied through the clock to land on the limit exactly.
    // Sizes follow from the lengths alone: Base64 of n bytes has (4n + 2) / 3 characters.
    const auto base64Size = [](qsizetype bytes) { return (bytes * 4 + 2) / 3; };
    // Works out the body's size without encrypting anything. Sealing adds 16 bytes to the inner
    // JSON, Base64 lengthens the result, the envelope's JSON is added around it, and the whole is
    // encoded once more. For example, 3 bytes become 4 characters and 4 bytes become 6, so a
    // length of 5 never occurs and sizes move in jumps.
    const auto bodySize = [&](qint64 timestamp, size_t pad) {
        const json parameters = {{"_method", "POST"}, {"_path", "user/update"}, {"pad", std::string(pad, 'a')}};
        const auto inner = static_cast<qsizetype>(parameters.dump().size());
        const QByteArray ts = QByteArray::number(timestamp);
        const QString aad = "POST\n/newapi/" + QString(64, u'A') + "\n" + ts + "\n" + QString(22, u'A');
        const qsizetype envelopeJson =
            Base64URL::decode(TessivCrypto::assembleEnvelope(QByteArray(24, 'n'), aad, {})).size() + base64Size(inner + 16);
        return EncryptedGateway::canonicalEnvelope(ts, QByteArray(22, 'A'), QByteArray(base64Size(envelopeJson), 'A')).size();
    };
    std::optional<std::pair<qint64, size_t>> exact;
    // Tries 1, 10, 100 and so on up to 10,000,000,000, which are timestamps of 1 to 11 digits.
    // Each extra digit shifts the sizes the padding can reach.
    for (qint64 timestamp = 1; timestamp < 100'000'000'000 && !exact; timestamp *= 10) {
        // Two rounds of Base64 lengthen the padding by about 16/9, so these bounds give roughly
        // 1.78 and 2.31 million characters, on either side of 2 MiB. The size never shrinks as the
        // padding grows, so halving the range finds the smallest padding that reaches the limit.
        size_t low = 1'000'000, high = 1'300'000;
        while (low < high) {
            const size_t middle = (low + high) / 2;
            if (bodySize(timestamp, middle) < EncryptedGateway::kMaxBodySize) low = middle + 1; else high = middle;
        }
        // The search may stop at a size that jumped past the limit; only an exact hit is kept,
        // otherwise the next digit count is tried.
        if (bodySize(timestamp, low) == EncryptedGateway::kMaxBodySize) exact = std::make_pair(timestamp, low);
    }
    ASSERT_TRUE(exact.has_value());
    const auto [timestamp, pad] = *exact;

    // 2 MiB through a sanitizer build on a busy machine takes its time.
    session = tessiv::testing::testSession(std::chrono::minutes(2), std::chrono::minutes(2));
    GatewayTestServer server(R"({"rules":[{"data":1}]})");
    // The clock returns the timestamp the size was worked out for; one with another number of
    // digits would change the body's length.
    const auto gw = gateway({server.origin()}, [timestamp = timestamp] { return timestamp; });
    // Only the padding is passed, as the gateway adds _method and _path itself; bodySize() counted
    // all three.
    const auto sent = call(gw, "user/update", "POST", json{{"pad", std::string(pad, 'a')}});
    ASSERT_TRUE(sent.data.has_value()) << "gateway error " << static_cast<int>(sent.gatewayError.value_or(Kind{-1}))
                                       << (sent.panelError ? sent.panelError->what() : "");
    const auto requests = server.waitForEvents("request", 1);
    ASSERT_EQ(requests.size(), 1u);
    // The server's own count of the received bytes confirms the calculation, so the refusal below
    // rests on a formula checked against a real request.
    EXPECT_EQ(requests[0].find("body_size")->toInt64(), EncryptedGateway::kMaxBodySize);

    // The next size up the padding can reach is over the limit.
    size_t larger = pad + 1;
    while (bodySize(timestamp, larger) == EncryptedGateway::kMaxBodySize) ++larger;
    // A fresh server, so that its empty connection list can only speak for the refused call.
    GatewayTestServer untouched;
    const auto refused = call(gateway({untouched.origin()}, [timestamp = timestamp] { return timestamp; }), "user/update",
                              "POST", json{{"pad", std::string(larger, 'a')}});
    EXPECT_EQ(refused.gatewayError, Kind::invalidRequest);
    EXPECT_TRUE(untouched.events("connection").empty());
}
