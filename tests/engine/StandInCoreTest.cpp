// The stand-in core program: its controller endpoints through the engine's
// controller transport, its mixed HTTP/SOCKS5 port, the documents it refuses
// and its exit on SIGTERM. Every test runs the real program.
#include "EngineTestSupport.h"
#include "LoopbackHttpServer.h"
#include "MixedPortClient.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include "engine/MihomoController.h"
#include "engine/UnixSocketConnection.h"
#include "servicekeys/LoopbackHttpsServer.h"
#include "support/TransferWatch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <array>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;
using tessiv::MihomoEngineError;
using tessiv::testing::CallResult;
using tessiv::testing::connectRequest;
using tessiv::testing::kEstablished;
using tessiv::testing::kSocksAnswerSize;
using tessiv::testing::LoopbackHttpServer;
using tessiv::testing::openTunnel;
using tessiv::testing::readToEnd;
using tessiv::testing::sendEverything;
using tessiv::testing::socksRequest;
using tessiv::testing::StandInCore;

namespace {

const QString kSecret = QStringLiteral("test-secret");
using tessiv::testing::kPatientMs;
constexpr std::chrono::milliseconds kPatient{kPatientMs};

// Fails the test when the call gave no value, but goes on: text that is not JSON becomes
// nlohmann's discarded value instead of an exception.
json parse(const CallResult& result) {
    EXPECT_EQ(result.kind, CallResult::Kind::value) << tessiv::testing::describe(result);
    return json::parse(result.value.toStdString(), nullptr, false);
}

// Reads from a socket until `done` says so or the deadline passes, serving
// the event loop (the servers of the test run on it too).
QByteArray readUntil(QTcpSocket& socket, const std::function<bool(const QByteArray&)>& done, int ms = kPatientMs) {
    // `done` sees the empty buffer first, so it must be false for that if anything is to be read.
    // One that is always false reads until the peer closes. At the deadline the bytes so far come
    // back, and the caller has to judge them.
    QByteArray bytes;
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !done(bytes)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        bytes += socket.readAll();
        // A closed socket can still hold buffered bytes, so it is read once more before the loop
        // ends.
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            bytes += socket.readAll();
            break;
        }
    }
    return bytes;
}

bool waitConnected(QTcpSocket& socket, int port) {
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    const QDeadlineTimer deadline(kPatientMs);
    while (!deadline.hasExpired() && socket.state() != QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A refused connection falls back to UnconnectedState, which connectToHost had left, so it
        // ends the wait at once rather than at the deadline.
        if (socket.state() == QAbstractSocket::UnconnectedState) return false;
    }
    return socket.state() == QAbstractSocket::ConnectedState;
}

// Counts on the blank line being there: indexOf gives -1 without it and the cut would fall at byte
// 3. bodyComplete therefore looks for it before it measures the body.
QByteArray bodyOf(const QByteArray& reply) { return reply.mid(reply.indexOf("\r\n\r\n") + 4); }
bool bodyComplete(const QByteArray& reply, qsizetype size) {
    return reply.contains("\r\n\r\n") && bodyOf(reply).size() >= size;
}

int threadsOf(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Gives each test a core of its own with four nodes: A, B and "C 1/x" share one listening port,
// Closed has a port the fixture leaves without a listener. Tests speak to the controller through
// call and delay, to the mixed port through sockets they open on m_mixedPort, and several use
// m_web as the HTTP origin behind either. Members go in reverse order, so m_web stops before the
// core and the node server after it.
class StandInCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_nodeServer.listen(QHostAddress::LocalHost, 0);
        m_mixedPort = tessiv::testing::freeLoopbackPort();
        m_closedPort = tessiv::testing::freeLoopbackPort();
        const QByteArray document = tessiv::testing::standInDocument(
            m_mixedPort, kSecret,
            {{QStringLiteral("A"), m_nodeServer.serverPort()},
             {QStringLiteral("B"), m_nodeServer.serverPort()},
             {QStringLiteral("C 1/x"), m_nodeServer.serverPort()},
             {QStringLiteral("Closed"), m_closedPort}});
        // A failed start is fatal here, and googletest then skips the test's body, so tests may
        // take a running core for granted.
        ASSERT_TRUE(m_core.start(document));
    }

    CallResult call(const QString& method, const QString& target, const QByteArray& body = {},
                    const QString& secret = kSecret) {
        return tessiv::testing::capture(m_core.controller(secret).request(method, target, body, kPatient));
    }

    // `encodedName` must arrive percent-encoded, while `url` is encoded here. The one arg call
    // with three values matters: chained calls would search the text already filled in and take
    // the %2 of "%2F" in "C%201%2Fx" for a place marker.
    CallResult delay(const QString& encodedName, const QString& url, int timeoutMs = 5500) {
        return call(QStringLiteral("GET"), QStringLiteral("/proxies/%1/delay?timeout=%2&expected=200-299&url=%3")
                                               .arg(encodedName, QString::number(timeoutMs),
                                                    QString::fromLatin1(url.toUtf8().toPercentEncoding())));
    }

    QTcpServer m_nodeServer;
    int m_mixedPort = 0;
    int m_closedPort = 0;
    StandInCore m_core;
    LoopbackHttpServer m_web;
};

TEST_F(StandInCoreTest, ConfigsShowModeAndMixedPort) {
    const json configs = parse(call(QStringLiteral("GET"), QStringLiteral("/configs")));
    EXPECT_EQ(configs["mode"], "rule");
    EXPECT_EQ(configs["mixed-port"], m_mixedPort);

    // A good PATCH answers with an empty body, so the new mode has to be read back with a second
    // GET.
    EXPECT_EQ(call(QStringLiteral("PATCH"), QStringLiteral("/configs"), R"({"mode":"global"})"), CallResult::ofValue({}));
    EXPECT_EQ(parse(call(QStringLiteral("GET"), QStringLiteral("/configs")))["mode"], "global");
    EXPECT_EQ(call(QStringLiteral("PATCH"), QStringLiteral("/configs"), R"({"mode":"sideways"})"),
              CallResult::ofStatus(400));
}

TEST_F(StandInCoreTest, RequiresTheExactBearer) {
    struct Row {
        QString secret;
        qint64 status;
    };
    // Besides a wrong and an empty secret, the rows hold "test-secre", one letter short, and the
    // same letters in capitals: a comparison by prefix or without regard to case would let these
    // through.
    for (const Row& row : {Row{QStringLiteral("wrong"), 401}, Row{QString(), 401}, Row{kSecret.chopped(1), 401},
                           Row{QStringLiteral("TEST-SECRET"), 401}}) {
        SCOPED_TRACE(row.secret.toStdString());
        EXPECT_EQ(call(QStringLiteral("GET"), QStringLiteral("/configs"), {}, row.secret), CallResult::ofStatus(row.status));
    }
}

