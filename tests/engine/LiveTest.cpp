// What a running core is asked while connected: node and mode changes with
// the busy rule, delay probes, and the traffic stream (its head and line
// rules against a scripted socket server, its end against the real core).
#include "EngineTestSupport.h"
#include "LoopbackHttpServer.h"
#include "ScriptedUnixServer.h"
#include "StandInCore.h"

#include "engine/MihomoEngine.h"
#include "engine/MihomoTrafficStream.h"
#include "support/TestEnvironment.h"

#include <QtCore/qtestsupport_core.h>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using nlohmann::json;
using tessiv::MihomoEngine;
using tessiv::MihomoEngineError;
using tessiv::MihomoTrafficStream;
using tessiv::NetworkRates;
using tessiv::RouteMode;
using tessiv::testing::CallResult;
using tessiv::testing::ScriptedUnixServer;
using Kind = tessiv::MihomoEngineError::Kind;
using State = tessiv::MihomoEngine::State;
using StreamKind = tessiv::MihomoTrafficStream::StreamError::Kind;

namespace {

// Room for a loaded machine: only a test that would hang ends at it.
constexpr int kWaitMs = 60'000;

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_nodeServer.listen(QHostAddress::LocalHost, 0);
        // Picked after m_nodeServer has begun to listen, so that server's port is already taken
        // and the closed port differs from it.
        m_closedPort = tessiv::testing::freeLoopbackPort();
        m_log = m_temporary.filePath(QStringLiteral("requests.log"));
        // Even a test without hooks needs the wrapper, since it carries the log path that takeLog
        // reads.
        useHooks({});
        QObject::connect(&m_engine, &MihomoEngine::stateChanged, [this](const State& state) { m_states.append(state); });
    }

    // Stops the engine while the members are still alive, so a state change on the way out can
    // still be appended to m_states. capture turns an exception into a result, so a failing stop
    // doesn't throw out of the teardown.
    void TearDown() override { tessiv::testing::capture(m_engine.stop()); }

    // Replaces the hook set as a whole and puts the log entry first. Tests that want other hooks
    // call it before startCore, so the core is launched through the new wrapper.
    void useHooks(QStringList hooks) {
        // The old override has to go first. In a single assignment the new object would be
        // constructed while the old one still existed, and the old one destroyed last, after the
        // variable had been set.
        m_path.reset();
        hooks.prepend(QStringLiteral("log=") + m_log);
        const QString wrapper = tessiv::testing::writeHookWrapper(m_temporary.path(), hooks);
        m_path = std::make_unique<tessiv::testing::ScopedEnvironment>("TESSIV_MIHOMO_PATH", wrapper.toUtf8());
    }

    // Builds the configuration anew per call with a freshly chosen free port. Four nodes share the
    // listening server; Closed points at a port without a listener, so a probe through it fails.
    // The names with a space, a slash and Chinese characters exercise path encoding.
    QByteArray document() const {
        const int node = m_nodeServer.serverPort();
        return tessiv::testing::standInDocument(tessiv::testing::freeLoopbackPort(), QStringLiteral("x"),
                                                {{QStringLiteral("A"), node},
                                                 {QStringLiteral("B"), node},
                                                 {QStringLiteral("C 1/x"), node},
                                                 {QStringLiteral("香港 01"), node},
                                                 {QStringLiteral("Closed"), m_closedPort}});
    }

    // Returns void because ASSERT_EQ needs that. The node defaults to A, which is why tests select
    // B when they want a real change.
    void startCore(MihomoEngine& engine, const QString& node = QStringLiteral("A")) {
        ASSERT_EQ(tessiv::testing::capture(engine.start(document(), node, RouteMode::smart)).kind,
                  CallResult::Kind::value);
    }

    // Whether the core logs `request` before the wait ends; the lines read
    // on the way are taken.
    bool awaitLogged(const QByteArray& request) {
        // Lines gathered in earlier polls are kept, because takeLog hands out a finished line once
        // and the wanted request may arrive together with others.
        QByteArrayList seen;
        return QTest::qWaitFor(
            [&] {
                seen += takeLog();
                return seen.contains(request);
            },
            kWaitMs);
    }

    // Controller requests the core logged since the last call.
    QByteArrayList takeLog() {
        // A log that doesn't exist yet reads as empty: the split then gives one empty entry,
        // nothing is returned and the count stays at 0.
        QFile file(m_log);
        file.open(QIODevice::ReadOnly);
        const QByteArrayList lines = file.readAll().split('\n');
        QByteArrayList fresh = lines.mid(m_logged);
        fresh.removeAll(QByteArray());
        // The last entry of the split is what follows the final line feed, so it isn't counted.
        // With "a\nb\n" the split gives a, b and an empty entry, and the count becomes 2; once
        // "c\n" is appended, the next call starts at index 2 and returns just c.
        m_logged = lines.size() - 1;
        return fresh;
    }

    // A value the core reports, read straight from its controller.
    std::string readBack(const char* path, const char* key) {
        // Bypasses the engine's own selection and mode calls, so their result is checked
        // independently. The request lands in the same log, so a test that goes on comparing log
        // lines has to call takeLog afterwards.
        const auto reply = tessiv::testing::capture(
            m_engine.session()->controller.request(QStringLiteral("GET"), QString::fromLatin1(path), {}, 2s));
        const json value = json::parse(reply.value.toStdString())[key];
        // Strings come back without their JSON quotes and other values as JSON text. A key missing
        // from the object reads as null and gives "null".
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    QTemporaryDir m_temporary;
    QString m_log;
    qsizetype m_logged = 0;
    std::unique_ptr<tessiv::testing::ScopedEnvironment> m_path;
    QTcpServer m_nodeServer;
    int m_closedPort = 0;
    tessiv::testing::LoopbackHttpServer m_web;
    MihomoEngine m_engine;
    QList<State> m_states;
};

