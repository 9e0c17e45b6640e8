// Starting and stopping the core through the engine, against the real
// stand-in run through /bin/sh wrappers that add misbehaviour hooks.
#include "EngineTestSupport.h"
#include "StandInCore.h"

#include "engine/MihomoEngine.h"
#include "engine/MihomoEngineError.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using nlohmann::json;
using tessiv::MihomoEngine;
using tessiv::MihomoEngineError;
using tessiv::RouteMode;
using tessiv::testing::CallResult;
using State = tessiv::MihomoEngine::State;
using Kind = tessiv::MihomoEngineError::Kind;

namespace {

// Builds the expected wording through the engine's own error type, so the failure texts compared
// in these tests follow that type instead of being copied here.
QString text(Kind kind) { return MihomoEngineError(kind).text(); }

// Children of this process, and whether any of them is a zombie.
QStringList children() {
    QStringList pids;
    // Linux lists children under the thread that forked them, so every task of this process has to
    // be read; the main thread's file alone would miss a child started from another thread.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        // A thread may end between the listing and this open. Its file is then gone and is passed
        // over.
        if (file.open(QIODevice::ReadOnly)) {
            pids << QString::fromLatin1(file.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    return pids;
}

// Signal 0 delivers nothing and only checks that the pid can be signalled. A zombie still passes
// the check, so false after a stop means that the core was reaped as well as ended.
bool processExists(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

// Flattens a state into one comparable word. Only a failure carries its text along:
// State::failed("x") becomes "failed(x)", so two failures with different reasons compare as
// different, while the other kinds compare by kind alone.
std::string describeState(const State& state) {
    switch (state.kind) {
        case State::Kind::failed: return "failed(" + state.text.toStdString() + ")";
        case State::Kind::idle: return "idle";
        case State::Kind::starting: return "starting";
        case State::Kind::running: return "running";
        case State::Kind::stopping: return "stopping";
    }
    return "?";
}

// Plain strings let a failed comparison print the two state sequences in readable form.
std::vector<std::string> describe(const QList<State>& states) {
    std::vector<std::string> names;
    for (const State& state : states) names.push_back(describeState(state));
    return names;
}

// Fixture that gives each test its own engine, wrapper script, work folder and records folder, and
// collects the published states of that engine in m_states. A test may end with its core still
// running: TearDown stops it and then checks that no directory, record or child process is left,
// so these checks apply to every test here even where the body doesn't mention them.
class CoreStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_wrapper = tessiv::testing::writeHookWrapper(m_wrappers.path(), {});
        m_path = std::make_unique<tessiv::testing::ScopedEnvironment>("TESSIV_MIHOMO_PATH", m_wrapper.toUtf8());
        // Port 0 lets the system choose. Both nodes of the test document point at this one
        // listener.
        m_nodeServer.listen(QHostAddress::LocalHost, 0);
        // Counted after the node server listens, so that its descriptors belong to the baseline
        // and only what a test adds later shows up as a difference.
        m_descriptorsBefore = tessiv::testing::openDescriptorCount();
        watch(m_engine);
        m_engine.setTiming(fastTiming());
        m_engine.setRecords(ownRecords());
    }

    // The order matters: the stop has to finish and the event loop has to settle before anything
    // is counted, or clean-up still in progress would be reported as a leftover.
    void TearDown() override {
        tessiv::testing::capture(m_engine.stop());
        tessiv::testing::settleEventLoop();
        EXPECT_EQ(leftDirectories(), QStringList());
        EXPECT_EQ(leftRecords(), QStringList());
        EXPECT_EQ(children(), QStringList());
    }

    // Quick polls, and a start deadline with room for a loaded machine: the
    // cores here come up; the tests of the deadline itself shorten it.
    static MihomoEngine::Timing fastTiming() {
        MihomoEngine::Timing timing;
        timing.startDeadline = 60'000ms;
        timing.controllerPoll = 20ms;
        timing.stopGrace = 500ms;
        timing.stopPoll = 10ms;
        return timing;
    }

    // Records and work directories in folders of this test's own, so that no
    // other program's cores are ever counted as ours.
    QString recordsDirectory() const { return m_wrappers.filePath(QStringLiteral("cores")); }
    // Records live below m_wrappers and work directories below m_work. Keeping them apart lets
    // leftDirectories() treat any entry of m_work as a leftover. The "cores" folder isn't created
    // here, and RefusesDocumentsBeforeCreatingAnything relies on its absence.
    tessiv::CoreRecords ownRecords() const { return tessiv::CoreRecords(recordsDirectory(), m_work.path()); }

    // The work directories of this test's cores that are still there.
    QStringList leftDirectories() const {
        // Hidden and System widen the listing to dot files, sockets and dangling links, so that a
        // stray socket counts as a leftover too.
        return QDir(m_work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // The engine's records of cores not yet forgotten.
    QStringList leftRecords() const {
        // A folder that doesn't exist lists as empty, so this also holds in tests where no core
        // was ever recorded.
        return QDir(recordsDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Appends each published state in the order of the signals. Only engines passed in here are
    // recorded; a second engine made by a test stays out of m_states unless it is watched as well.
    void watch(MihomoEngine& engine) {
        QObject::connect(&engine, &MihomoEngine::stateChanged, [this](const State& state) { m_states.append(state); });
    }

    // Uses a wrapper that runs the stand-in with these hooks.
    void useHooks(const QStringList& hooks) {
        // The old override has to end first. Assigning the new one directly would construct it
        // before the old one is destroyed, and the end of the old scope would come after the new
        // value was set. A core that is already running keeps the wrapper it was started with; new
        // hooks count from the next start.
        m_path.reset();
        m_wrapper = tessiv::testing::writeHookWrapper(m_wrappers.path(), hooks);
        m_path = std::make_unique<tessiv::testing::ScopedEnvironment>("TESSIV_MIHOMO_PATH", m_wrapper.toUtf8());
    }

    // A document with the nodes A and B. With port 0 each call asks for a free loopback port
    // again, so two calls may differ; a test that needs the port must read it back from the
    // document or pass its own.
    QByteArray document(int port = 0) {
        return tessiv::testing::standInDocument(port ? port : tessiv::testing::freeLoopbackPort(),
                                                QStringLiteral("not-the-secret"),
                                                {{QStringLiteral("A"), m_nodeServer.serverPort()},
                                                 {QStringLiteral("B"), m_nodeServer.serverPort()}});
    }

    // Runs a start to its end and returns its outcome: the port as text, an engine error or a
    // cancellation. The defaults are node B in global mode, and a default stop_token belongs to no
    // stop source, so it can't cancel anything.
    CallResult start(const QByteArray& configuration, const QString& node = QStringLiteral("B"),
                     RouteMode mode = RouteMode::global, std::stop_token stop = {}) {
        return tessiv::testing::capture(m_engine.start(configuration, node, mode, stop));
    }

    // Members are destroyed in reverse order of declaration, so the engine goes before the
    // environment override and before both temporary folders. Moving m_engine above them would let
    // it outlive the folders its cores work in.
    QTemporaryDir m_wrappers;
    QTemporaryDir m_work;
    QString m_wrapper;
    std::unique_ptr<tessiv::testing::ScopedEnvironment> m_path;
    QTcpServer m_nodeServer;
    int m_descriptorsBefore = 0;
    MihomoEngine m_engine;
    QList<State> m_states;
};

TEST_F(CoreStartTest, StartsWithNodeAndModeThenStopsWithoutLeftovers) {
    const QByteArray configuration = document();
    // Read back from the document because start() is expected to return exactly this port as
    // decimal text.
    const int port = json::parse(configuration.toStdString())["mixed-port"].get<int>();
    ASSERT_EQ(start(configuration), CallResult::ofValue(QByteArray::number(port)));
    EXPECT_EQ(describe(m_states), (std::vector<std::string>{"starting", "running"}));

    auto session = m_engine.session();
    ASSERT_TRUE(session);
    const QString directory = session->directory;
    EXPECT_TRUE(directory.startsWith(m_work.path() + QStringLiteral("/tessiv-core.")));
    EXPECT_TRUE(QFileInfo::exists(recordsDirectory() + QLatin1Char('/') + QFileInfo(directory).fileName() +
                                  QStringLiteral(".json")));
    // Outside tests the cores work in the machine's temporary folder.
    EXPECT_EQ(MihomoEngine().records().workDirectoryTemplate(), QStringLiteral("/tmp/tessiv-core.XXXXXX"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &info), 0);
    // The mask keeps the permission bits only. 0700 means that no other user can enter the
    // directory that holds the controller socket.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(session->controller.path, directory + QStringLiteral("/api.sock"));
    // 32 bytes in Base64 make 44 characters: ten groups of four for 30 bytes, and one group with a
    // single "=" for the last two.
    EXPECT_EQ(session->controller.secret.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(session->controller.secret.toLatin1()).size(), 32);

    const qint64 pid = session->process->pid();
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    // Every entry in environ ends with a NUL, so the split leaves an empty piece at the end, which
    // is removed below. Sorting makes the comparison independent of the order in which the
    // variables were passed.
    QByteArrayList variables = environ.readAll().split('\0');
    environ.close();
    variables.removeAll(QByteArray());
    std::sort(variables.begin(), variables.end());
    // An exact match, not a search for the three names: any variable inherited from the test
    // process, TESSIV_MIHOMO_PATH among them, would fail here.
    EXPECT_EQ(variables, (QByteArrayList{"HOME=" + QFile::encodeName(directory), "PATH=/usr/bin:/bin",
                                         "TMPDIR=" + QFile::encodeName(directory)}));
    // The edited document names its socket by the relative name "api.sock", so the core must run
    // in its work directory for the socket to appear at the controller's path.
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), directory);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/1").arg(pid)).symLinkTarget(), QStringLiteral("/dev/null"));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/fd/2").arg(pid)).symLinkTarget(), QStringLiteral("/dev/null"));

    // Asks the core itself rather than the engine, so this shows that the mode and, below, the
    // node took effect. "global" and "B" are the defaults of start().
    const auto live = tessiv::testing::capture(session->controller.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 2s));
    EXPECT_EQ(json::parse(live.value.toStdString())["mode"], "global");
    const auto selection =
        tessiv::testing::capture(session->controller.request(QStringLiteral("GET"), QStringLiteral("/proxies/GLOBAL"), {}, 2s));
    EXPECT_EQ(json::parse(selection.value.toStdString())["now"], "B");