TEST_F(StandInCoreTest, SelectsGlobalMembers) {
    json selection = parse(call(QStringLiteral("GET"), QStringLiteral("/proxies/GLOBAL")));
    // Members keep the document's order, and the first is selected until a PUT names another.
    EXPECT_EQ(selection["all"], json::array({"A", "B", "C 1/x", "Closed"}));
    EXPECT_EQ(selection["now"], "A");

    EXPECT_EQ(call(QStringLiteral("PUT"), QStringLiteral("/proxies/GLOBAL"), R"({"name":"B"})"), CallResult::ofValue({}));
    EXPECT_EQ(parse(call(QStringLiteral("GET"), QStringLiteral("/proxies/GLOBAL")))["now"], "B");

    struct Row {
        const char* body;
        qint64 status;
    };
    // A well-formed name that is no member gives 404, and "b" shows that case counts; a name that
    // is no string, a cut-off object and an array give 400.
    for (const Row& row : {Row{R"({"name":"Nowhere"})", 404}, Row{R"({"name":"b"})", 404}, Row{R"({"name":1})", 400},
                           Row{R"({"name":)", 400}, Row{"[]", 400}}) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(call(QStringLiteral("PUT"), QStringLiteral("/proxies/GLOBAL"), row.body), CallResult::ofStatus(row.status));
    }
    EXPECT_EQ(parse(call(QStringLiteral("GET"), QStringLiteral("/proxies/GLOBAL")))["now"], "B");
}

TEST_F(StandInCoreTest, UnknownPathsAndMethods) {
    EXPECT_EQ(call(QStringLiteral("GET"), QStringLiteral("/nothing")), CallResult::ofStatus(404));
    // The address in this request is well formed, so the 404 is about the node's name.
    EXPECT_EQ(call(QStringLiteral("GET"), QStringLiteral("/proxies/Nowhere/delay?timeout=100&url=http%3A%2F%2F127.0.0.1%3A1%2F")),
              CallResult::ofStatus(404));
    // A known path with a method it does not take is 405, not 404.
    EXPECT_EQ(call(QStringLiteral("POST"), QStringLiteral("/configs")), CallResult::ofStatus(405));
}

TEST_F(StandInCoreTest, DelayOfListeningNodeAndFailures) {
    const CallResult measured = delay(QStringLiteral("A"), m_web.url(QStringLiteral("/generate_204")));
    const json reply = parse(measured);
    ASSERT_TRUE(reply["delay"].is_number_integer());
    // A probe over loopback is very quick, yet the delay of a node that answered must not read 0.
    EXPECT_GE(reply["delay"].get<int>(), 1);

    // The name is split from the path before it is decoded.
    EXPECT_EQ(parse(delay(QStringLiteral("C%201%2Fx"), m_web.url(QStringLiteral("/generate_204"))))["delay"].is_number_integer(),
              true);

    // 503 covers a node whose port refuses and an origin whose status lies outside 200-299. Closed
    // fails with the same address that A has just reached, so the node's port makes the
    // difference.
    EXPECT_EQ(delay(QStringLiteral("Closed"), m_web.url(QStringLiteral("/generate_204"))), CallResult::ofStatus(503));
    EXPECT_EQ(delay(QStringLiteral("A"), m_web.url(QStringLiteral("/status/404"))), CallResult::ofStatus(503));
    // The origin now waits 2000 ms and the probe may take 300, so the time-out's own status, 504,
    // must come.
    m_web.setPauseMs(2000);
    EXPECT_EQ(delay(QStringLiteral("A"), m_web.url(QStringLiteral("/generate_204")), 300), CallResult::ofStatus(504));
    EXPECT_EQ(call(QStringLiteral("GET"), QStringLiteral("/proxies/A/delay?timeout=abc&url=x")), CallResult::ofStatus(400));
}

// The probe asks once and reads no more than the answer's heads, within the
// bound an answer's heads have, whatever the status and whatever follows:
// an endless body, flood or run of interim heads costs it neither the
// time-out nor memory.
TEST_F(StandInCoreTest, DelayProbeReadsOnlyTheAnswerHeadOnce) {
    using Then = tessiv::testing::ThreadedLoopbackServer::Then;
    const QByteArray body = LoopbackHttpServer::pattern(16 * 1024);
    // `reply` goes out for each request and `then` is what follows it: in the rows, {false, bytes}
    // keeps sending those bytes and {true, {}} closes the connection.
    struct Row {
        const char* name;
        QByteArray reply;
        Then then;
        const char* expected;
        qint64 status;  // of the controller's answer
    };
    // Some rows differ in one thing: the same 204 passes for 200-299 and fails for 200, and a 404
    // passes where 404 is expected. An interim head does not decide the result: two of them before
    // a 204 pass, an endless run fails.
    const std::vector<Row> rows = {
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", {}, "200-299", 200},
        {"200 with an endless body", "HTTP/1.1 200 OK\r\n\r\n", {false, body}, "200-299", 200},
        {"401 with an endless body",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n",
         {false, body},
         "200-299",
         503},
        {"407 with an endless body",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
         {false, body},
         "200-299",
         503},
        {"endless header flood", "HTTP/1.1 200 OK\r\n", {false, "X-Flood: 0123456789abcdef\r\n"}, "200-299", 503},
        {"endless interim heads",
         "HTTP/1.1 100 Continue\r\n\r\n",
         {false, "HTTP/1.1 100 Continue\r\n\r\n"},
         "200-299",
         503},
        {"interim heads, then the final one",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n"
         "HTTP/1.1 204 No Content\r\n\r\n",
         {},
         "200-299",
         200},
        {"head cut off by a close", "HTTP/1.1 200 OK\r\nContent-Le", {true, {}}, "200-299", 503},
        {"close before any head", "\r\n", {true, {}}, "200-299", 503},
        {"malformed head", "HTTP/1.1 200 OK\r\nBad Field\r\n\r\n", {false, body}, "200-299", 503},
        {"redirect, not followed", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n\r\n", {false, body}, "200-299", 503},
        {"expected status mismatch", "HTTP/1.1 204 No Content\r\n\r\n", {}, "200", 503},
        {"expected status met", "HTTP/1.1 404 Not Found\r\n\r\n", {false, body}, "404", 200},
    };
    // Taken before the first probe and read after the last, so it covers the growth over all rows
    // together.
    const tessiv::testing::PeakMemoryGrowth memory(m_core.pid());
    ASSERT_TRUE(memory.measured());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The answering thread counts the requests; the test reads them once the probe answered.
        std::mutex lock;
        // `lock` and `requests` are declared before `origin`, so they outlive the thread that uses
        // them by reference.
        QByteArrayList requests;
        const QByteArray reply = row.reply;
        tessiv::testing::ThreadedLoopbackServer origin(
            [&lock, &requests, reply](QByteArray& received) {
                // An empty answer means the head is not complete yet. A finished head is cut from
                // the buffer, so a second request would be counted as one of its own.
                const qsizetype end = received.indexOf("\r\n\r\n");
                if (end < 0) return QByteArray();
                const std::lock_guard guard(lock);
                requests << received.left(end + 4);
                received.remove(0, end + 4);
                return reply;
            },
            {}, row.then);
        const QString url = QStringLiteral("http://127.0.0.1:%1/probe?x=1").arg(origin.port());
        // Far more time than any row needs: a 504 would be a probe that waited for more.
        const CallResult result =
            call(QStringLiteral("GET"), QStringLiteral("/proxies/A/delay?timeout=%1&expected=%2&url=%3")
                                            .arg(QString::number(kPatientMs / 3), QString::fromLatin1(row.expected),
                                                 QString::fromLatin1(url.toUtf8().toPercentEncoding())));
        // A 200 carries a body whose delay has to be a whole number of at least 1; for the other
        // rows the status is the whole result.
        if (row.status == 200) {
            const json measured = parse(result);
            EXPECT_TRUE(measured.is_object() && measured.value("delay", json()).is_number_integer() &&
                        measured["delay"].get<int>() >= 1)
                << result.value.toStdString();
        } else {
            EXPECT_EQ(result, CallResult::ofStatus(row.status));
        }
        // The origin is still running, so the list is read under its lock. The guard, declared
        // after `origin`, lets go before the origin is destroyed.
        const std::lock_guard guard(lock);
        EXPECT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.value(0), "GET /probe?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(origin.port()) +
                                         "\r\nConnection: close\r\n\r\n");
    }
    // What the origin sent after the heads stayed with it.
    EXPECT_LT(memory.bytes(), 64 * 1024 * 1024);
}