// Pins the exact request order of a change: read the current value, write, read back, then drop
// the connections. Repeating the same change stops after the first read, so open connections
// survive a choice that alters nothing.
TEST_F(LiveTest, ChangesResetConnectionsOnlyWhenSomethingChanged) {
    startCore(m_engine);
    takeLog();
    EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(QStringLiteral("B"))), CallResult::ofValue({}));
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /proxies/GLOBAL", "PUT /proxies/GLOBAL", "GET /proxies/GLOBAL",
                                         "DELETE /connections"}));
    EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(QStringLiteral("B"))), CallResult::ofValue({}));
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /proxies/GLOBAL"}));
    EXPECT_EQ(readBack("/proxies/GLOBAL", "now"), "B");
    // Discards the request readBack has just made, which would otherwise head the next comparison.
    takeLog();

    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::global)), CallResult::ofValue({}));
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /configs", "PATCH /configs", "GET /configs", "DELETE /connections"}));
    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::global)), CallResult::ofValue({}));
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /configs"}));
    EXPECT_EQ(readBack("/configs", "mode"), "global");
    EXPECT_EQ(m_engine.state().kind, State::Kind::running);
}

// The core reports its mode with a capital letter here. A comparison that minded case would take
// smart mode for a change and send a PATCH, so the single GET proves the spelling is ignored.
TEST_F(LiveTest, ModeReadBackIgnoresCase) {
    useHooks({QStringLiteral("mode-spelling=Rule")});
    startCore(m_engine);
    takeLog();
    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::smart)), CallResult::ofValue({}));
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /configs"}));
}

// Separates two kinds of refusal that give the same error. The empty name and the reserved names,
// whatever their case, are turned down without a request; Z and b are turned down only after
// asking the core. The b row also shows that node names are matched with case, since B exists.
TEST_F(LiveTest, UnusableNamesAreRefusedWithoutChangingTheState) {
    startCore(m_engine);
    takeLog();
    struct Row {
        QString name;
        bool reachesCore;
    };
    for (const Row& row : {Row{QString(), false}, Row{QStringLiteral("global"), false},
                           Row{QStringLiteral("Reject-Drop"), false}, Row{QStringLiteral("direct"), false},
                           Row{QStringLiteral("Pass"), false}, Row{QStringLiteral("compatible"), false},
                           Row{QStringLiteral("Z"), true}, Row{QStringLiteral("b"), true}}) {
        SCOPED_TRACE(row.name.toStdString());
        m_states.clear();
        EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(row.name)), CallResult::ofError(Kind::proxyUnavailable));
        EXPECT_EQ(takeLog().isEmpty(), !row.reachesCore);
        // A refused name is the caller's mistake and not the engine's failure, so no state is
        // published, not even running again.
        EXPECT_TRUE(m_states.isEmpty());
        EXPECT_EQ(m_engine.state().kind, State::Kind::running);
    }
}

