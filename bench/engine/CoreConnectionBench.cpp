// Setting up a connection through the stand-in core's mixed port (CONNECT and
// a small GET) against the same GET on a direct loopback connection, and
// against a minimal relay that does only what this exchange needs (what any
// relay pays on this machine), without and with a thousand idle tunnels open,
// and the descriptors an idle tunnel holds; the system calls the core
// makes for one tunnel, counted by strace; and what thousands of tunnels
// waiting to pass a reset on cost the core.
#include "EngineTestSupport.h"
#include "MixedPortClient.h"
#include "SilentFarSide.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <vector>

namespace {

const QString kSecret = QStringLiteral("bench-secret");
const QByteArray kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers every request head with a two-byte body.
QByteArray answerHeads(QByteArray& received) {
    if (!received.contains("\r\n\r\n")) return {};
    received.clear();
    return kReply;
}

bool readUntil(int fd, const QByteArray& end) {
    QByteArray bytes;
    char buffer[1024];
    while (!bytes.endsWith(end)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        bytes.append(buffer, n);
    }
    return true;
}

bool exchange(int fd, const QByteArray& request, const QByteArray& end) {
    return ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size() && readUntil(fd, end);
}

// An open CONNECT tunnel through the mixed port, or -1.
int openTunnel(int mixedPort, int webPort) {
    const int fd = tessiv::testing::connectLoopback(mixedPort);
    if (fd < 0) return -1;
    if (!exchange(fd, "CONNECT 127.0.0.1:" + QByteArray::number(webPort) + " HTTP/1.1\r\n\r\n", "\r\n\r\n")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

qint64 descriptorsOf(qint64 pid) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// Nanoseconds the process has run on a CPU (all its threads), from the
// scheduler's own account: other work on the machine does not count.
double cpuNanosecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    return stat.readAll().split(' ').value(0).toDouble();
}

// Direct and through-the-core samples taken in turns, so that both see the same machine.
bool sample(int rounds, int mixedPort, int webPort, std::vector<double>& direct, std::vector<double>& relayed) {
    const QByteArray get = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        int fd = tessiv::testing::connectLoopback(webPort);
        if (fd < 0 || !exchange(fd, get, "ok")) return false;
        direct.push_back(double(clock.nsecsElapsed()) / 1e3);
        ::close(fd);
        clock.restart();
        fd = openTunnel(mixedPort, webPort);
        if (fd < 0 || !exchange(fd, get, "ok")) return false;
        relayed.push_back(double(clock.nsecsElapsed()) / 1e3);
        ::close(fd);
    }
    return true;
}

// The minimal relay, started beside the benchmark; it says its port when it listens.
class MinimalRelay {
public:
    bool start() {
        m_process.start(QStringLiteral(TESSIV_MINIMAL_RELAY), {});
        if (!m_process.waitForStarted(tessiv::testing::kPatientMs)) return false;
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(tessiv::testing::kPatientMs)) return false;
        }
        m_port = m_process.readLine().trimmed().toInt();
        return m_port > 0;
    }
    ~MinimalRelay() {
        m_process.kill();
        m_process.waitForFinished(tessiv::testing::kPatientMs);
    }
    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    int m_port = 0;
};