// An https test address is reached with the system's own authorities and
// name checks: an origin whose authority is not among them hears no request.
TEST_F(StandInCoreTest, DelayProbeOverHttpsTrustsOnlyTheSystemsAuthorities) {
    const auto& certificates = tessiv::testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.isValid());
    tessiv::testing::LoopbackHttpsServer origin(certificates);
    ASSERT_TRUE(origin.isListening());
    // The route would answer 204, inside the expected range, so the 503 below is not about the
    // status.
    origin.route(QStringLiteral("/probe"), {204});
    EXPECT_EQ(delay(QStringLiteral("A"), origin.url(QStringLiteral("/probe"))), CallResult::ofStatus(503));
    EXPECT_TRUE(origin.requests().isEmpty());
}

TEST_F(StandInCoreTest, MixedPortForwardsHttpConnectAndSocks) {
    const QByteArray expected = LoopbackHttpServer::pattern(300000);
    const QByteArray target = QStringLiteral("127.0.0.1:%1").arg(m_web.port()).toLatin1();
    // Opens a fresh connection to the mixed port for every way in. `handshakeReply` is the number
    // of bytes to await before the request may go, 0 for a plain proxy request. Failures come back
    // as short texts, which differ from the 300000 expected bytes and so name the failed step.
    const auto fetch = [&](const QByteArray& handshake, const QByteArray& afterHandshake,
                           qsizetype handshakeReply) -> QByteArray {
        QTcpSocket socket;
        if (!waitConnected(socket, m_mixedPort)) return "not connected";
        socket.write(handshake);
        if (handshakeReply > 0) {
            // The origin has nothing to answer until the request below is sent, so this read
            // cannot swallow part of the body.
            const QByteArray answer = readUntil(socket, [&](const QByteArray& b) { return b.size() >= handshakeReply; });
            if (answer.size() < handshakeReply) return "no handshake answer";
        }
        socket.write(afterHandshake);
        // A kept-alive connection stays open: the whole body is the end.
        return bodyOf(readUntil(socket, [&](const QByteArray& b) { return bodyComplete(b, expected.size()); }));
    };
    const QByteArray originRequest = "GET /bytes/300000 HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n";

    SCOPED_TRACE("absolute URI");
    EXPECT_EQ(fetch("GET http://" + target + "/bytes/300000 HTTP/1.1\r\nHost: " + target +
                        "\r\nProxy-Connection: keep-alive\r\n\r\n",
                    {}, 0),
              expected);
    SCOPED_TRACE("CONNECT");
    EXPECT_EQ(fetch("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n", originRequest,
                    kEstablished.size()),
              expected);
    SCOPED_TRACE("SOCKS5 with a host name");
    // The explicit length is needed because the literal holds a zero byte, at which a plain C
    // string would end. Greeting and connect request go out together, before the greeting is
    // answered.
    QByteArray socksName("\x05\x01\x00\x05\x01\x00\x03", 7);
    // A name travels with its length, 9 for "localhost", and the port follows high byte first:
    // 8080 would be 1f 90.
    socksName += char(9) + QByteArray("localhost") + char(m_web.port() >> 8) + char(m_web.port() & 0xff);
    EXPECT_EQ(fetch(socksName, originRequest, kSocksAnswerSize), expected);
    SCOPED_TRACE("SOCKS5 with an IPv4 address");
    QByteArray socksAddress("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    // Two appends, because a sum of two chars would be one int.
    socksAddress += char(m_web.port() >> 8);
    socksAddress += char(m_web.port() & 0xff);
    EXPECT_EQ(fetch(socksAddress, originRequest, kSocksAnswerSize), expected);
}

TEST_F(StandInCoreTest, BadClientsOfTheMixedPortAreClosedWithoutHarmingOthers) {
    // Held open through all the rows below to show that one unfinished client blocks nobody; the
    // last line expects it to be still connected.
    QTcpSocket halfOpen;
    ASSERT_TRUE(waitConnected(halfOpen, m_mixedPort));
    halfOpen.write("\x05");  // a SOCKS greeting that never finishes

    struct Row {
        const char* name;
        QByteArray bytes;
        QByteArray reply;  // the start of the answer before the close
    };
    // Binary rows with a zero byte give their length. The oversized head has no blank line, so its
    // 400 must come from the size alone, and the BIND row gets two answers: the greeting is
    // accepted, then the command refused.
    const std::vector<Row> rows = {
        {"garbage", QByteArray("\x16\x03\x01 garbage\r\n\r\n"), "HTTP/1.1 400"},
        {"SOCKS5 without the no-auth method", QByteArray("\x05\x01\x02", 3), QByteArray("\x05\xff", 2)},
        {"SOCKS5 BIND", QByteArray("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
         QByteArray("\x05\x00\x05\x07", 4)},
        {"SOCKS4", QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9), "HTTP/1.1 400"},
        {"HTTP with an unusable target", "GET ftp://127.0.0.1/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"CONNECT to a closed port", "CONNECT 127.0.0.1:" + QByteArray::number(m_closedPort) + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 502"},
        {"a control byte in a header", "GET http://127.0.0.1/ HTTP/1.1\r\nX: a\x01b\r\n\r\n", "HTTP/1.1 400"},
        {"oversized head", "GET http://127.0.0.1/ HTTP/1.1\r\nX: " + QByteArray(20000, 'x'), "HTTP/1.1 400"},
        // A body whose end an origin could read otherwise than the core.
        {"a length and chunks", "POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400"},
        {"two lengths", "POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         "HTTP/1.1 400"},
        {"a length that is no number", "POST http://127.0.0.1/ HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
         "HTTP/1.1 400"},
        {"chunks not last", "POST http://127.0.0.1/ HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         "HTTP/1.1 400"},
        {"a chunk size that is no number", "POST http://127.0.0.1/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTcpSocket socket;
        ASSERT_TRUE(waitConnected(socket, m_mixedPort));
        socket.write(row.bytes);
        // Reads until the core closes. A core that kept the connection would run this into the
        // deadline and fail the state check below.
        const QByteArray reply = readUntil(socket, [](const QByteArray&) { return false; });
        EXPECT_TRUE(reply.startsWith(row.reply)) << reply.left(40).toHex().toStdString();
        EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
    }
    // The controller and the port still serve.
    EXPECT_EQ(parse(call(QStringLiteral("GET"), QStringLiteral("/configs")))["mixed-port"], m_mixedPort);
    QTcpSocket good;
    ASSERT_TRUE(waitConnected(good, m_mixedPort));
    // No Connection header, so the reply may leave the socket open; the ten bytes of body mark the
    // end.
    good.write("GET " + m_web.url(QStringLiteral("/bytes/10")).toLatin1() + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bodyOf(readUntil(good, [](const QByteArray& b) { return bodyComplete(b, 10); })),
              LoopbackHttpServer::pattern(10));
    EXPECT_EQ(halfOpen.state(), QAbstractSocket::ConnectedState);
}

TEST_F(StandInCoreTest, DeleteConnectionsClosesOpenTunnels) {
    // The test neither sends from the sink nor closes it, so the tunnel's end has to be the work
    // of the DELETE.
    QTcpServer sink;
    sink.listen(QHostAddress::LocalHost, 0);
    QTcpSocket tunnel;
    ASSERT_TRUE(waitConnected(tunnel, m_mixedPort));
    tunnel.write("CONNECT 127.0.0.1:" + QByteArray::number(sink.serverPort()) + " HTTP/1.1\r\n\r\n");
    const QByteArray answer = readUntil(tunnel, [](const QByteArray& b) { return b.contains("\r\n\r\n"); });
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200"));
    EXPECT_EQ(call(QStringLiteral("DELETE"), QStringLiteral("/connections")), CallResult::ofValue({}));
    readUntil(tunnel, [](const QByteArray&) { return false; });
    EXPECT_EQ(tunnel.state(), QAbstractSocket::UnconnectedState);
}

TEST_F(StandInCoreTest, ControllerClosesBadRequestsAndKeepsServing) {
    tessiv::UnixSocketConnection oversized;
    ASSERT_TRUE(oversized.open(m_core.socketPath()));
    // The connection reports its end by signal, so the event loop has to run until the flag is
    // set.
    bool ended = false;
    QObject::connect(&oversized, &tessiv::UnixSocketConnection::ended, [&ended] { ended = true; });
    // Over 20000 bytes of head without a blank line: the core has to give up on the size, as no
    // end of the head ever comes.
    oversized.send("GET /configs HTTP/1.0\r\nX: " + QByteArray(20000, 'x'));
    oversized.startReceiving(4096);
    const QDeadlineTimer deadline(kPatientMs);
    while (!ended && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(ended);

    EXPECT_EQ(tessiv::testing::capture(m_core.controller(kSecret).request(QStringLiteral("GET"), QStringLiteral("bad"), {}, kPatient)),
              CallResult::ofStatus(400));
    EXPECT_EQ(parse(call(QStringLiteral("GET"), QStringLiteral("/configs")))["mixed-port"], m_mixedPort);
}

TEST_F(StandInCoreTest, TrafficCountsDownloadsOncePerSecond) {
    tessiv::UnixSocketConnection stream;
    ASSERT_TRUE(stream.open(m_core.socketPath()));
    QByteArray received;
    QObject::connect(&stream, &tessiv::UnixSocketConnection::received, [&received](const QByteArray& b) { received += b; });
    // Sent by hand over a raw connection, as this answer runs on and `call` waits for a finished
    // one.
    stream.send(m_core.controller(kSecret).requestData(QStringLiteral("GET"), QStringLiteral("/traffic")));
    stream.startReceiving(4096);

    QTcpSocket download;
    ASSERT_TRUE(waitConnected(download, m_mixedPort));
    download.write("GET " + m_web.url(QStringLiteral("/bytes/20000000")).toLatin1() + " HTTP/1.1\r\n\r\n");
    qint64 downloaded = 0;
    const QDeadlineTimer deadline(kPatientMs);
    // The loop must go on draining the download as well, or its buffers would fill and the counted
    // traffic would stall. Five line breaks include those of the head.
    while (!deadline.hasExpired() && received.count('\n') < 5) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        downloaded += download.readAll().size();
    }
    const qsizetype boundary = received.indexOf("\r\n\r\n");
    ASSERT_GT(boundary, 0);
    const QByteArray head = received.left(boundary);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n"));
    // With neither a length nor chunks, the answer lasts until the connection closes, and each
    // line after the head is a plain JSON object.
    EXPECT_FALSE(head.toLower().contains("content-length"));
    EXPECT_FALSE(head.toLower().contains("transfer-encoding"));
    qint64 down = 0;
    // What follows the last line break is empty or half a line, so the loop leaves it out; three
    // parts mean two whole lines.
    const QByteArrayList lines = received.mid(boundary + 4).split('\n');
    ASSERT_GE(lines.size(), 3);
    for (const QByteArray& line : lines.mid(0, lines.size() - 1)) {
        const json rate = json::parse(line.toStdString());
        ASSERT_TRUE(rate["up"].is_number_integer());
        down += rate["down"].get<qint64>();
    }
    // Only that something was counted is checked: the samples and the bytes read here need not
    // cover the same span.
    EXPECT_GT(downloaded, 0);
    EXPECT_GT(down, 0);
}

// Both directions full at once: the client sends megabytes before it reads
// any of the echo, so the core meets "would block" on each side and must go
// on at each writable edge; every byte still arrives, in order, and the
// client's end of input reaches the echo server and comes back as the close.
TEST_F(StandInCoreTest, TunnelCarriesMegabytesBothWaysWhileEachSideWaits) {
    tessiv::testing::ThreadedLoopbackServer echo(tessiv::testing::ThreadedLoopbackServer::echo);
    // A stalled relay fails the test instead of hanging it.
    const int fd = tessiv::testing::connectToMixedPort(m_mixedPort);
    ASSERT_GE(fd, 0);
    const QByteArray request = "CONNECT 127.0.0.1:" + QByteArray::number(echo.port()) + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
    // Read byte by byte up to the blank line, so nothing behind the answer is taken from the
    // stream.
    QByteArray answer;
    char c = 0;
    while (!answer.endsWith("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) answer += c;
    ASSERT_EQ(answer, kEstablished);

    const QByteArray payload = LoopbackHttpServer::pattern(12 << 20);
    bool sent = false;
    // Sending needs its own thread: it blocks once the buffers on the way are full, and they empty
    // only while the loop below reads the echo. The shutdown ends the client's sending side alone,
    // so the echo can still come back.
    std::thread writer([&] { sent = sendEverything(fd, payload) == payload.size() && ::shutdown(fd, SHUT_WR) == 0; });
    QByteArray back;
    back.reserve(payload.size());
    char buffer[65536];
    // Ends at 0, the close, as well as at -1, an error or a time-out; the size check below tells a
    // short echo from a whole one.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) back.append(buffer, n);
    // `sent` is written by the other thread and may be read only after the join.
    writer.join();
    ::close(fd);
    EXPECT_TRUE(sent);
    EXPECT_EQ(back.size(), payload.size());
    // Compared as a plain condition, so a failure does not print both copies of 12 MiB.
    EXPECT_TRUE(back == payload);
}

// An address target is connected to as it is; only a name goes to the
// resolver, whose worker thread the core starts on its first lookup.
TEST_F(StandInCoreTest, TunnelsReachAddressesWithoutALookupAndNamesThroughOne) {
    tessiv::testing::ThreadedLoopbackServer echo(tessiv::testing::ThreadedLoopbackServer::echo);
    const qsizetype established = kEstablished.size();
    struct Row {
        const char* name;
        QByteArray handshake;
        qsizetype answerSize;
        bool lookup;
    };
    // Rows with a lookup must stay last: the resolver's thread may live on after it, and the check
    // for a single thread would then fail for a row behind it.
    const std::vector<Row> rows = {
        {"CONNECT to an IPv4 address", connectRequest("127.0.0.1", echo.port()), established, false},
        {"CONNECT to an IPv4 address in short form", connectRequest("127.1", echo.port()), established, false},
        {"CONNECT to a port with a leading zero", "CONNECT 127.0.0.1:0" + QByteArray::number(echo.port()) + " HTTP/1.1\r\n\r\n",
         established, false},
        {"SOCKS5 to an IPv4 address", socksRequest(0x01, QByteArray("\x7f\x00\x00\x01", 4), echo.port()), kSocksAnswerSize, false},
        {"SOCKS5 to an IPv4 address as a name", socksRequest(0x03, "127.0.0.1", echo.port()), kSocksAnswerSize, false},
        {"CONNECT to a name", connectRequest("localhost", echo.port()), established, true},
        {"SOCKS5 to a name", socksRequest(0x03, "localhost", echo.port()), kSocksAnswerSize, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = openTunnel(m_mixedPort, row.handshake, row.answerSize);
        ASSERT_GE(fd, 0);
        const QByteArray line = QByteArray(row.name) + '\n';
        ASSERT_EQ(::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL), line.size());
        ::shutdown(fd, SHUT_WR);
        // The "<end>" comes from readToEnd, not from the echo, so the comparison covers the end of
        // the stream along with the bytes.
        EXPECT_EQ(readToEnd(fd), line + "<end>");
        ::close(fd);
        if (!row.lookup) {
            // The core starts with a single thread; a second one would mean that an address went
            // to the resolver.
            EXPECT_EQ(threadsOf(m_core.pid()), 1);
        }
    }
}

// A burst that fits the core's copy buffer is sent on as it was read; one
// that fills it goes on through a pipe. Around that size, with the client's
// end right behind its bytes or after a pause for the echo, every byte comes
// back in order and the end reaches the destination and returns as the close.
TEST_F(StandInCoreTest, TunnelCarriesBurstsOfEverySizeAndTheClientsEnd) {
    tessiv::testing::ThreadedLoopbackServer echo(tessiv::testing::ThreadedLoopbackServer::echo);
    // The size of the core's copy buffer as this test takes it; the sizes below sit around it.
    constexpr qsizetype kBuffer = 16 * 1024;
    const QByteArray handshake = connectRequest("127.0.0.1", echo.port());
    const qsizetype answerSize = kEstablished.size();
    // One byte, then 16383, 16384 and 16385 around the buffer, 49159 for three fills and 7 bytes
    // more, and 5 MiB. Each size runs with both kinds of end, twelve tunnels in all.
    for (const qsizetype size : {qsizetype(1), kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 7, qsizetype(5 << 20)}) {
        for (const bool endWithBytes : {true, false}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, end " << (endWithBytes ? "with them" : "after the echo"));
            const int fd = openTunnel(m_mixedPort, handshake, answerSize);
            ASSERT_GE(fd, 0);
            const QByteArray payload = LoopbackHttpServer::pattern(size);
            QByteArray back;
            std::thread writer([&] {
                // With the end after the echo, the shutdown is left to the main thread, which
                // knows when everything is back.
                if (sendEverything(fd, payload) == payload.size() && endWithBytes) ::shutdown(fd, SHUT_WR);
            });
            char buffer[65536];
            // Stops at the payload's size, not at the close: in the second mode the client has not
            // ended its side yet, so no close would come.
            while (back.size() < payload.size()) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                back.append(buffer, n);
            }
            writer.join();
            if (!endWithBytes) ::shutdown(fd, SHUT_WR);
            // With the payload already read, what is left in either mode is the close, which adds
            // the five characters of "<end>".
            back += readToEnd(fd);
            ::close(fd);
            EXPECT_EQ(back.size(), payload.size() + 5);
            EXPECT_TRUE(back == payload + "<end>") << back.right(16).toStdString();
        }
    }
    // A client that sends its bytes and its end before the answer, with the
    // request whole or in two writes: the bytes still go first, then the end.
    for (const qsizetype size : {qsizetype(1), kBuffer + 1}) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << " bytes behind the request" << (split ? " in two writes" : ""));
            const int fd = tessiv::testing::connectToMixedPort(m_mixedPort);
            ASSERT_GE(fd, 0);
            const QByteArray payload = LoopbackHttpServer::pattern(size);
            const QByteArray whole = handshake + payload;
            // Split, the first write stops two bytes short of the handshake's end. The second
            // brings those two together with the payload, so the head may end in a later read than
            // the one it began in.
            const qsizetype first = split ? handshake.size() - 2 : whole.size();
            ASSERT_EQ(::send(fd, whole.constData(), size_t(first), MSG_NOSIGNAL), first);
            if (split) {
                ASSERT_EQ(::send(fd, whole.constData() + first, size_t(whole.size() - first), MSG_NOSIGNAL),
                          whole.size() - first);
            }
            ::shutdown(fd, SHUT_WR);
            const QByteArray back = readToEnd(fd);
            ::close(fd);
            // This socket came without a handshake of its own, so the 200 is still in front of the
            // echo.
            EXPECT_TRUE(back == kEstablished.toByteArray() + payload + "<end>")
                << back.right(16).toStdString();
        }
    }
}

// Bytes in the packet of a request's head belong to the tunnel or to the
// request: only the head is read as text, and what follows its blank line
// reaches the destination as it was sent (here an echo server, whose answer
// is what it received). A tunnel's bytes go after the 200; a request's body,
// by its length or its chunks, after the head the core sends on in origin
// form, and nothing after that body: a request pipelined behind it is not
// this origin's.
TEST_F(StandInCoreTest, BytesBehindAHeadReachTheDestinationUnchanged) {
    tessiv::testing::ThreadedLoopbackServer echo(tessiv::testing::ThreadedLoopbackServer::echo);
    // An origin for forwarded requests, whose answer the core reads: what it
    // receives comes back as the body of an answer that ends with its connection.
    tessiv::testing::ThreadedLoopbackServer origin(tessiv::testing::ThreadedLoopbackServer::echo,
                                                   "HTTP/1.1 200 OK\r\n\r\n");
    // The origin's own answer has no headers; the core adds this one to what it passes to the
    // client.
    const QByteArray answerHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator random(517);
    const auto randomBytes = [&random](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& c : bytes) c = char(random.bounded(256));
        return bytes;
    };
    // A handshake record as a TLS client opens with: 5 bytes of header, 512 of body.
    const QByteArray record = QByteArray("\x16\x03\x01\x02\x00", 5) + randomBytes(512);
    const QByteArray noise = randomBytes(200 << 10);
    // Bodies with NULs, control bytes and a blank line of their own.
    const QByteArray postBody = randomBytes(700) + "\r\n\r\n" + QByteArray(20, '\0') + randomBytes(300);
    const QByteArray putBody = randomBytes(64 << 10) + "\r\n\r\n";
    // Builds what a client sends to a proxy: the whole address in the request line and a
    // Proxy-Connection header. Without a body it names no length.
    const auto request = [&](const QByteArray& method, const QByteArray& path, const QByteArray& body) {
        return method + " http://" + target + path + " HTTP/1.1\r\nHost: " + target +
               (body.isEmpty() ? QByteArray() : "\r\nContent-Length: " + QByteArray::number(body.size())) +
               "\r\nProxy-Connection: keep-alive\r\n\r\n" + body;
    };
    // The same request as the destination gets it.
    const auto forwarded = [&](const QByteArray& method, const QByteArray& path, const QByteArray& body) {
        // Differs from `request` in two places: the target is the bare path, and Proxy-Connection
        // has become Connection: close.
        return method + ' ' + path + " HTTP/1.1\r\nHost: " + target +
               (body.isEmpty() ? QByteArray() : "\r\nContent-Length: " + QByteArray::number(body.size())) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    // Chunks with an extension, binary data, a last chunk and a trailer.
    const QByteArray chunks = "2c0;name=value\r\n" + randomBytes(0x2c0) + "\r\n4\r\n\r\n\r\n\r\n0\r\nX-Sum: 1\r\n\r\n";
    // The first chunk holds 0x2c0, or 704, bytes. The second holds four, a blank line as data, so
    // a search for the first blank line would end the body too early; only the sizes lead to the
    // real end.
    const QByteArray chunkedPut = "PUT http://" + target + "/chunks HTTP/1.1\r\nHost: " + target +
                                  "\r\nTransfer-Encoding: chunked\r\nProxy-Connection: keep-alive\r\n\r\n" + chunks;
    const QByteArray chunkedPutForwarded =
        "PUT /chunks HTTP/1.1\r\nHost: " + target + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunks;
    const QByteArray socks = socksRequest(0x01, QByteArray("\x7f\x00\x00\x01", 4), echo.port());
    struct Row {
        const char* name;
        QByteArray sent;        // in one write, then the client's end
        qsizetype answerSize;   // the handshake's answer, or the answer's head, before the echo
        QByteArray echoed;      // what the destination received
    };
    // In the pipelined rows the expected echo stops after the first request: the GET behind it
    // must not reach this origin.
    const std::vector<Row> rows = {
        {"CONNECT and a TLS-like record", connectRequest("127.0.0.1", echo.port()) + record, kEstablished.size(), record},
        {"CONNECT and 200 KiB of random bytes", connectRequest("127.0.0.1", echo.port()) + noise, kEstablished.size(),
         noise},
        {"SOCKS5 and a TLS-like record", socks + record, kSocksAnswerSize, record},
        {"POST with a binary body", request("POST", "/form?x=1", postBody), answerHead.size(),
         forwarded("POST", "/form?x=1", postBody)},
        {"PUT with a binary body", request("PUT", "/file", putBody), answerHead.size(),
         forwarded("PUT", "/file", putBody)},
        {"two pipelined GETs", request("GET", "/one", {}) + request("GET", "/two", {}), answerHead.size(),
         forwarded("GET", "/one", {})},
        {"a POST with a body, then a GET", request("POST", "/form", postBody) + request("GET", "/two", {}),
         answerHead.size(), forwarded("POST", "/form", postBody)},
        {"a chunked PUT, then a GET", chunkedPut + request("GET", "/two", {}), answerHead.size(),
         chunkedPutForwarded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = tessiv::testing::connectToMixedPort(m_mixedPort);
        ASSERT_GE(fd, 0);
        bool sent = false;
        // Sends and reads at once, since the 200 KiB row could fill the buffers while nobody read
        // the echo.
        std::thread writer([&] { sent = sendEverything(fd, row.sent) == row.sent.size() && ::shutdown(fd, SHUT_WR) == 0; });
        const QByteArray back = readToEnd(fd);
        writer.join();
        ::close(fd);
        EXPECT_TRUE(sent);
        // The length of the answer tells the kinds of row apart. A SOCKS answer has no text to
        // compare here, so only its size is checked, by the sum below.
        if (row.answerSize == kEstablished.size()) {
            EXPECT_EQ(back.left(row.answerSize), kEstablished.toByteArray());
        } else if (row.answerSize == answerHead.size()) {
            EXPECT_EQ(back.left(row.answerSize), answerHead);
        }
        EXPECT_EQ(back.size(), row.answerSize + row.echoed.size() + 5);
        EXPECT_TRUE(back.mid(row.answerSize) == row.echoed + "<end>")
            << back.left(row.answerSize + 80).toHex().toStdString();
    }
}

// Requests pipelined on one connection may each name another host. Neither
// host sees a request for the other, and none sees the client's proxy
// headers, whatever the first request's body; a Host header that names the
// other host is replaced by the one the target names.
TEST_F(StandInCoreTest, PipelinedRequestsForTwoHostsReachOnlyTheirOwn) {
    // What one origin heard. `server` is declared last and so destroyed first, while the buffer
    // and mutex its callback uses are still there.
    struct Host {
        std::mutex mutex;
        QByteArray received;
        std::unique_ptr<tessiv::testing::ThreadedLoopbackServer> server;
    };
    const auto authorityOf = [](int port) { return "127.0.0.1:" + QByteArray::number(port); };
    const auto request = [&](int port, const QByteArray& head, const QByteArray& body, int hostPort) {
        const QByteArray authority = authorityOf(port);
        // "POST /for-a Content-Length:11" splits into method, path and framing header, which is
        // why the header has no space after its colon. A row without a body has only two words,
        // and the third is then not touched.
        const QList<QByteArray> words = head.split(' ');
        return words[0] + " http://" + authority + words[1] + " HTTP/1.1\r\nHost: " + authorityOf(hostPort) + "\r\n" +
               (body.isEmpty() ? QByteArray() : words[2] + "\r\n") +
               "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\nProxy-Connection: keep-alive\r\n\r\n" + body;
    };
    struct Row {
        const char* name;
        QByteArray head;  // method, path and the body's framing header
        QByteArray body;
        bool hostOfTheOther = false;  // the first request's Host header names the second host
    };
    // The length matches "hello=world", 11 bytes, and the chunked body frames "hello" as 5, so in
    // both the second request starts right behind the body.
    const std::vector<Row> rows = {
        {"a GET", "GET /for-a", {}},
        {"a GET whose Host names the other host", "GET /for-a", {}, true},
        {"a POST with a length", "POST /for-a Content-Length:11", "hello=world"},
        {"a chunked POST", "POST /for-a Transfer-Encoding:chunked", "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<Host, 2> hosts;
        for (Host& host : hosts) {
            host.server = std::make_unique<tessiv::testing::ThreadedLoopbackServer>([&host](QByteArray& received) {
                const std::lock_guard lock(host.mutex);
                // Collected across calls because a head may come in pieces; the answer waits for
                // the blank line.
                host.received += received;
                const bool head = host.received.contains("\r\n\r\n");
                received.clear();
                return head ? QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                            : QByteArray();
            });
        }
        const int portA = hosts[0].server->port();
        const int portB = hosts[1].server->port();
        // Both requests go out as one run of bytes, so the second may already wait behind the
        // first while that is handled.
        const QByteArray sent = request(portA, row.head, row.body, row.hostOfTheOther ? portB : portA) +
                                request(portB, "GET /for-b", {}, portB);
        const int fd = tessiv::testing::connectToMixedPort(m_mixedPort);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(sendEverything(fd, sent), sent.size());
        ::shutdown(fd, SHUT_WR);
        const QByteArray back = readToEnd(fd);
        ::close(fd);
        EXPECT_TRUE(back.startsWith("HTTP/1.1 200 OK") && back.endsWith("<end>")) << back.toStdString();
        // The buffers are read without their mutex from here on, which holds only because the
        // servers are gone first.
        hosts[0].server.reset();
        hosts[1].server.reset();
        const QByteArray a = hosts[0].received;
        const QByteArray b = hosts[1].received;
        EXPECT_TRUE(a.startsWith(row.head.split(' ')[0] + " /for-a HTTP/1.1\r\n")) << a.toStdString();
        // The body stands right behind the head and nothing follows it, so no byte of the second
        // request slipped through.
        EXPECT_TRUE(a.endsWith("\r\n\r\n" + row.body)) << a.toStdString();
        EXPECT_FALSE(a.contains("/for-b")) << a.toStdString();
        // In the row with the other host's name, this is the header the core put in place of the
        // client's.
        EXPECT_TRUE(a.contains("\r\nHost: " + authorityOf(portA) + "\r\n")) << a.toStdString();
        EXPECT_FALSE(a.contains(authorityOf(portB))) << a.toStdString();
        // The second host gets its own request, or none at all.
        EXPECT_TRUE(b.isEmpty() || b.startsWith("GET /for-b HTTP/1.1\r\n")) << b.toStdString();
        EXPECT_FALSE(b.contains("/for-a")) << b.toStdString();
        for (const QByteArray& received : {a, b}) {
            EXPECT_FALSE(received.toLower().contains("proxy-")) << received.toStdString();
        }
    }
}

// A tunnel closed while bytes wait in its pipes gives none of them to the
// tunnels after it: pipes go back to the pool only when empty.
TEST_F(StandInCoreTest, TunnelsAfterAnAbandonedTransferCarryOnlyTheirOwnBytes) {
    tessiv::testing::ThreadedLoopbackServer echo(tessiv::testing::ThreadedLoopbackServer::echo);
    const QByteArray handshake = connectRequest("127.0.0.1", echo.port());
    const qsizetype answerSize = kEstablished.size();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The client sends megabytes and reads none of the echo, so both of
        // the tunnel's directions hold bytes when it goes.
        const int abandoned = openTunnel(m_mixedPort, handshake, answerSize);
        ASSERT_GE(abandoned, 0);
        const QByteArray bulk = LoopbackHttpServer::pattern(4 << 20);
        // After 0.2 seconds without room a send gives up. That is how the test gets past a tunnel
        // that is full in both directions, and why any count above 0 is enough.
        const timeval brief{0, 200000};
        ::setsockopt(abandoned, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
        EXPECT_GT(sendEverything(abandoned, bulk), 0);
        ::close(abandoned);
        // Several tunnels follow, so that a pipe given back with bytes in it has more than one
        // chance to be used again.
        for (int i = 0; i < 4; ++i) {
            const int fd = openTunnel(m_mixedPort, handshake, answerSize);
            ASSERT_GE(fd, 0);
            // Round and number make every line different, such as "tunnel 1/2": stray bytes would
            // show at once, even from another of these tunnels.
            const QByteArray own = "tunnel " + QByteArray::number(round) + '/' + QByteArray::number(i) + '\n';
            ASSERT_EQ(::send(fd, own.constData(), size_t(own.size()), MSG_NOSIGNAL), own.size());
            ::shutdown(fd, SHUT_WR);
            EXPECT_EQ(readToEnd(fd), own + "<end>");
            ::close(fd);
        }
    }
}

// Standard input that is a file, which epoll cannot watch: the document is
// still read, and the controller and SIGTERM work as with a pipe.
TEST(StandInCoreInput, ReadsItsDocumentFromAFile) {
    QTemporaryDir directory;
    const int port = tessiv::testing::freeLoopbackPort();
    QFile document(directory.filePath(QStringLiteral("document.json")));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(tessiv::testing::standInDocument(port, kSecret, {{QStringLiteral("A"), 1}}));
    // Closed first, so that the whole document is in the file before the core opens it.
    document.close();
    // A plain QProcess, because StandInCore writes the document into a pipe.
    QProcess core;
    core.setStandardInputFile(document.fileName());
    core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    core.start(tessiv::testing::standInCorePath(),
               {QStringLiteral("-d"), directory.path(), QStringLiteral("-f"), QStringLiteral("-")});
    ASSERT_TRUE(core.waitForStarted(kPatientMs));
    const QString socket = directory.filePath(QStringLiteral("api.sock"));
    const QDeadlineTimer deadline(kPatientMs);
    // waitForFinished is the pause between looks and ends the loop early if the core exits; the
    // assertion below then fails without waiting out the minute.
    while (!QFileInfo::exists(socket) && !deadline.hasExpired() && !core.waitForFinished(20)) {
    }
    ASSERT_TRUE(QFileInfo::exists(socket));
    const tessiv::MihomoController controller{socket, kSecret};
    const auto configs = tessiv::testing::capture(controller.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, kPatient));
    EXPECT_EQ(parse(configs)["mixed-port"], port);
    ::kill(pid_t(core.processId()), SIGTERM);
    ASSERT_TRUE(core.waitForFinished(kPatientMs));
    EXPECT_EQ(core.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.exitCode(), 0);
}

TEST_F(StandInCoreTest, SigtermEndsWithStatusZeroAndLeavesOnlyTheSocket) {
    EXPECT_EQ(parse(call(QStringLiteral("GET"), QStringLiteral("/configs")))["mixed-port"], m_mixedPort);
    const QString directory = m_core.directory();
    // Sockets are listed only with QDir::System, and hidden files only with QDir::Hidden;
    // subfolders are searched too. The listing is taken while the core still runs.
    QDirIterator files(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    QStringList names;
    while (files.hasNext()) names << QFileInfo(files.next()).fileName();
    EXPECT_EQ(names, QStringList{QStringLiteral("api.sock")});
    EXPECT_EQ(m_core.terminate(), std::optional<int>(0));
}

TEST(StandInCoreDocuments, RefusesDocumentsItCannotHonour) {
    const int port = tessiv::testing::freeLoopbackPort();
    // A document the core accepts, from which each helper changes one thing, so a refusal points
    // at that change.
    const json good = json::parse(tessiv::testing::standInDocument(port, kSecret, {{QStringLiteral("A"), 1}}).toStdString());
    const auto withRule = [&](const char* rule) {
        json document = good;
        document["rules"] = json::array({rule, "MATCH,GLOBAL"});
        return QByteArray::fromStdString(document.dump());
    };
    const auto withPort = [&](const json& value) {
        json document = good;
        document["mixed-port"] = value;
        return QByteArray::fromStdString(document.dump());
    };
    struct Row {
        const char* name;
        QByteArray document;
    };
    json withoutPort = good;
    withoutPort.erase("mixed-port");
    // 7890.0 is given as raw text to keep the number exactly as written. The reversed range 443-80
    // has its accepted twin, 80-443, after the loop.
    const std::vector<Row> rows = {
        {"not JSON", "{mixed-port: 7890"},
        {"an array", "[1,2]"},
        {"empty input", ""},
        {"no mixed port", QByteArray::fromStdString(withoutPort.dump())},
        {"port as text", withPort("7890")},
        {"port as float", withPort(7890.5)},
        {"port 7890.0", QByteArray(R"({"mixed-port":7890.0})")},
        {"port true", withPort(true)},
        {"port 0", withPort(0)},
        {"port 65536", withPort(65536)},
        {"CIDR prefix 33", withRule("IP-CIDR,1.1.1.0/33,DIRECT")},
        {"IPv6 in IP-CIDR", withRule("IP-CIDR,::1/128,DIRECT")},
        {"port by name", withRule("DST-PORT,http,DIRECT")},
        {"port range reversed", withRule("DST-PORT,443-80,DIRECT")},
        {"ICMP network", withRule("NETWORK,icmp,DIRECT")},
        {"domain with a space", withRule("DOMAIN,exa mple.com,DIRECT")},
        {"unknown kind", withRule("GEOIP,CN,DIRECT")},
        {"unknown target", withRule("DOMAIN,example.com,Elsewhere")},
        {"unknown option", withRule("IP-CIDR,1.1.1.0/24,DIRECT,src")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StandInCore core;
        // start returns false on the core's exit; status 1 then tells a refusal from a crash,
        // which would give no status.
        EXPECT_FALSE(core.start(row.document));
        EXPECT_EQ(core.waitForExit(), std::optional<int>(1));
    }
    StandInCore accepted;
    EXPECT_TRUE(accepted.start(withRule("DST-PORT,80-443,DIRECT")));
    EXPECT_EQ(accepted.terminate(), std::optional<int>(0));
}

TEST(StandInCoreLog, RequestLogHoldsMethodAndPathOnly) {
    QTemporaryDir logDirectory;
    const QString log = logDirectory.filePath(QStringLiteral("requests.log"));
    // The hook reaches the core as --hook=log=PATH, and the log lies outside the core's own work
    // directory.
    StandInCore core({QStringLiteral("log=") + log});
    ASSERT_TRUE(core.start(tessiv::testing::standInDocument(tessiv::testing::freeLoopbackPort(), kSecret,
                                                            {{QStringLiteral("A"), 1}})));
    tessiv::testing::capture(core.controller(kSecret).request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, kPatient));
    tessiv::testing::capture(core.controller(kSecret).request(QStringLiteral("DELETE"), QStringLiteral("/connections"), {}, kPatient));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The core is still running, so each line must have been written out by the time its request
    // was answered.
    const QByteArray content = file.readAll();
    // The whole file is compared: a header, the secret or a third line would fail the test.
    EXPECT_EQ(content, QByteArray("GET /configs\nDELETE /connections\n"));
    EXPECT_EQ(core.terminate(), std::optional<int>(0));
}

}  // namespace
