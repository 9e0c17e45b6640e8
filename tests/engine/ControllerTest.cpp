// The controller transport against a scripted Unix-socket server: request
// bytes, reply decoding at chosen split points, time-outs and cancellation.
#include "EngineTestSupport.h"
#include "ScriptedUnixServer.h"

#include "engine/MihomoController.h"
#include "engine/UnixHTTPRequest.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <semaphore>
#include <stop_token>
#include <thread>

using namespace std::chrono_literals;
using tessiv::MihomoController;
using tessiv::MihomoEngineError;
using tessiv::UnixHTTPRequest;
using tessiv::testing::CallResult;
using tessiv::testing::ScriptedUnixServer;

namespace {

// The one error expected for whatever keeps a usable reply from arriving: no socket, a time-out, a
// broken head or a body cut short.
const auto kUnavailable = CallResult::ofError(MihomoEngineError::Kind::controllerUnavailable);

// Gives each test a folder of its own for the socket. Controllers are made on demand and hold just
// a path and a secret, so a fresh one for each call is enough.
class ControllerTest : public ::testing::Test {
protected:
    QString socketPath() const { return m_directory.path() + QStringLiteral("/api.sock"); }
    MihomoController controller() const { return {socketPath(), QStringLiteral("s3cret")}; }

    QTemporaryDir m_directory;
};

TEST_F(ControllerTest, RequestBytesCarryTypeAndLengthOnEveryRequest) {
    // Nothing listens at this path; requestData() only builds bytes and needs no connection.
    const MihomoController endpoint{QStringLiteral("/tmp/x/api.sock"), QStringLiteral("abc+/=")};
    EXPECT_EQ(endpoint.requestData(QStringLiteral("GET"), QStringLiteral("/configs")),
              QByteArray("GET /configs HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n"
                         "Authorization: Bearer abc+/=\r\nContent-Type: application/json\r\n"
                         "Content-Length: 0\r\n\r\n"));
    // The length counts UTF-8 bytes, not characters: 9 for the text before the name, 3 for each of
    // the two Chinese characters and 2 for the closing quote and brace make 17. A count of
    // characters would give 13 and cut the body short.
    EXPECT_EQ(endpoint.requestData(QStringLiteral("PUT"), QStringLiteral("/proxies/GLOBAL"), "{\"name\":\"香港\"}"),
              QByteArray("PUT /proxies/GLOBAL HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n"
                         "Authorization: Bearer abc+/=\r\nContent-Type: application/json\r\n"
                         "Content-Length: 17\r\n\r\n{\"name\":\"香港\"}"));
}

TEST_F(ControllerTest, SendsTheRequestInOnePieceOverTheSocket) {
    ScriptedUnixServer server(socketPath());
    // A 204 ends the exchange at the head, so the result is an empty value.
    server.setScript({{{"HTTP/1.0 204 No Content\r\n\r\n"}}});
    const auto result = tessiv::testing::capture(
        controller().request(QStringLiteral("DELETE"), QStringLiteral("/connections"), {}, 2s));
    EXPECT_EQ(result, CallResult::ofValue({}));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front(), controller().requestData(QStringLiteral("DELETE"), QStringLiteral("/connections")));
}

// With closeAtEnd false the server keeps the connection open, so the client has to reach its
// result from the bytes alone. With true, the close itself may be what decides.
struct DecodeRow {
    const char* name;
    QList<ScriptedUnixServer::Piece> pieces;
    bool closeAtEnd;
    CallResult expected;
};

QByteArray repeated(char c, qsizetype n) { return QByteArray(n, c); }