// The core accepts the PUT but keeps its old node. Only the read-back can reveal this, and the
// engine then reports the controller as unavailable and publishes failed, while the process and
// session stay in place.
TEST_F(LiveTest, PutAcceptedWithoutChangePublishesFailedWhileTheCoreRuns) {
    useHooks({QStringLiteral("put-keeps-current")});
    startCore(m_engine);
    const qint64 pid = m_engine.session()->process->pid();
    m_states.clear();
    EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(QStringLiteral("B"))),
              CallResult::ofError(Kind::controllerUnavailable));
    ASSERT_EQ(m_states.size(), 1);
    EXPECT_EQ(m_states.front(), State::failed(QStringLiteral("代理服务暂时无响应，请稍后重试。")));
    // Signal 0 delivers nothing; it only asks whether the process id still exists.
    EXPECT_EQ(::kill(pid_t(pid), 0), 0);
    EXPECT_TRUE(m_engine.session());
}

TEST_F(LiveTest, SecondChangeDuringASlowPutIsBusy) {
    // The core answers the PUT this long after it arrived; the changes below
    // are asked at once after it did.
    useHooks({QStringLiteral("put-delay-ms=3000")});
    MihomoEngine::Timing timing;
    // The PUT is held for 3,000 ms, so the request limit is raised to 60,000 ms. The first change
    // then ends by its answer and not by a timeout.
    timing.requestTimeout = std::chrono::milliseconds(kWaitMs);
    m_engine.setTiming(timing);
    startCore(m_engine);
    takeLog();
    // The task runs up to its first wait as soon as it is created, without being awaited. The
    // event loop turned by awaitLogged then carries it to the PUT.
    auto first = m_engine.selectProxy(QStringLiteral("B"));
    ASSERT_TRUE(awaitLogged("PUT /proxies/GLOBAL"));
    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::global)), CallResult::ofError(Kind::busy));
    // Even the node the core was started with is refused, so the busy rule applies before the
    // wanted node is compared with the current one.
    EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(QStringLiteral("A"))), CallResult::ofError(Kind::busy));
    EXPECT_EQ(tessiv::testing::capture(std::move(first)), CallResult::ofValue({}));
    // With the first change finished the engine takes changes again, so busy doesn't outlast the
    // operation that caused it.
    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::global)), CallResult::ofValue({}));
}

// Covers both ways of not running: an engine never started and one still starting. The two calls
// that return a task deliver the error through it, whereas trafficStream throws straight from the
// call.
TEST_F(LiveTest, NothingRunsWithoutARunningCore) {
    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::global)), CallResult::ofError(Kind::notRunning));
    EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("A"), m_web.url(QStringLiteral("/generate_204")))),
              CallResult::ofError(Kind::notRunning));
    EXPECT_THROW(m_engine.trafficStream(), MihomoEngineError);
    // While starting: the state is not yet running.
    useHooks({QStringLiteral("no-controller")});
    MihomoEngine::Timing timing;
    // Shortens the start that can't succeed without a controller, so the test ends soon after its
    // checks.
    timing.startDeadline = 1500ms;
    m_engine.setTiming(timing);
    // start sets the state before its first wait, so starting is already visible on the next line
    // without a turn of the event loop.
    auto starting = m_engine.start(document(), QStringLiteral("A"), RouteMode::smart);
    EXPECT_EQ(m_engine.state().kind, State::Kind::starting);
    EXPECT_EQ(tessiv::testing::capture(m_engine.setMode(RouteMode::global)), CallResult::ofError(Kind::notRunning));
    // Runs the pending start to its end before the test leaves. How it ended isn't checked.
    tessiv::testing::capture(std::move(starting));
}