void ConnectAndGetAgainstDirect(benchmark::State& state) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    constexpr int kIdle = 1000;
    constexpr int kRounds = 1000;
    tessiv::testing::ThreadedLoopbackServer web(answerHeads);
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    tessiv::testing::StandInCore core;
    if (!core.start(tessiv::testing::standInDocument(mixedPort, kSecret, {{QStringLiteral("A"), 1}}))) {
        state.SkipWithError("stand-in core did not start");
        return;
    }
    MinimalRelay minimal;
    if (!minimal.start()) return state.SkipWithError("the minimal relay did not start");
    for (auto _ : state) {
        std::vector<double> direct, relayed, directWithIdle, relayedWithIdle, directBesideMinimal, minimallyRelayed;
        if (!sample(100, mixedPort, web.port(), direct, relayed) ||
            !sample(100, minimal.port(), web.port(), directBesideMinimal, minimallyRelayed)) {
            return state.SkipWithError("warm-up failed");
        }
        direct.clear();
        relayed.clear();
        directBesideMinimal.clear();
        minimallyRelayed.clear();
        // The core and the minimal relay in turns, a block each, so that both see the same machine.
        constexpr int kBlocks = 4;
        double coreCpu = 0;
        double minimalCpu = 0;
        for (int block = 0; block < kBlocks; ++block) {
            double before = cpuNanosecondsOf(core.pid());
            if (!sample(kRounds / kBlocks, mixedPort, web.port(), direct, relayed)) {
                return state.SkipWithError("a connection failed");
            }
            coreCpu += cpuNanosecondsOf(core.pid()) - before;
            before = cpuNanosecondsOf(minimal.pid());
            if (!sample(kRounds / kBlocks, minimal.port(), web.port(), directBesideMinimal, minimallyRelayed)) {
                return state.SkipWithError("a connection through the minimal relay failed");
            }
            minimalCpu += cpuNanosecondsOf(minimal.pid()) - before;
        }
        const double cpuPerTunnel = coreCpu / kRounds;
        const qint64 before = descriptorsOf(core.pid());
        std::vector<int> idle;
        for (int i = 0; i < kIdle; ++i) {
            const int fd = openTunnel(mixedPort, web.port());
            if (fd < 0) return state.SkipWithError("an idle tunnel failed");
            idle.push_back(fd);
        }
        const qint64 after = descriptorsOf(core.pid());
        if (!sample(kRounds, mixedPort, web.port(), directWithIdle, relayedWithIdle)) {
            return state.SkipWithError("a connection failed next to the idle tunnels");
        }
        for (const int fd : idle) ::close(fd);
        state.counters["direct_p50_us"] = median(direct);
        state.counters["core_p50_us"] = median(relayed);
        state.counters["ratio"] = median(relayed) / median(direct);  // goal: at most 1.6
        state.counters["core_cpu_us_per_tunnel"] = cpuPerTunnel / 1e3;
        state.counters["minimal_p50_us"] = median(minimallyRelayed);
        state.counters["core_to_minimal"] = median(relayed) / median(minimallyRelayed);  // goal: at most 1.1
        state.counters["minimal_ratio"] = median(minimallyRelayed) / median(directBesideMinimal);
        state.counters["minimal_cpu_us_per_tunnel"] = minimalCpu / kRounds / 1e3;
        state.counters["core_idle_p50_us"] = median(relayedWithIdle);
        state.counters["idle_ratio"] = median(relayedWithIdle) / median(relayed);  // goal: at most 1.3
        state.counters["fds_per_idle_tunnel"] = double(after - before) / kIdle;  // goal: at most 4
    }
}
BENCHMARK(ConnectAndGetAgainstDirect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls and failed calls by name from the table of `strace -c`.
struct SyscallCounts {
    std::map<QByteArray, std::pair<qint64, qint64>> byName;
    qint64 total = 0;
};

SyscallCounts readStraceTable(const QString& path) {
    SyscallCounts counts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return counts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // "% time seconds usecs/call calls [errors] syscall"
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5) continue;
        bool numeric = false;
        const qint64 calls = fields[3].toLongLong(&numeric);
        if (!numeric) continue;
        const qint64 errors = fields.size() >= 6 ? fields[4].toLongLong() : 0;
        if (fields.last() == "total") {
            counts.total = calls;
        } else {
            counts.byName[fields.last()] = {calls, errors};
        }
    }
    return counts;
}