    // Released before the stop, so that this test holds no part of the session when the
    // descriptors are counted below.
    session.reset();
    tessiv::testing::capture(m_engine.stop());
    EXPECT_EQ(describe(m_states), (std::vector<std::string>{"starting", "running", "stopping", "idle"}));
    EXPECT_FALSE(m_engine.session());
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_FALSE(processExists(pid));
    // Descriptors may be closed by deferred deletions that need the event loop, so it settles
    // before the count.
    tessiv::testing::settleEventLoop();
    EXPECT_EQ(tessiv::testing::openDescriptorCount(), m_descriptorsBefore) << tessiv::testing::openDescriptors().join(QLatin1Char(' ')).toStdString();
}

// Works on the document alone, without starting a core. The input asks for listeners and addresses
// that reach beyond this machine; the output must have these removed or forced to local values,
// and must keep everything else as it was.
TEST_F(CoreStartTest, EditsTheDocumentForTheCore) {
    json input = json::parse(document(7890).toStdString());
    input["external-controller"] = "0.0.0.0:9090";
    input["external-controller-tls"] = "0.0.0.0:9443";
    input["external-controller-pipe"] = "pipe";
    input["external-doh-server"] = "/dns";
    input["allow-lan"] = true;
    input["bind-address"] = "*";
    // A key the engine has no rule for. It must come through unchanged, and its slash serves the
    // check of the raw bytes below.
    input["custom"] = {{"path", "a/b"}};
    int port = 0;
    const QByteArray edited = MihomoEngine::editedConfiguration(QByteArray::fromStdString(input.dump()), RouteMode::smart,
                                                               QStringLiteral("c2VjcmV0"), &port);
    EXPECT_EQ(port, 7890);
    // Checked on the bytes because parsing would hide a difference: "a\/b" and "a/b" are the same
    // string once parsed.
    EXPECT_TRUE(edited.contains(R"("path":"a/b")"));  // "/" is not escaped
    const json output = json::parse(edited.toStdString());
    EXPECT_EQ(output["mode"], "rule");
    EXPECT_EQ(output["allow-lan"], false);
    EXPECT_EQ(output["bind-address"], "127.0.0.1");
    EXPECT_EQ(output["external-controller-unix"], "api.sock");
    EXPECT_EQ(output["secret"], "c2VjcmV0");
    for (const char* removed : {"external-controller", "external-controller-tls", "external-controller-pipe",
                                "external-doh-server"}) {
        EXPECT_FALSE(output.contains(removed)) << removed;
    }
    // Compares the remainder by taking the keys that the edit may touch out of both sides. A key
    // that the edit dropped, added or altered beyond these makes the two differ.
    json expectedRest = input;
    for (const char* key : {"mode", "allow-lan", "bind-address", "secret", "external-controller",
                            "external-controller-tls", "external-controller-pipe", "external-doh-server"}) {
        expectedRest.erase(key);
    }
    json rest = output;
    for (const char* key : {"mode", "allow-lan", "bind-address", "secret", "external-controller-unix"}) rest.erase(key);
    // Erasing a key that isn't there does nothing, so this line holds whether or not the input has
    // the entry.
    expectedRest.erase("external-controller-unix");
    EXPECT_EQ(rest, expectedRest);
    // The port argument is left out here, and the second mode is checked: smart gave "rule" above,
    // global stays "global".
    EXPECT_EQ(json::parse(MihomoEngine::editedConfiguration(QByteArray::fromStdString(input.dump()), RouteMode::global,
                                                            QStringLiteral("x"))
                              .toStdString())["mode"],
              "global");
}