// Checks the probe's request text, its results for reachable and unreachable nodes, and the input
// it refuses before asking the core.
TEST_F(LiveTest, DelayProbesThroughTheCore) {
    startCore(m_engine);
    takeLog();
    const QString url = m_web.url(QStringLiteral("/generate_204"));
    const auto delay = tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("A"), url));
    ASSERT_EQ(delay.kind, CallResult::Kind::value);
    EXPECT_GE(delay.value.toInt(), 1);
    // The probe address travels as a query value, so its colons and slashes are percent-encoded:
    // "://" becomes "%3A%2F%2F".
    const QByteArray encodedUrl = "http%3A%2F%2F127.0.0.1%3A" + QByteArray::number(m_web.port()) + "%2Fgenerate_204";
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /proxies/A/delay?timeout=5500&expected=200-299&url=" + encodedUrl}));
    // The address the core is given is exactly the one asked for.
    EXPECT_TRUE(QUrl(QString::fromLatin1(QByteArray::fromPercentEncoding(encodedUrl)), QUrl::StrictMode).isValid());

    EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("C 1/x"), url)).kind, CallResult::Kind::value);
    EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("香港 01"), url)).kind, CallResult::Kind::value);
    // The node name is a single path segment. Without encoding, the slash in "C 1/x" would split
    // it in two; encoded, it reads "C%201%2Fx". The Chinese name is sent as the percent-encoded
    // bytes of its UTF-8 form.
    EXPECT_EQ(takeLog(), (QByteArrayList{"GET /proxies/C%201%2Fx/delay?timeout=5500&expected=200-299&url=" + encodedUrl,
                                         "GET /proxies/%E9%A6%99%E6%B8%AF%2001/delay?timeout=5500&expected=200-299&url=" +
                                             encodedUrl}));
    // A known node that can't be reached is a failed probe. A name the core doesn't have counts as
    // a controller error instead, so the two cases stay distinguishable.
    EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("Closed"), url)),
              CallResult::ofError(Kind::probeFailed));
    EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("Nowhere"), url)),
              CallResult::ofError(Kind::controllerUnavailable));
    takeLog();

    struct Row {
        QString name;
        QString url;
        Kind error;
    };
    const std::vector<Row> refused = {
        {QStringLiteral("A"), QStringLiteral("http://example.com"), Kind::controllerUnavailable},
        {QStringLiteral("A"), QStringLiteral("http://localhost:%1/").arg(m_web.port()), Kind::controllerUnavailable},
        {QStringLiteral("A"), QStringLiteral("https://u:p@h.example/"), Kind::controllerUnavailable},
        {QStringLiteral("A"), QStringLiteral("https://u@h.example/"), Kind::controllerUnavailable},
        {QStringLiteral("A"), QStringLiteral("ftp://127.0.0.1/"), Kind::controllerUnavailable},
        {QStringLiteral("A"), QStringLiteral("https://"), Kind::controllerUnavailable},
        {QStringLiteral("A"), QStringLiteral("not a url"), Kind::controllerUnavailable},
        {QString(), url, Kind::proxyUnavailable},
        {QStringLiteral("global"), url, Kind::proxyUnavailable},
        {QStringLiteral("Reject-Drop"), url, Kind::proxyUnavailable},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE((row.name + QLatin1Char(' ') + row.url).toStdString());
        EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(row.name, row.url)), CallResult::ofError(row.error));
        // The empty log shows that the refusal came before any controller request.
        EXPECT_TRUE(takeLog().isEmpty());
    }
    // The states weren't cleared in this test, so the last entry is still the running published at
    // start: no probe, failed or refused, added another.
    EXPECT_EQ(m_states.back().kind, State::Kind::running);
}

