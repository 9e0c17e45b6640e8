/*
 * Runs EncryptedGateway::fetchProfile against a scripted test server and checks how the ticket
 * call and the profile call after it can end. A test writes one rule for either path, starts a
 * server with the joined script and calls fetch, which runs the coroutine to its end. fetchInto
 * stores the profile or the caught error in a Fetched, and the callback given to the gateway adds
 * what it saw between the two calls. The tests then compare those fields, and the first one also
 * reads the requests the server logged.
 */
#include "GatewayTestServer.h"

#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/PanelError.h"
#include "service/PanelProxyProfileError.h"
#include "support/TestEnvironment.h"

#include "QtPrinters.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace tessiv;
using tessiv::testing::GatewayTestServer;
using ProfileKind = PanelProxyProfileError::Kind;

namespace {

QByteArray quoted(const std::string& text) {
    return QByteArray::fromStdString(JsonValue::quoted(text));
}

// A rule is spliced in behind the path's comma as bare members without braces. It must not be
// empty, because the comma would then stand right before the closing brace and the script would
// not be JSON.
QByteArray script(const QByteArray& ticketRule, const QByteArray& profileRule) {
    return R"({"rules":[{"path":"user/getSubscribe",)" + ticketRule + R"(},{"path":"client/app/getConfig",)" +
           profileRule + "}]}";
}

// The await in fetchInto either returns or throws, so at most one of the four optionals is set.
struct Fetched {
    std::optional<QByteArray> profile;
    std::optional<ProfileKind> profileError;
    std::optional<PanelError> panelError;
    std::optional<EncryptedGatewayError::Kind> gatewayError;
    int ticketCallbacks = 0;
    // Requests the server had logged when the callback ran. 1 means the ticket call was out and
    // the profile call was not.
    size_t requestsAtCallback = 0;
    bool callbackOnGuiThread = false;
};

// Every ending as a value, so that nothing is thrown across the event loop.
QCoro::Task<bool> fetchInto(const EncryptedGateway& gateway, QByteArray token, std::function<void()> onTicketReady,
                            Fetched& fetched) {
    // The token and the callback are parameters by value and so live in the coroutine frame. The
    // gateway and the result are references, which fetch keeps valid as locals until its run call
    // returns.
    try {
        fetched.profile = co_await gateway.fetchProfile(QString::fromLatin1(token), onTicketReady);
    } catch (const PanelProxyProfileError& error) {
        fetched.profileError = error.kind();
    } catch (const PanelError& error) {
        fetched.panelError = error;
    } catch (const EncryptedGatewayError& error) {
        fetched.gatewayError = error.kind();
    }
    // True after a caught error as well, so the outcome has to be read from the Fetched.
    co_return true;
}

Fetched fetch(GatewayTestServer& server, const QByteArray& token = "session-token") {
    auto session = tessiv::testing::testSession();
    EncryptedGateway::Environment environment;
    environment.transport = session->transport();
    environment.userAgent = QStringLiteral("tessiv (Linux 6.1.0)");
    const auto gateway = *EncryptedGateway::make({server.origin()}, tessiv::testing::testCrypto(), environment);
    Fetched fetched;
    const auto onTicketReady = [&] {
        ++fetched.ticketCallbacks;
        // The log line comes through the child's output and can lag behind the reply, hence the
        // wait. It asks for at least one event but returns all that arrived, so a profile call
        // sent too early could show up as 2.
        fetched.requestsAtCallback = server.waitForEvents("request", 1).size();
        fetched.callbackOnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    tessiv::testing::run(fetchInto(gateway, token, onTicketReady, fetched));
    return fetched;
}

}  // namespace

TEST(GatewayProfile, FetchesTicketThenProfile) {
    // The blanks before the text and the newline after it are there to show that the profile comes
    // back untrimmed.
    GatewayTestServer server(script(R"("data":{"token":"ticket-123","other":1})", R"("data":"  proxies: []\n")"));
    const auto fetched = fetch(server);
    EXPECT_EQ(fetched.profile, QByteArray("  proxies: []\n"));
    EXPECT_EQ(fetched.ticketCallbacks, 1);
    EXPECT_EQ(fetched.requestsAtCallback, 1u);  // between the two calls
    EXPECT_TRUE(fetched.callbackOnGuiThread);

    const auto requests = server.waitForEvents("request", 2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("inner")->find("auth_data")->stringView(), "session-token");
    const JsonValue& profileCall = *requests[1].find("inner");
    // The session token goes out with the ticket call alone; the profile call is identified by the
    // ticket.
    EXPECT_EQ(profileCall.find("auth_data"), nullptr);
    EXPECT_EQ(profileCall.find("token")->stringView(), "ticket-123");
    EXPECT_EQ(profileCall.find("_method")->stringView(), "GET");
}

TEST(GatewayProfile, HandlesEveryEdge) {
    const std::string twoMiB(EncryptedGateway::kMaxBodySize, 'y');
    struct Row {
        const char* name;
        QByteArray ticketRule;
        QByteArray profileRule;
        std::optional<QByteArray> profile;
        std::optional<ProfileKind> profileError;
        std::optional<PanelError> panelError;
        // 0 where the ticket call already fails, 1 once a usable ticket was read, even if the
        // profile call fails afterwards.
        int callbacks;
    };
    const QByteArray okTicket = R"("data":{"token":"t"})";
    // The rows up to the expired session vary the ticket reply, the later ones the profile reply.
    // A ticket of 512 bytes passes and one of 513 does not. A 403 on the profile call counts
    // against the ticket, while a 500 stays a panel error with its status.
    const std::vector<Row> rows = {
        {"no token", R"("data":{})", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"token null", R"("data":{"token":null})", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"token empty", R"("data":{"token":""})", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"token with a space", R"("data":{"token":"a b"})", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"token of 513 bytes", R"("data":{"token":")" + QByteArray(513, 't') + "\"}", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"token of 512 bytes", R"("data":{"token":")" + QByteArray(512, 't') + "\"}", R"("data":"a: 1")", "a: 1", {}, {}, 1},
        {"token a number", R"("data":{"token":5})", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"ticket data not an object", R"("data":"t")", "", {}, ProfileKind::invalidTicket, {}, 0},
        {"ticket reply too large", R"("data":{"token":"t","pad":")" + QByteArray(140'000, 'p') + "\"}", "", {},
         ProfileKind::responseTooLarge, {}, 0},
        {"session expired", R"("status":401,"ok":false)", "", {}, {}, PanelError::signInRequired(), 0},
        {"profile refused with 403", okTicket, R"("status":403,"ok":false)", {}, ProfileKind::invalidTicket, {}, 1},
        {"profile refused with 500", okTicket, R"("status":500,"ok":false,"code":"X")", {}, {}, PanelError::serverStatus(500), 1},
        {"profile as config object", okTicket, R"("data":{"config":"b: 2\n"})", "b: 2\n", {}, {}, 1},
        {"object without config", okTicket, R"("data":{"yaml":"b: 2"})", {}, ProfileKind::invalidProfile, {}, 1},
        {"profile a number", okTicket, R"("data":5)", {}, ProfileKind::invalidProfile, {}, 1},
        {"blank profile", okTicket, R"("data":" \n\t\r\n ")", {}, ProfileKind::inactiveSubscription, {}, 1},
        {"HTML page", okTicket, R"("data":"  <!DOCTYPE html><html></html>")", {}, ProfileKind::invalidProfile, {}, 1},
        {"NUL byte", okTicket, R"("data":"a: 1\u0000")", {}, ProfileKind::invalidProfile, {}, 1},
        {"exactly 2 MiB", okTicket, "\"data\":" + quoted(twoMiB), QByteArray::fromStdString(twoMiB), {}, {}, 1},
        {"one byte more", okTicket, "\"data\":" + quoted(twoMiB + "y"), {}, ProfileKind::responseTooLarge, {}, 1},
        {"endless profile reply", okTicket, R"("endless":true)", {}, ProfileKind::responseTooLarge, {}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty profile rule is replaced by a valid profile. That keeps the script valid JSON,
        // and a profile call made in spite of a bad ticket would succeed and be noticed.
        GatewayTestServer server(script(row.ticketRule, row.profileRule.isEmpty() ? R"("data":"x: 1")" : row.profileRule));
        const auto fetched = fetch(server);
        // Each row expects exactly one of the three outcomes, so a run that ends in a gateway
        // error leaves them all empty and fails here too.
        EXPECT_EQ(fetched.profile, row.profile);
        EXPECT_EQ(fetched.profileError, row.profileError);
        EXPECT_EQ(fetched.panelError, row.panelError);
        EXPECT_EQ(fetched.ticketCallbacks, row.callbacks);
    }
}