// The rows follow one course: find the blank line, read the status, then look for the end of the
// body. A status outside 200 to 299 ends as a status error, and 204 and 205 end with no body
// whatever length they announce. Otherwise the first Content-Length decides, and without a usable
// one the body runs until the peer closes.
std::vector<DecodeRow> decodeRows() {
    using tessiv::testing::splitAt;
    const QByteArray ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\nhello";
    // The size limit covers head and body together. The head "HTTP/1.0 200 OK" with its two line
    // ends takes 15 + 4 = 19 bytes, so a body of 2097152 - 19 = 2097133 bytes just fits. Of the
    // lengths 3 and 10 the first wins and gives "abc"; an "x" before a 2 counts as no length at
    // all, so all of "abcd" is taken at the close. A status of 30 digits overflows and is treated
    // like one that is no number.
    std::vector<DecodeRow> rows = {
        {"length 5, body of 8, left open", {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloXYZ"}}, false,
         CallResult::ofValue("hello")},
        {"length in mixed case with spaces and tabs", {{"HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: \t 12 \t\r\n\r\n0123456789abEXTRA"}},
         false, CallResult::ofValue("0123456789ab")},
        {"split inside the boundary", splitAt(ok, {ok.indexOf("\r\n\r\n") + 1, ok.indexOf("\r\n\r\n") + 3}, 5), false,
         CallResult::ofValue("hello")},
        {"split into single bytes", splitAt(ok, [&] {
             QList<qsizetype> all;
             // A cut before every byte but the first yields pieces of one byte each, so each
             // possible state of a half-read head and body occurs once.
             for (qsizetype i = 1; i < ok.size(); ++i) all << i;
             return all;
         }()),
         false, CallResult::ofValue("hello")},
        {"204 at once", {{"HTTP/1.0 204 No Content\r\n\r\n"}}, false, CallResult::ofValue({})},
        {"205 at once", {{"HTTP/1.0 205 Reset Content\r\nContent-Length: 9\r\n\r\n"}}, false, CallResult::ofValue({})},
        {"404 before its body", {{"HTTP/1.0 404 Not Found\r\nContent-Length: 100\r\n\r\n"}}, false,
         CallResult::ofStatus(404)},
        {"199 is a status error", {{"HTTP/1.0 199 Early\r\n\r\n"}}, true, CallResult::ofStatus(199)},
        {"300 is a status error", {{"HTTP/1.0 300 Choices\r\n\r\n"}}, true, CallResult::ofStatus(300)},
        {"signed code", {{"HTTP/1.0 +200 OK\r\nContent-Length: 2\r\n\r\nok"}}, false, CallResult::ofValue("ok")},
        {"spaces between pieces", {{"HTTP/1.0   200    OK\r\nContent-Length: 2\r\n\r\nok"}}, false,
         CallResult::ofValue("ok")},
        {"protocol alone", {{"HTTP/1.0\r\n\r\n"}}, false, kUnavailable},
        {"code not a number", {{"HTTP/1.0 abc\r\n\r\n"}}, false, kUnavailable},
        {"code of 30 digits", {{"HTTP/1.0 200000000000000000000000000000 OK\r\n\r\n"}}, false, kUnavailable},
        {"no length: body at close", {{"HTTP/1.0 200 OK\r\n\r\nab"}, {"cd", 20}}, true, CallResult::ofValue("abcd")},
        {"length -5: body at close", {{"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc"}}, true,
         CallResult::ofValue("abc")},
        {"length 12abc: body at close", {{"HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nabc"}}, true,
         CallResult::ofValue("abc")},
        {"first of two lengths counts", {{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 10\r\n\r\nabcdefghij"}},
         false, CallResult::ofValue("abc")},
        {"invalid first length hides a valid second", {{"HTTP/1.0 200 OK\r\nContent-Length: x\r\nContent-Length: 2\r\n\r\nabcd"}},
         true, CallResult::ofValue("abcd")},
        {"announced 100, closed after 50", {{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + repeated('x', 50)}}, true,
         kUnavailable},
        {"closed without a boundary", {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n"}}, true, kUnavailable},
        {"closed before any byte", {}, true, kUnavailable},
        {"head not UTF-8, closed", {{"HTTP/1.0 200 \xff\xfe\r\nContent-Length: 2\r\n\r\nok"}}, true, kUnavailable},
        {"3 MiB body", {{"HTTP/1.0 200 OK\r\nContent-Length: 3145728\r\n\r\n" + repeated('y', 3 * 1024 * 1024)}}, true,
         kUnavailable},
        {"exactly 2 MiB in all is accepted",
         {{"HTTP/1.0 200 OK\r\n\r\n" + repeated('z', 2 * 1024 * 1024 - 19)}}, true,
         CallResult::ofValue(repeated('z', 2 * 1024 * 1024 - 19))},
    };
    return rows;
}

TEST_F(ControllerTest, DecodesRepliesAsTheyArrive) {
    // Taken before any server exists. The servers of the loop are gone again at the end, so a
    // higher count there would mean a socket left open.
    const int descriptorsBefore = tessiv::testing::openDescriptorCount();
    for (const DecodeRow& row : decodeRows()) {
        SCOPED_TRACE(row.name);
        ScriptedUnixServer server(socketPath());
        // The script is in place before the request starts, because the server answers from it.
        server.setScript({row.pieces, row.closeAtEnd});
        // Every row ends by the server's own doing; the generous limit only
        // keeps a loaded sanitizer build from timing out on the 2 MiB rows.
        const auto result =
            tessiv::testing::capture(controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 60s));
        EXPECT_EQ(result, row.expected);
        // A failed or odd reply must not lead to a second attempt.
        EXPECT_EQ(server.connections(), 1);
    }
    // Lets closing work that is still queued in the event loop run before the descriptors are
    // counted.
    tessiv::testing::settleEventLoop();
    EXPECT_EQ(tessiv::testing::openDescriptorCount(), descriptorsBefore);
}

// The decoder gets all bytes so far and whether the peer has closed. It gives no value while more
// bytes could still change the outcome, and a success or an error once it is settled.
TEST_F(ControllerTest, ReplyDecodingAsAPureFunction) {
    struct Row {
        const char* name;
        QByteArray response;
        bool closed;
        bool decided;
    };
    // In the fourth row the byte c3 starts a two-byte character that never comes. The open
    // connection makes the decoder wait; the table above shows that such a head fails once the
    // peer closes. A readable but wrong status line fails without waiting.
    const std::vector<Row> rows = {
        {"open, head incomplete", "HTTP/1.0 200 OK\r\n", false, false},
        {"open, body shorter than length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nab", false, false},
        {"open, no length", "HTTP/1.0 200 OK\r\n\r\nab", false, false},
        {"open, head not UTF-8 waits", "HTTP/1.0 200 \xc3\r\n\r\n", false, false},
        {"open, status line bad fails at once", "HTTP/1.0 x\r\n\r\n", false, true},
        {"closed, no length", "HTTP/1.0 200 OK\r\n\r\nab", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UnixHTTPRequest::decodeResponse(row.response, row.closed).has_value(), row.decided);
    }
}

TEST_F(ControllerTest, SilentPeerTimesOut) {
    ScriptedUnixServer server(socketPath());
    // Counted with the server already listening, so its own socket is part of both counts.
    const int descriptorsBefore = tessiv::testing::openDescriptorCount();
    ScriptedUnixServer::Script silent;
    // The server takes the request and stays silent, which leaves the time-out as the only way to
    // end.
    silent.answer = false;
    server.setScript(silent);
    EXPECT_EQ(tessiv::testing::capture(controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 200ms)),
              kUnavailable);
    // A head without its boundary that never completes ends the same way.
    server.setScript({{{"HTTP/1.0 200 \xff\r\n"}}, false});
    EXPECT_EQ(tessiv::testing::capture(controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 200ms)),
              kUnavailable);
    // The server's ends of both connections live in this process too and would raise the count if
    // they stayed open.
    server.closeClients();
    tessiv::testing::settleEventLoop();
    EXPECT_EQ(tessiv::testing::openDescriptorCount(), descriptorsBefore);
}

TEST_F(ControllerTest, MissingSocketFailsAtOnce) {
    const int descriptorsBefore = tessiv::testing::openDescriptorCount();
    // The limit is an hour so that a failure reported by the timer could not pass for an immediate
    // one.
    UnixHTTPRequest request(socketPath(), "GET / HTTP/1.0\r\n\r\n", std::chrono::hours(1));
    request.start();
    // Decided inside start(): nothing waits for the hour-long time-out.
    ASSERT_TRUE(request.isFinished());
    // The failure is kept inside the request and surfaces when the result is fetched; start()
    // itself does not throw.
    EXPECT_THROW(request.result(), MihomoEngineError);
    EXPECT_EQ(tessiv::testing::openDescriptorCount(), descriptorsBefore);

    // The same through the controller: the awaiting caller also gets its error without the hour's
    // wait.
    EXPECT_EQ(tessiv::testing::capture(controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 1h)),
              kUnavailable);
}

TEST_F(ControllerTest, PathTooLongForAnAddressIsUnavailable) {
    // The path has 5 + 200 = 205 bytes, while a Unix socket address on Linux has room for 108. It
    // has to be refused, since a shortened path would name a different socket.
    const MihomoController far{QStringLiteral("/tmp/") + QString(200, QLatin1Char('a')), QStringLiteral("s")};
    EXPECT_EQ(tessiv::testing::capture(far.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 1h)),
              kUnavailable);
}