// Swaps the running session's controller socket for a scripted one, so replies the real core
// wouldn't readily give can be fed to verifyProxy. The engine keeps its real process meanwhile.
TEST_F(LiveTest, DelayRepliesAreDecodedStrictly) {
    startCore(m_engine);
    const auto session = m_engine.session();
    const QString realPath = session->controller.path;
    ScriptedUnixServer scripted(m_temporary.filePath(QStringLiteral("scripted.sock")));
    // Works because the engine uses this same session object: changing its path redirects the
    // engine's next request.
    session->controller.path = scripted.path();
    // The length header is computed from the body, so a row fails for its content and not for a
    // wrong length; {"delay":120} gets 13.
    const auto reply = [](const QByteArray& status, const QByteArray& body) {
        return "HTTP/1.0 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    struct Row {
        const char* name;
        QByteArray response;
        CallResult expected;
    };
    // Three answers mean that the probe failed: a delay of 0, status 503 and status 504. The other
    // bad rows count as a controller fault: text, a fraction, a negative number, a missing field,
    // no JSON, and statuses 401 and 500.
    const std::vector<Row> rows = {
        {"120", reply("200 OK", R"({"delay":120})"), CallResult::ofValue("120")},
        {"text", reply("200 OK", R"({"delay":"120"})"), CallResult::ofError(Kind::controllerUnavailable)},
        {"fraction", reply("200 OK", R"({"delay":120.5})"), CallResult::ofError(Kind::controllerUnavailable)},
        {"empty object", reply("200 OK", "{}"), CallResult::ofError(Kind::controllerUnavailable)},
        {"not JSON", reply("200 OK", "delay=120"), CallResult::ofError(Kind::controllerUnavailable)},
        {"negative", reply("200 OK", R"({"delay":-1})"), CallResult::ofError(Kind::controllerUnavailable)},
        {"zero", reply("200 OK", R"({"delay":0})"), CallResult::ofError(Kind::probeFailed)},
        {"401", reply("401 Unauthorized", "{}"), CallResult::ofError(Kind::controllerUnavailable)},
        {"500", reply("500 Error", "{}"), CallResult::ofError(Kind::controllerUnavailable)},
        {"503", reply("503 Unavailable", "{}"), CallResult::ofError(Kind::probeFailed)},
        {"504", reply("504 Timeout", "{}"), CallResult::ofError(Kind::probeFailed)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scripted.setScript({{{row.response}}});
        EXPECT_EQ(tessiv::testing::capture(m_engine.verifyProxy(QStringLiteral("A"), m_web.url(QStringLiteral("/generate_204")))),
                  row.expected);
        EXPECT_EQ(m_engine.state().kind, State::Kind::running);
    }
    // Restored before teardown, so the engine is stopped with its session pointing at its own core
    // again. The loop uses EXPECT, so a failed row doesn't skip this line.
    session->controller.path = realPath;
}

TEST_F(LiveTest, ProbeWaitingWhenTheEngineStopsIsCancelled) {
    startCore(m_engine);
    // The endpoint never answers within the probe's own timeout.
    m_web.setPauseMs(kWaitMs);
    auto probe = m_engine.verifyProxy(QStringLiteral("A"), m_web.url(QStringLiteral("/generate_204")));
    // The probe went through the core and waits at the endpoint.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_web.requestLines().isEmpty(); }, kWaitMs));
    // The engine is stopped while the probe is still pending. The probe must then end as
    // cancelled, not as a probe or controller error, so callers can tell a stop from a bad node.
    tessiv::testing::capture(m_engine.stop());
    EXPECT_EQ(tessiv::testing::capture(std::move(probe)), CallResult::ofCancelled());
}

// Runs node changes on one engine while four probes are under way on another, to show that neither
// the busy rule nor the published states carry over between instances.
TEST_F(LiveTest, TwoEnginesChangeAndProbeSideBySide) {
    MihomoEngine other;
    QList<State> otherStates;
    QObject::connect(&other, &MihomoEngine::stateChanged, [&otherStates](const State& s) { otherStates.append(s); });
    startCore(m_engine);
    startCore(other);
    m_states.clear();
    otherStates.clear();
    // Holds back each probe's answer a little so that the probes overlap the node changes below.
    m_web.setPauseMs(100);
    const QString url = m_web.url(QStringLiteral("/generate_204"));
    std::vector<QCoro::Task<int>> probes;
    // The probes start when their tasks are created and are awaited only after the changes, so all
    // four are pending together.
    for (const char* node : {"A", "B", "C 1/x", "香港 01"}) probes.push_back(other.verifyProxy(QString::fromUtf8(node), url));
    EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(QStringLiteral("B"))), CallResult::ofValue({}));
    EXPECT_EQ(tessiv::testing::capture(m_engine.selectProxy(QStringLiteral("C 1/x"))), CallResult::ofValue({}));
    for (auto& probe : probes) EXPECT_EQ(tessiv::testing::capture(std::move(probe)).kind, CallResult::Kind::value);
    // Successful changes and probes leave the state as it was, so neither engine may have
    // published anything since the lists were cleared.
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_TRUE(otherStates.isEmpty());
    // Joins the first core's socket with the second core's secret. The 401 proves that the secrets
    // differ and that each core checks its own.
    const tessiv::MihomoController crossed{m_engine.session()->controller.path, other.session()->controller.secret};
    EXPECT_EQ(tessiv::testing::capture(crossed.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 2s)),
              CallResult::ofStatus(401));
    // The fixture's teardown stops only m_engine, so this local engine is stopped here.
    tessiv::testing::capture(other.stop());
}

