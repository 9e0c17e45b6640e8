// The controller transport against a blocking client sending the same bytes,
// and the mixed port's CONNECT relay against a direct loopback copy.
#include "EngineTestSupport.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include "engine/MihomoController.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kSecret = QStringLiteral("bench-secret");

// Makes a new connection for each request and takes the peer's close as the end of the reply, so
// the call returns only once the peer has closed or a socket call has failed. A failed connect
// gives an empty array, which the caller counts as a failed request.
QByteArray blockingExchange(const QString& path, const QByteArray& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = path.toLocal8Bit();
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buffer[32768];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    }
    ::close(fd);
    return reply;
}

// Each iteration times 2000 requests through the controller, then 2000 through blockingExchange on
// the same core and socket, one after another on both sides.
void ControllerRequestsAgainstBlockingClient(benchmark::State& state) {
    tessiv::testing::StandInCore core;
    if (!core.start(tessiv::testing::standInDocument(tessiv::testing::freeLoopbackPort(), kSecret,
                                                     {{QStringLiteral("A"), 1}}))) {
        state.SkipWithError("stand-in core did not start");
        return;
    }
    const tessiv::MihomoController controller = core.controller(kSecret);
    // Built once and before either clock starts, so the blocking side's time holds the socket
    // calls and the collecting of the reply, not the making of the request.
    const QByteArray request = controller.requestData(QStringLiteral("GET"), QStringLiteral("/configs"));
    constexpr int kRequests = 2000;
    double controllerSeconds = 0;
    double blockingSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kRequests; ++i) {
            const auto result = tessiv::testing::capture(
                controller.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, 2s));
            if (result.kind != tessiv::testing::CallResult::Kind::value) state.SkipWithError("request failed");
        }
        controllerSeconds += double(clock.nsecsElapsed()) / 1e9;
        // Starts again from zero, so the controller's half does not count towards the blocking
        // one.
        clock.restart();
        for (int i = 0; i < kRequests; ++i) {
            if (blockingExchange(core.socketPath(), request).isEmpty()) state.SkipWithError("blocking request failed");
        }
        blockingSeconds += double(clock.nsecsElapsed()) / 1e9;
    }
    // Mean seconds for a whole batch of 2000 requests, not for one. The ratio below needs no such
    // division, as both sums cover the same iterations: 0.3 s against 0.2 s gives 1.5.
    state.counters["controller_s"] = controllerSeconds / double(state.iterations());
    state.counters["blocking_s"] = blockingSeconds / double(state.iterations());
    state.counters["ratio"] = controllerSeconds / blockingSeconds;  // goal: at most 2
}
BENCHMARK(ControllerRequestsAgainstBlockingClient)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A loopback sink: accepts one client at a time and reads until it closes.
class Sink {
public:
    Sink() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so bind picks a free one and getsockname reads it back for port().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // The thread from receive() accepts on this listener, so it has to be joined before the sink
    // goes away.
    ~Sink() { ::close(m_listener); }
    int port() const { return m_port; }

    // Receives one client's bytes in a thread; join() returns their count.
    std::thread receive(std::atomic<qint64>& received) {
        // Holds the sink and the counter by reference, so both must outlive the thread. A client
        // may connect before the thread gets to accept: the socket has been listening since the
        // constructor, and the connection waits in its queue.
        return std::thread([this, &received] {
            const int client = ::accept(m_listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 20);
            ssize_t n = 0;
            while ((n = ::read(client, buffer.data(), buffer.size())) > 0) received += n;
            ::close(client);
        });
    }

private:
    int m_listener = -1;
    int m_port = 0;
};

// Sends `total` bytes, ends the sending side and waits for the peer's close.
double sendThrough(int fd, qint64 total) {
    std::vector<char> chunk(1 << 20, 'x');
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (sent < total) {
        // A short send only moves `sent` on by what was taken, and the minimum keeps the last
        // chunk from going past `total`.
        const ssize_t n = ::send(fd, chunk.data(), size_t(std::min<qint64>(qint64(chunk.size()), total - sent)), MSG_NOSIGNAL);
        // Ends the loop without reporting the error; the caller sees it as a byte count below the
        // total.
        if (n <= 0) break;
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    // The sink closes only after reading up to the end sent above, so waiting for that close makes
    // the time cover delivery and not just the filling of socket buffers.
    char drain[256];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

// Sends the same 256 MiB to one sink, first directly and then through the core's mixed port, in
// every iteration. The two sums of seconds give the rates.
void ConnectRelayAgainstDirectCopy(benchmark::State& state) {
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    tessiv::testing::StandInCore core;
    if (!core.start(tessiv::testing::standInDocument(mixedPort, kSecret, {{QStringLiteral("A"), 1}}))) {
        state.SkipWithError("stand-in core did not start");
        return;
    }
    constexpr qint64 kTotal = 256LL * 1024 * 1024;
    Sink sink;
    double relayed = 0;
    double direct = 0;
    for (auto _ : state) {
        {
            std::atomic<qint64> received = 0;
            std::thread reader = sink.receive(received);
            const int fd = tessiv::testing::connectLoopback(sink.port());
            direct += sendThrough(fd, kTotal);
            ::close(fd);
            // The count is final only after the join, which also has to come before `received`
            // leaves its scope.
            reader.join();
            if (received != kTotal) state.SkipWithError("direct copy lost bytes");
        }
        {
            std::atomic<qint64> received = 0;
            std::thread reader = sink.receive(received);
            // The client connects to the core here; the connection the sink accepts is the one
            // made for the CONNECT.
            const int fd = tessiv::testing::connectLoopback(mixedPort);
            const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(sink.port()) + " HTTP/1.1\r\n\r\n";
            ::send(fd, connect.constData(), size_t(connect.size()), MSG_NOSIGNAL);
            QByteArray answer;
            // Reading single bytes stops exactly at the blank line, or when the connection ends.
            // All this comes before sendThrough starts its clock, so setting up the tunnel is not
            // part of the relay's time.
            char c = 0;
            while (!answer.endsWith("\r\n\r\n") && ::read(fd, &c, 1) == 1) answer += c;
            relayed += sendThrough(fd, kTotal);
            ::close(fd);
            reader.join();
            if (received != kTotal) state.SkipWithError("relay lost bytes");
        }
    }
    // 256 is kTotal in MiB and has to change with it. Two iterations taking 0.25 s in all give
    // 2048 MiB/s.
    state.counters["direct_MiBps"] = 256.0 * double(state.iterations()) / direct;
    state.counters["relay_MiBps"] = 256.0 * double(state.iterations()) / relayed;
    // Times are inverse to rates, so this is the relay's share of the direct rate: 0.25 s direct
    // and 0.4 s relayed give 0.625.
    state.counters["ratio"] = direct / relayed;  // goal: at least 0.5
}
BENCHMARK(ConnectRelayAgainstDirectCopy)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