TEST_F(ControllerTest, CancelledBeforeStartOpensNoConnection) {
    ScriptedUnixServer server(socketPath());
    std::stop_source source;
    // The token handed over below is already stopped when the request begins.
    source.request_stop();
    EXPECT_EQ(tessiv::testing::capture(
                  controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 2s, source.get_token())),
              CallResult::ofCancelled());
    // A connection attempt would reach the server only through the event loop, so it gets its
    // chance to run before the count is read.
    tessiv::testing::settleEventLoop();
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ControllerTest, CancelledWhileWaitingEndsWithCancellation) {
    ScriptedUnixServer server(socketPath());
    const int descriptorsBefore = tessiv::testing::openDescriptorCount();
    ScriptedUnixServer::Script silent;
    silent.answer = false;
    server.setScript(silent);
    std::stop_source source;
    // Stopped once the request waits at the server (or when a test that
    // would hang has waited long enough).
    QObject::connect(&server, &ScriptedUnixServer::requestArrived, [&source] { source.request_stop(); });
    QTimer::singleShot(60'000, [&source] { source.request_stop(); });
    EXPECT_EQ(tessiv::testing::capture(
                  controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 1h, source.get_token())),
              CallResult::ofCancelled());
    // Shows that the request had been sent, so the cancellation came during the wait and not
    // before the start.
    EXPECT_EQ(server.requests().size(), 1);
    server.closeClients();
    tessiv::testing::settleEventLoop();
    EXPECT_EQ(tessiv::testing::openDescriptorCount(), descriptorsBefore);
}

TEST_F(ControllerTest, CancelledFromAnotherThread) {
    ScriptedUnixServer server(socketPath());
    ScriptedUnixServer::Script silent;
    silent.answer = false;
    server.setScript(silent);
    std::stop_source source;
    // The other thread stops the request once it waits at the server.
    std::binary_semaphore arrived(0);
    QObject::connect(&server, &ScriptedUnixServer::requestArrived, [&arrived] { arrived.release(); });
    // Declared after the source and the semaphore it refers to. Its destructor joins the thread
    // first, so both are still alive whenever the thread uses them.
    std::jthread stopper([&source, &arrived] {
        // The bound only ends a test that would hang.
        arrived.try_acquire_for(60s);
        // A stop may be requested from any thread; the request then has to finish for its waiting
        // caller as it would after a stop from its own thread.
        source.request_stop();
    });
    EXPECT_EQ(tessiv::testing::capture(
                  controller().request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 1h, source.get_token())),
              CallResult::ofCancelled());
    EXPECT_EQ(server.requests().size(), 1);
}

}  // namespace