// How a stream ended, with the rates it handed on.
struct StreamRun {
    QList<NetworkRates> rates;
    std::optional<StreamKind> error;  // nothing: ended without an error
};

// Reads until the stream gives no value or throws a StreamError. The result lives outside the try
// block, so rates received before an error are kept and can be compared as well.
StreamRun drain(const std::shared_ptr<MihomoTrafficStream>& stream) {
    StreamRun result;
    try {
        while (const auto rates = tessiv::testing::run(stream->next())) result.rates.append(*rates);
    } catch (const MihomoTrafficStream::StreamError& error) {
        result.error = error.kind();
    }
    return result;
}

struct StreamRow {
    const char* name;
    QList<ScriptedUnixServer::Piece> pieces;
    // Decides where the end must come from. Rows that close expect unavailable; rows that leave
    // the connection open expect invalidResponse, which the reader has to reach from the bytes
    // alone.
    bool closeAtEnd;
    QList<NetworkRates> rates;
    std::optional<StreamKind> error;
};

// The length counts the whole object: {"up":1,"down":2} has 17 bytes, so a length of 1023 adds
// 1006 spaces. A length below the object's own size adds none and returns it unchanged.
QByteArray line(const QByteArray& json, qsizetype length) {
    // Pads a JSON object with spaces before its closing brace to `length` bytes.
    return json.left(json.size() - 1) + QByteArray(length - json.size(), ' ') + "}";
}