TEST_F(CoreStartTest, RefusesDocumentsBeforeCreatingAnything) {
    // Inserts the value as raw JSON, so that each row decides its type as well: 7890.0 stays a
    // floating-point number and "\"7890\"" a string.
    const auto withPort = [](const char* value) {
        return QByteArray(R"({"proxies":[],"mixed-port":)") + value + "}";
    };
    struct Row {
        const char* name;
        QByteArray document;
    };
    // Ports are valid from 1 to 65535. The rows just outside catch a narrowing conversion, since
    // in 16 bits 65536 would turn into 0 and -1 into 65535. 2^64 is one more than an unsigned
    // 64-bit integer can hold.
    const std::vector<Row> rows = {
        {"not JSON", "mixed-port: 7890"}, {"an array", "[7890]"},        {"no port", "{}"},
        {"port 0", withPort("0")},        {"port 65536", withPort("65536")}, {"port -1", withPort("-1")},
        {"port as text", withPort("\"7890\"")}, {"port 7890.0", withPort("7890.0")}, {"port true", withPort("true")},
        {"port 2^64", withPort("18446744073709551616")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_states.clear();
        EXPECT_EQ(start(row.document), CallResult::ofError(Kind::invalidConfiguration));
        EXPECT_EQ(describe(m_states),
                  (std::vector<std::string>{"starting", describeState(State::failed(text(Kind::invalidConfiguration)))}));
        // The refusal has to come before any side effect: no work directory, no records folder and
        // no launch logged by the wrapper. The states still show "starting" and then the failure.
        EXPECT_EQ(leftDirectories(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(recordsDirectory()));
        EXPECT_EQ(tessiv::testing::launchedCoreDirectories(m_wrappers.path()), QStringList());
        EXPECT_FALSE(m_engine.session());
    }
}

TEST_F(CoreStartTest, LocatesTheCoreOrRefusesThePath) {
    QTemporaryDir files;
    const QString plain = files.filePath(QStringLiteral("plain"));
    // Opening for writing creates an empty file without execute permission; the temporary QFile
    // closes it again at the end of the statement.
    QFile(plain).open(QIODevice::WriteOnly);
    const QString linkToPlain = files.filePath(QStringLiteral("link-to-plain"));
    QFile::link(plain, linkToPlain);
    const QString linkToCore = files.filePath(QStringLiteral("link-to-core"));
    QFile::link(m_wrapper, linkToCore);
    struct Row {
        const char* name;
        QByteArray path;
        // Empty means that the path is accepted.
        std::optional<Kind> error;
    };
    const std::vector<Row> rows = {
        {"relative", "bin/mihomo", Kind::invalidExecutable},
        {"a directory", files.path().toUtf8(), Kind::invalidExecutable},
        {"not executable", plain.toUtf8(), Kind::invalidExecutable},
        {"link to a file that is not executable", linkToPlain.toUtf8(), Kind::invalidExecutable},
        {"missing", files.filePath(QStringLiteral("none")).toUtf8(), Kind::invalidExecutable},
        {"link to the core", linkToCore.toUtf8(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Covers the fixture's value for one pass of the loop only.
        const tessiv::testing::ScopedEnvironment path("TESSIV_MIHOMO_PATH", row.path);
        if (row.error) {
            // EXPECT_THROW checks only the type. The inner handler looks at the kind and throws
            // again, so that the outer macro still sees the exception.
            EXPECT_THROW(
                {
                    try {
                        MihomoEngine::executablePath();
                    } catch (const MihomoEngineError& error) {
                        EXPECT_EQ(error.kind(), *row.error);
                        throw;
                    }
                },
                MihomoEngineError);
        } else {
            // The link is resolved: the result is the wrapper's canonical path, not the path of
            // the link in the variable.
            EXPECT_EQ(MihomoEngine::executablePath(), QFileInfo(m_wrapper).canonicalFilePath());
        }
    }
    // A relative path is refused before the document is even read.
    const tessiv::testing::ScopedEnvironment relative("TESSIV_MIHOMO_PATH", QByteArray("bin/mihomo"));
    m_states.clear();
    // The document is invalid too, so the kind of the error shows which check came first: had the
    // document been read, this would be invalidConfiguration.
    EXPECT_EQ(start("not a document"), CallResult::ofError(Kind::invalidExecutable));
    // The wording is spelled out here instead of taken from text(), so a change to this message
    // fails this test.
    EXPECT_EQ(describe(m_states), (std::vector<std::string>{
                                      "starting", describeState(State::failed(QStringLiteral("代理组件不可用，请重新安装客户端。")))}));
}

// One way for a start to fail, with the error it must end in. A deadline of zero keeps the one
// from fastTiming().
struct OutcomeRow {
    const char* name;
    QStringList hooks;
    QString node;
    qsizetype documentPadding;  // bytes of filler so the document outgrows the pipe
    Kind error;
    // Rows that can only end at the start deadline shorten it: long enough
    // for the core to answer where the row needs an answer first.
    std::chrono::milliseconds deadline{0};
};

TEST_F(CoreStartTest, MisbehavingCoresEndAsTheOutcomeTableSays) {
    // The 1 << 20 bytes of filler are 1 MiB, well above the 64 KiB that a Linux pipe holds by
    // default, so the hand-over can't finish until the core reads. The last three rows use no
    // hook: the core behaves, and the requested node matches neither A nor B.
    const std::vector<OutcomeRow> rows = {
        {"exits at once", {QStringLiteral("exit-at-once")}, QStringLiteral("A"), 0, Kind::childExited},
        {"closes its input early", {QStringLiteral("close-input-after=100")}, QStringLiteral("A"), 1 << 20,
         Kind::childExited},
        {"never reads its input", {QStringLiteral("never-read-input")}, QStringLiteral("A"), 1 << 20,
         Kind::controllerUnavailable, 1500ms},
        {"never opens its socket", {QStringLiteral("no-controller")}, QStringLiteral("A"), 0,
         Kind::controllerUnavailable, 1500ms},
        {"reports another port", {QStringLiteral("report-port=1")}, QStringLiteral("A"), 0, Kind::noLocalPort, 15'000ms},
        {"accepts PUT without changing now", {QStringLiteral("put-keeps-current")}, QStringLiteral("B"), 0,
         Kind::controllerUnavailable},
        {"unlisted node", {}, QStringLiteral("Z"), 0, Kind::proxyUnavailable},
        {"reserved node in lower case", {}, QStringLiteral("direct"), 0, Kind::proxyUnavailable},
        {"empty node", {}, QString(), 0, Kind::proxyUnavailable},
    };
    // One engine serves all rows, so every row after the first also starts from the failed state
    // of the one before.
    for (const OutcomeRow& row : rows) {
        SCOPED_TRACE(row.name);
        useHooks(row.hooks);
        json configuration = json::parse(document().toStdString());
        if (row.documentPadding > 0) configuration["padding"] = std::string(size_t(row.documentPadding), 'p');
        m_states.clear();
        auto timing = fastTiming();
        if (row.deadline.count() > 0) timing.startDeadline = row.deadline;
        m_engine.setTiming(timing);
        // A fresh baseline for each row, so that a leak is reported at the row that caused it.
        const int descriptors = tessiv::testing::openDescriptorCount();
        EXPECT_EQ(start(QByteArray::fromStdString(configuration.dump()), row.node), CallResult::ofError(row.error));
        // Stops the test here if nothing was published, because back() on an empty list is
        // undefined.
        ASSERT_FALSE(m_states.isEmpty());
        EXPECT_EQ(describeState(m_states.back()), describeState(State::failed(text(row.error))));
        EXPECT_FALSE(m_engine.session());
        tessiv::testing::settleEventLoop();
        EXPECT_EQ(leftDirectories(), QStringList());
        EXPECT_EQ(leftRecords(), QStringList());
        EXPECT_EQ(children(), QStringList());
        EXPECT_EQ(tessiv::testing::openDescriptorCount(), descriptors);
    }
}

TEST_F(CoreStartTest, CoreIgnoringSigtermIsKilled) {
    useHooks({QStringLiteral("ignore-term")});
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    // Read now, because the engine has no session to ask once it has stopped.
    const qint64 pid = m_engine.session()->process->pid();
    tessiv::testing::capture(m_engine.stop());
    EXPECT_EQ(describe(m_states), (std::vector<std::string>{"starting", "running", "stopping", "idle"}));
    EXPECT_FALSE(processExists(pid));
}

// The core is killed from outside, without a call to the engine, which must notice by itself while
// the event loop runs. The states go straight from running to failed, with no "stopping" between.
TEST_F(CoreStartTest, CoreExitingOnItsOwnPublishesFailedOnce) {
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    // Kept after the core is dead, to show below that requireCurrent() reports an engine error for
    // it.
    const auto session = m_engine.session();
    const QString directory = session->directory;
    ::kill(pid_t(session->process->pid()), SIGKILL);
    // Limits the wait, so that an exit that goes unnoticed fails the checks below instead of
    // hanging the test.
    QElapsedTimer clock;
    clock.start();
    while (m_engine.session() && clock.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(describe(m_states),
              (std::vector<std::string>{"starting", "running", describeState(State::failed(text(Kind::childExited)))}));
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_THROW(m_engine.requireCurrent(session), MihomoEngineError);
    tessiv::testing::capture(m_engine.stop());
    EXPECT_EQ(describeState(m_states.back()), "idle");
    // Starting, running, failed, idle: stopping an engine that has already failed adds one state
    // and no "stopping".
    EXPECT_EQ(m_states.size(), 4);
}

// A caller holding an old session must be able to tell two cases apart. If its stop was requested
// or a newer session has taken over, it gets Cancelled; if the core died and nothing replaced it,
// it gets an engine error, as the test above shows.
TEST_F(CoreStartTest, RequireCurrentTellsSupersededFromDead) {
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    const auto first = m_engine.session();
    EXPECT_NO_THROW(m_engine.requireCurrent(first));
    std::stop_source stopped;
    stopped.request_stop();
    // The session is still the current one here, so the exception comes from the requested stop
    // alone.
    EXPECT_THROW(m_engine.requireCurrent(first, stopped.get_token()), tessiv::Cancelled);
    tessiv::testing::capture(m_engine.stop());
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    EXPECT_THROW(m_engine.requireCurrent(first), tessiv::Cancelled);
}

// A refused start must not publish anything, since a "starting" or "failed" from it would
// misreport the core that is in place. This is checked once while running and once while stopping.
TEST_F(CoreStartTest, SecondStartIsBusyAndLeavesTheStateAlone) {
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    m_states.clear();
    EXPECT_EQ(start(document()), CallResult::ofError(Kind::busy));
    EXPECT_TRUE(m_states.isEmpty());

    // While stopping: still busy, and stopping stays.
    useHooks({QStringLiteral("ignore-term")});
    // The running core still has the wrapper without hooks, so it is stopped and replaced by one
    // that ignores SIGTERM. That keeps the engine in stopping long enough for the second start to
    // meet it.
    tessiv::testing::capture(m_engine.stop());
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    // Held without being waited for. The state is already stopping when the call returns, and the
    // stop is completed further down.
    auto stopping = m_engine.stop();
    EXPECT_EQ(m_engine.state().kind, State::Kind::stopping);
    m_states.clear();
    EXPECT_EQ(start(document()), CallResult::ofError(Kind::busy));
    EXPECT_TRUE(m_states.isEmpty());
    EXPECT_EQ(m_engine.state().kind, State::Kind::stopping);
    tessiv::testing::capture(std::move(stopping));
    EXPECT_EQ(m_engine.state().kind, State::Kind::idle);
}

// No stop is needed between the two starts: a failed engine accepts the next one directly, and the
// hooks are cleared so that it can succeed.
TEST_F(CoreStartTest, AStartFromFailedProceeds) {
    useHooks({QStringLiteral("exit-at-once")});
    EXPECT_EQ(start(document()).kind, CallResult::Kind::engineError);
    EXPECT_EQ(m_engine.state().kind, State::Kind::failed);
    useHooks({});
    EXPECT_EQ(start(document()).kind, CallResult::Kind::value);
    EXPECT_EQ(m_engine.state().kind, State::Kind::running);
}

TEST_F(CoreStartTest, CancellationBeforeAndDuringTheStart) {
    std::stop_source early;
    early.request_stop();
    // With the stop requested beforehand the start ends before it publishes even "starting".
    EXPECT_EQ(start(document(), QStringLiteral("A"), RouteMode::smart, early.get_token()), CallResult::ofCancelled());
    EXPECT_TRUE(m_states.isEmpty());

    // The core never opens its socket, so once it runs (its wrapper has
    // logged its work directory) the start can only be waiting for the
    // controller when the stop arrives.
    useHooks({QStringLiteral("no-controller")});
    std::stop_source during;
    QTimer running;
    // Fires from the event loop while the start is waiting. It may fire again before the start
    // returns; repeated requests on the same source have no further effect.
    QObject::connect(&running, &QTimer::timeout, [&] {
        if (!tessiv::testing::launchedCoreDirectories(m_wrappers.path()).isEmpty()) during.request_stop();
    });
    running.start(10);
    EXPECT_EQ(start(document(), QStringLiteral("A"), RouteMode::smart, during.get_token()), CallResult::ofCancelled());
    // A cancelled start winds down through stopping to idle. It doesn't count as a failure.
    EXPECT_EQ(describe(m_states), (std::vector<std::string>{"starting", "stopping", "idle"}));
    // One logged launch proves that the cancellation hit a core already launched, not a start that
    // had yet to begin.
    EXPECT_EQ(tessiv::testing::launchedCoreDirectories(m_wrappers.path()).size(), 1);
    EXPECT_EQ(leftDirectories(), QStringList());
}

// Two requests to end the same session overlap, and the final state depends on both. Between two
// failures the first reason stays, so "x" wins over "y"; a request for idle replaces an earlier
// failure. The core ignores SIGTERM so that the first request takes time.
TEST_F(CoreStartTest, SecondStopRequestForIdleOverridesFailed) {
    useHooks({QStringLiteral("ignore-term")});
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    const auto session = m_engine.session();
    auto failing = m_engine.terminate(session, State::failed(QStringLiteral("x")));
    auto failingAgain = m_engine.terminate(session, State::failed(QStringLiteral("y")));
    // Waiting for the second request alone is enough for the final state to be published.
    tessiv::testing::capture(std::move(failingAgain));
    EXPECT_EQ(describeState(m_states.back()), "failed(x)");

    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    const auto second = m_engine.session();
    auto failed = m_engine.terminate(second, State::failed(QStringLiteral("x")));
    auto idle = m_engine.terminate(second, State::idle());
    tessiv::testing::capture(std::move(idle));
    tessiv::testing::capture(std::move(failed));
    EXPECT_EQ(describeState(m_states.back()), "idle");
}

// Both engines share the records folder and the work folder, so only their own directories and
// secrets keep the cores apart.
TEST_F(CoreStartTest, TwoEnginesAtOnceHaveTheirOwnCores) {
    MihomoEngine other;
    other.setTiming(fastTiming());
    other.setRecords(ownRecords());
    ASSERT_EQ(start(document()).kind, CallResult::Kind::value);
    ASSERT_EQ(tessiv::testing::capture(other.start(document(), QStringLiteral("A"), RouteMode::smart)).kind,
              CallResult::Kind::value);
    const auto first = m_engine.session();
    const auto second = other.session();
    EXPECT_NE(first->directory, second->directory);
    EXPECT_NE(first->controller.secret, second->controller.secret);
    // The socket of the first core with the secret of the second: the request reaches a live core
    // and must be turned down with 401.
    const tessiv::MihomoController crossed{first->controller.path, second->controller.secret};
    EXPECT_EQ(tessiv::testing::capture(crossed.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 2s)),
              CallResult::ofStatus(401));
    // Ending one core must leave the other engine and its state untouched.
    tessiv::testing::capture(other.stop());
    EXPECT_EQ(m_engine.state().kind, State::Kind::running);
}

// The filler is larger than a pipe holds, so the document has to go over in several writes as the
// core drains it. A document cut short would not be valid JSON, so the successful start shows that
// all of it arrived.
TEST_F(CoreStartTest, SlowReaderGetsTheWholeDocument) {
    useHooks({QStringLiteral("slow-read=65536")});
    json configuration = json::parse(document().toStdString());
    configuration["padding"] = std::string(1 << 20, 'p');
    EXPECT_EQ(start(QByteArray::fromStdString(configuration.dump())).kind, CallResult::Kind::value);
}

TEST_F(CoreStartTest, NeverReadingCoreFailsAtTheRealDeadlineWithoutBlocking) {
    // Goes back to the default timing in place of the fixture's, because this test measures the
    // deadline that the engine really uses.
    m_engine.setTiming(MihomoEngine::Timing{});
    useHooks({QStringLiteral("never-read-input")});
    json configuration = json::parse(document().toStdString());
    configuration["padding"] = std::string(1 << 20, 'p');
    // Counts how often the event loop gets to run a 10 ms timer during the start, which tells a
    // waiting engine from one blocked in a write.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    // Measured on the clock the engine takes its deadline from.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(start(QByteArray::fromStdString(configuration.dump())), CallResult::ofError(Kind::controllerUnavailable));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // Recorded in the test report so that the margins can be read there even when the test passes.
    RecordProperty("elapsed_ms", int(elapsed.count()));
    RecordProperty("ticks", ticks);
    // The deadline cannot pass early, whatever the load.
    EXPECT_GE(elapsed.count(), MihomoEngine::Timing{}.startDeadline.count());
    // The loop kept serving timers meanwhile: one blocked in the hand-over
    // would fire the ticker once at its end, however long it took.
    EXPECT_GT(ticks, 10);
}

// Repetition makes a small leak visible: one descriptor lost per start would add 200 in either
// loop. The first loop covers starts that fail, the second complete cycles of start and stop.
TEST_F(CoreStartTest, ManyStartsLeaveNoDescriptorOrChild) {
    const int descriptors = tessiv::testing::openDescriptorCount();
    constexpr int kRounds = 200;
    useHooks({QStringLiteral("exit-at-once")});
    for (int i = 0; i < kRounds; ++i) {
        // Asserts rather than expects, so the loop ends at the first wrong round and names it.
        ASSERT_EQ(start(document()), CallResult::ofError(Kind::childExited)) << i;
    }
    useHooks({});
    for (int i = 0; i < kRounds; ++i) {
        const CallResult started = start(document(), i % 2 ? QStringLiteral("A") : QStringLiteral("B"));
        ASSERT_EQ(started.kind, CallResult::Kind::value) << i << ": " << describe(started);
        tessiv::testing::capture(m_engine.stop());
    }
    tessiv::testing::settleEventLoop();
    EXPECT_EQ(tessiv::testing::openDescriptorCount(), descriptors);
    EXPECT_EQ(children(), QStringList());
    siginfo_t info{};
    // With WNOHANG, a child that still runs would give 0 and a zombie would be collected, also
    // with 0. Only a process without any child gets -1 with ECHILD, so this covers both cases.
    EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), -1);  // nothing left to reap
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(CoreStartTest, RestartOnThePortOfAStoppedCoreWithOpenConnections) {
    // Without a preferred port the engine picks a free one. It is kept, because the same number
    // has to work for the second start.
    const int port = MihomoEngine::availableProxyPort(std::nullopt);
    ASSERT_EQ(start(document(port)), CallResult::ofValue(QByteArray::number(port)));
    // The far end of a tunnel through the core, so that the core has a connection open when it is
    // stopped.
    QTcpServer web;
    web.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(60'000));
    client.write("CONNECT 127.0.0.1:" + QByteArray::number(web.serverPort()) + " HTTP/1.1\r\n\r\n");
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    // The client's data arrives only while events are processed, and the answer may come in
    // pieces, so they are gathered until the blank line that ends the header.
    while (!answer.contains("\r\n\r\n") && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        answer += client.readAll();
    }
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200"));
    // The core closes its side first when it stops: TIME_WAIT on its port.
    tessiv::testing::capture(m_engine.stop());
    // The probe must accept the port that was just given up, and the start below then shows that a
    // core can really listen on it.
    EXPECT_EQ(MihomoEngine::availableProxyPort(port), port);
    EXPECT_EQ(start(document(port)), CallResult::ofValue(QByteArray::number(port)));
    EXPECT_EQ(m_engine.state().kind, State::Kind::running);
}

TEST(LocalProxyPort, ProbesTheLoopbackPort) {
    // The first values outside 1 to 65535 on both sides, and 0, which for a listener would mean
    // any port.
    for (const int port : {0, 65536, -1}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(MihomoEngine::availableProxyPort(port), MihomoEngineError);
    }
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    EXPECT_THROW(MihomoEngine::availableProxyPort(taken.serverPort()), MihomoEngineError);
    // A listener on all IPv4 addresses covers the loopback address as well, so its port has to
    // count as taken.
    QTcpServer wildcard;
    ASSERT_TRUE(wildcard.listen(QHostAddress::AnyIPv4, 0));
    EXPECT_THROW(MihomoEngine::availableProxyPort(wildcard.serverPort()), MihomoEngineError);

    const int free = tessiv::testing::freeLoopbackPort();
    EXPECT_EQ(MihomoEngine::availableProxyPort(free), free);
    EXPECT_GT(MihomoEngine::availableProxyPort(std::nullopt), 0);
}

TEST(LocalProxyPort, PortInTimeWaitIsAvailable) {
    // The listening side closes first, so its end of the connection stays in
    // TIME_WAIT on the port after the listener is gone.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const int port = listener.serverPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(listener.waitForNewConnection(5000));
    QTcpSocket* accepted = listener.nextPendingConnection();
    // Whoever closes first ends up in TIME_WAIT. The accepted side closes before the client does,
    // so the state stays on the listener's port and not on the client's.
    accepted->close();
    listener.close();
    // Lets the client see the other side's close before it closes its own end, which completes the
    // shutdown in that order.
    client.waitForDisconnected(2000);
    client.close();
    // On Linux a plain bind to a port in this state is refused unless SO_REUSEADDR is set, so a
    // probe without it would wrongly call the port taken.
    EXPECT_EQ(MihomoEngine::availableProxyPort(port), port);
}

}  // namespace