// One tunnel as the latency benchmark opens it, and its end: the client
// closes, the destination answers the close, and the core closes both.
void SystemCallsPerTunnel(benchmark::State& state) {
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) return state.SkipWithError("strace is not installed");
    constexpr int kTunnels = 500;
    tessiv::testing::ThreadedLoopbackServer web(answerHeads);
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    tessiv::testing::StandInCore core;
    if (!core.start(tessiv::testing::standInDocument(mixedPort, kSecret, {{QStringLiteral("A"), 1}}))) {
        return state.SkipWithError("stand-in core did not start");
    }
    const QByteArray get = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto tunnels = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = openTunnel(mixedPort, web.port());
            if (fd < 0 || !exchange(fd, get, "ok")) return false;
            ::close(fd);
        }
        return true;
    };
    // Sockets only: the pipes a tunnel used stay pooled.
    const auto socketsOf = [pid = core.pid()] {
        const QString directory = QStringLiteral("/proc/%1/fd").arg(pid);
        qint64 sockets = 0;
        for (const QString& name : QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            if (QFile::symLinkTarget(directory + u'/' + name).contains(QLatin1String("socket:"))) ++sockets;
        }
        return sockets;
    };
    const qint64 idleSockets = socketsOf();
    // The core has closed every tunnel once its sockets are back where they were.
    const auto settled = [&] {
        QElapsedTimer waited;
        waited.start();
        while (socketsOf() > idleSockets) {
            if (waited.elapsed() > 10000) return false;
            QThread::msleep(1);
        }
        return true;
    };
    for (auto _ : state) {
        if (!tunnels(50) || !settled()) return state.SkipWithError("warm-up failed");
        QTemporaryDir directory;
        const QString table = directory.filePath(QStringLiteral("strace.txt"));
        QProcess tracer;
        tracer.setProcessChannelMode(QProcess::SeparateChannels);
        tracer.setReadChannel(QProcess::StandardError);
        tracer.start(strace, {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-o"), table,
                              QStringLiteral("-p"), QString::number(core.pid())});
        // strace says so on its standard error once it is attached.
        QByteArray said;
        while (!said.contains("attached")) {
            if (!tracer.waitForReadyRead(10000)) return state.SkipWithError("strace did not attach");
            said += tracer.readAllStandardError();
        }
        const bool ran = tunnels(kTunnels) && settled();
        ::kill(pid_t(tracer.processId()), SIGINT);
        if (!tracer.waitForFinished(10000)) return state.SkipWithError("strace did not finish");
        if (!ran) return state.SkipWithError("a tunnel failed under strace");
        const SyscallCounts counts = readStraceTable(table);
        const auto per = [&](const char* name, bool errors) {
            const auto found = counts.byName.find(name);
            if (found == counts.byName.end()) return 0.0;
            return double(errors ? found->second.second : found->second.first) / kTunnels;
        };
        state.counters["syscalls_per_tunnel"] = double(counts.total) / kTunnels;  // goal: at most 21 (a minimal relay: 23)
        state.counters["epoll_wait"] = per("epoll_wait", false);
        state.counters["poll"] = per("poll", false) + per("ppoll", false);
        state.counters["splice"] = per("splice", false);
        state.counters["splice_eagain"] = per("splice", true);  // goal: one per direction, 2
    }
}
BENCHMARK(SystemCallsPerTunnel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Thousands of tunnels whose clients reset once their last bytes were taken,
// while a far side that never reads holds those bytes unacknowledged: the
// core waits to pass each reset on until it gives up, 30 seconds after it.
// What that wait costs is the core's own CPU time (utime and stime) over it,
// as a share of one CPU, and how long until the core holds none of them.
void WaitToPassResetsOn(benchmark::State& state) {
    constexpr int kTunnels = 4000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < rlim_t(4 * kTunnels + 512)) return state.SkipWithError("the hard open-file limit is too low");
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    tessiv::testing::StandInCore core;
    if (!core.start(tessiv::testing::standInDocument(mixedPort, kSecret, {{QStringLiteral("A"), 1}}))) {
        return state.SkipWithError("stand-in core did not start");
    }
    for (auto _ : state) {
        const tessiv::testing::CoreDescriptors before = tessiv::testing::descriptorsOf(core.pid());
        // A small receive buffer: most of each client's 16 KiB stays queued in the core.
        tessiv::testing::SilentFarSide farSide(4096);
        const std::vector<int> clients = farSide.openTunnels(mixedPort, kTunnels);
        if (clients.size() != size_t(kTunnels)) return state.SkipWithError("a tunnel failed");
        if (!tessiv::testing::resetOnceTaken(clients, QByteArray(16 << 10, 'x'))) {
            return state.SkipWithError("a client's bytes were not taken");
        }
        const double cpuBefore = tessiv::testing::cpuSecondsOf(core.pid());
        QElapsedTimer waited;
        waited.start();
        const qint64 waiting =
            qint64(tessiv::testing::descriptorsOf(core.pid()).sockets.size() - before.sockets.size()) / 2;
        const tessiv::testing::CoreDescriptors after = tessiv::testing::waitForDescriptors(core.pid(), before);
        const double seconds = double(waited.nsecsElapsed()) / 1e9;
        const double cpu = tessiv::testing::cpuSecondsOf(core.pid()) - cpuBefore;
        if (!tessiv::testing::backTo(after, before)) return state.SkipWithError("the core still holds tunnels");
        state.counters["tunnels_waiting"] = double(waiting);               // all of them: 4000
        state.counters["core_cpu_share"] = cpu / seconds;                  // goal: at most 0.05
        state.counters["released_after_s"] = seconds;                      // goal: 30, 35 on a busy machine
        state.counters["far_sides_reset"] = double(farSide.resetCount());  // all of them: 4000
    }
}
BENCHMARK(WaitToPassResetsOn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