// Feeds scripted bytes to the stream reader and compares both the rates handed on and the way the
// stream ended. Pieces are split at awkward places, since a receive may end anywhere in the head
// or in a line.
TEST(TrafficStream, HeadAndLineRules) {
    QTemporaryDir directory;
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    // The first line takes 21 bytes including CR and LF, which is why a row below cuts at 21 to
    // send the two lines apart.
    const QByteArray lines = "{\"up\":10,\"down\":20}\r\n{\"up\":30,\"down\":40}\n";
    const NetworkRates first{10, 20};
    const NetworkRates second{30, 40};
    // Limits are tried from both sides. A line may hold 1024 bytes, CR included and LF not: 1023
    // plus CR passes, 1024 plus CR fails. A rate may reach 9223372036854775807, the largest
    // qint64; one more is invalid. A Content-Length of 5 doesn't cut the stream short, an
    // unfinished line at close yields no rate, and a bad line ends the stream without taking back
    // earlier rates.
    const std::vector<StreamRow> rows = {
        // Two lines in one receive: the consumer, not waiting yet, gets the newer.
        {"two lines, then the core closes", {{ok + lines}}, true, {second}, StreamKind::unavailable},
        {"lines apart", {{ok + lines.left(21)}, {lines.mid(21), 30}}, true, {first, second}, StreamKind::unavailable},
        {"HTTP/1.0 with a length header", {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n" + lines}}, true,
         {second}, StreamKind::unavailable},
        {"line split over receives",
         {{ok + "{\"up\":10,"}, {"\"down\":20}\r", 30}, {"\n", 30}}, true, {first}, StreamKind::unavailable},
        {"head split inside the boundary", {{ok.left(ok.size() - 2)}, {ok.right(2) + lines, 30}}, true,
         {second}, StreamKind::unavailable},
        {"close in the middle of a line", {{ok + "{\"up\":1,\"do"}}, true, {}, StreamKind::unavailable},
        {"empty line", {{ok + "{\"up\":10,\"down\":20}\n\n"}}, false, {first}, StreamKind::invalidResponse},
        {"401", {{"HTTP/1.1 401 Unauthorized\r\n\r\n"}}, false, {}, StreamKind::invalidResponse},
        {"chunked", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}}, false, {}, StreamKind::invalidResponse},
        {"HTTP/2", {{"HTTP/2 200\r\n\r\n"}}, false, {}, StreamKind::invalidResponse},
        {"status 2000", {{"HTTP/1.1 2000 OK\r\n\r\n"}}, false, {}, StreamKind::invalidResponse},
        {"head not UTF-8", {{"HTTP/1.1 200 \xff\r\n\r\n"}}, false, {}, StreamKind::invalidResponse},
        {"9 KiB head without its end", {{"HTTP/1.1 200 OK\r\nX: " + QByteArray(9 * 1024, 'x')}}, false, {},
         StreamKind::invalidResponse},
        {"8193 bytes before the boundary",
         {{"HTTP/1.1 200 OK\r\nX: " + QByteArray(8193 - 21, 'x') + "\r\n\r\n" + lines}}, false, {},
         StreamKind::invalidResponse},
        {"1024 bytes with the CR", {{ok + line("{\"up\":1,\"down\":2}", 1023) + "\r\n"}}, true, {{1, 2}},
         StreamKind::unavailable},
        {"1025 bytes with the CR", {{ok + line("{\"up\":1,\"down\":2}", 1024) + "\r\n"}}, false, {},
         StreamKind::invalidResponse},
        {"negative down", {{ok + "{\"up\":1,\"down\":-1}\n"}}, false, {}, StreamKind::invalidResponse},
        {"fractional up", {{ok + "{\"up\":1.5,\"down\":1}\n"}}, false, {}, StreamKind::invalidResponse},
        {"up of 2^63", {{ok + "{\"up\":9223372036854775808,\"down\":1}\n"}}, false, {}, StreamKind::invalidResponse},
        {"largest up", {{ok + "{\"up\":9223372036854775807,\"down\":0,\"extra\":\"x\"}\n"}}, true,
         {{std::numeric_limits<qint64>::max(), 0}}, StreamKind::unavailable},
        {"missing down", {{ok + "{\"up\":1}\n"}}, false, {}, StreamKind::invalidResponse},
        {"rates handed on stay valid", {{ok + "{\"up\":5,\"down\":6}\n"}, {"garbage\n", 30}}, false, {{5, 6}},
         StreamKind::invalidResponse},
    };
    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedUnixServer server(directory.filePath(QStringLiteral("traffic.sock")));
        // The script is in place before the stream opens, because the server answers as soon as
        // the request arrives.
        server.setScript({row.pieces, row.closeAtEnd});
        const auto stream = MihomoTrafficStream::open(server.path(), "GET /traffic HTTP/1.0\r\n\r\n");
        const StreamRun run = drain(stream);
        EXPECT_EQ(run.rates, row.rates);
        EXPECT_EQ(run.error, row.error);
    }
}

// Unread rates aren't queued: a newer one replaces the one waiting. Of 1, 2 and 3, the consumer
// that asks late gets 3, and the next call waits instead of returning an older rate.
TEST(TrafficStream, SlowConsumerSeesOnlyTheNewestRate) {
    QTemporaryDir directory;
    ScriptedUnixServer server(directory.filePath(QStringLiteral("traffic.sock")));
    server.setScript({{{"HTTP/1.1 200 OK\r\n\r\n{\"up\":1,\"down\":1}\n{\"up\":2,\"down\":2}\n{\"up\":3,\"down\":3}\n"}},
                      false});
    const auto stream = MihomoTrafficStream::open(server.path(), "GET /traffic HTTP/1.0\r\n\r\n");
    // The server sends its three rates as the request arrives, before the
    // consumer asks for any.
    ASSERT_TRUE(QTest::qWaitFor([&server] { return !server.requests().isEmpty(); }, kWaitMs));
    // Both calls to next share this source, and the stop is requested only during the second,
    // while it waits for a rate that never comes.
    std::stop_source stop;
    EXPECT_EQ(tessiv::testing::run(stream->next(stop.get_token())), (NetworkRates{3, 3}));

    // The consumer's stop ends the stream without an error and closes the connection.
    QTimer::singleShot(100, [&stop] { stop.request_stop(); });
    const std::optional<NetworkRates> after = tessiv::testing::run(stream->next(stop.get_token()));
    EXPECT_EQ(after, std::nullopt);
}

// Tells silence from absence. A server that never answers and one that falls silent after a rate
// both give timedOut, whereas a socket that doesn't exist gives unavailable. No limit is set here,
// so the test lasts as long as the stream's own.
TEST(TrafficStream, SilenceTimesOut) {
    QTemporaryDir directory;
    ScriptedUnixServer server(directory.filePath(QStringLiteral("traffic.sock")));
    ScriptedUnixServer::Script silent;
    silent.answer = false;
    server.setScript(silent);
    EXPECT_EQ(drain(MihomoTrafficStream::open(server.path(), "GET /traffic HTTP/1.0\r\n\r\n")).error, StreamKind::timedOut);
    // The connection stays open after the single rate; closing it would end the stream as
    // unavailable and hide the timeout.
    server.setScript({{{"HTTP/1.1 200 OK\r\n\r\n{\"up\":1,\"down\":1}\n"}}, false});
    const StreamRun run = drain(MihomoTrafficStream::open(server.path(), "GET /traffic HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(run.rates, (QList<NetworkRates>{NetworkRates{1, 1}}));
    EXPECT_EQ(run.error, StreamKind::timedOut);
    EXPECT_EQ(drain(MihomoTrafficStream::open(directory.filePath(QStringLiteral("missing.sock")), "x")).error,
              StreamKind::unavailable);
}

TEST_F(LiveTest, TrafficOfTheRealCoreEndsWhenItIsKilled) {
    startCore(m_engine);
    const auto stream = m_engine.trafficStream();
    // The core is killed once its first rate has come.
    ASSERT_TRUE(tessiv::testing::run(stream->next()).has_value());
    ::kill(pid_t(m_engine.session()->process->pid()), SIGKILL);
    // Further rates may have been received before the kill, so only the error is compared.
    const StreamRun run = drain(stream);
    EXPECT_EQ(run.error, StreamKind::unavailable);
    // The engine learns of the exit from the process, on its own turn of the loop.
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_engine.state().kind == State::Kind::failed; }, kWaitMs));
    EXPECT_EQ(m_engine.state(), State::failed(QStringLiteral("代理服务已停止，请重新连接。")));
}

}  // namespace

namespace {

// Uses the engine as a caller would, with one co_await after another. The document is taken by
// value so that it lives in the coroutine across the waits; the engine is a reference and must
// outlive the task. An exception from a step skips the rest and reaches capture.
QCoro::Task<int> scriptedRun(MihomoEngine& engine, QByteArray document) {
    co_await engine.start(document, QStringLiteral("A"), RouteMode::smart);
    // B is selected twice, so the sequence covers a real change from A and then a choice that
    // alters nothing.
    const QStringList commands = {QStringLiteral("B"), QStringLiteral("B")};
    for (const QString& node : commands) co_await engine.selectProxy(node);
    co_await engine.setMode(RouteMode::global);
    // Read before stop, while there is still a session to ask, and after the mode change, so the
    // result also shows that global mode kept the selected node.
    const auto selection = co_await engine.readSelection(engine.session(), {});
    co_await engine.stop();
    co_return selection.now == QLatin1String("B") ? 0 : 1;
}

// capture turns the int result into text, so success is "0"; a wrong node would give "1" and a
// thrown error another kind of result.
TEST_F(LiveTest, OneCoroutineDrivesAWholeSession) {
    EXPECT_EQ(tessiv::testing::capture(scriptedRun(m_engine, document())), CallResult::ofValue("0"));
}

}  // namespace
