// Thousands of tunnels through the stand-in core when it starts under a low
// open-file limit: it raises the limit it may raise, and a tunnel it cannot
// hold is refused with an error answer, never with a success and a close.
#include "EngineTestSupport.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

using namespace std::chrono_literals;
using tessiv::testing::CallResult;
using tessiv::testing::StandInCore;

namespace {

const QString kSecret = QStringLiteral("capacity-secret");
constexpr int kTunnels = 3000;

// Reads until `done` says so, the peer closes or the receive time-out passes.
QByteArray receive(int fd, const std::function<bool(const QByteArray&)>& done) {
    QByteArray bytes;
    char buffer[512];
    while (!done(bytes)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes.append(buffer, n);
    }
    return bytes;
}

struct Tunnel {
    int fd = -1;
    int status = 0;  // of the answer to CONNECT; 0 when none came
    bool carried = false;
};

// One CONNECT through the mixed port, kept open; when answered 200, a line
// goes through it and must come back.
Tunnel openTunnel(int mixedPort, int echoPort, int index) {
    Tunnel tunnel;
    tunnel.fd = tessiv::testing::connectLoopback(mixedPort);
    if (tunnel.fd < 0) return tunnel;
    const timeval timeout{10, 0};
    ::setsockopt(tunnel.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const QByteArray request = "CONNECT 127.0.0.1:" + QByteArray::number(echoPort) + " HTTP/1.1\r\n\r\n";
    ::send(tunnel.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    const QByteArray answer = receive(tunnel.fd, [](const QByteArray& b) { return b.contains("\r\n\r\n"); });
    if (!answer.startsWith("HTTP/1.1 ") || answer.size() < 12) return tunnel;
    tunnel.status = answer.mid(9, 3).toInt();
    if (tunnel.status != 200) return tunnel;
    const QByteArray line = "line " + QByteArray::number(index) + "\n";
    ::send(tunnel.fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
    const QByteArray echoed = receive(tunnel.fd, [&line](const QByteArray& b) { return b.size() >= line.size(); });
    tunnel.carried = echoed == line;
    return tunnel;
}

rlim_t hardLimit() {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_max;
}

struct Row {
    const char* name;
    rlim_t coreHard;     // the core's hard limit; its soft limit is 1,024
    bool expectAllHeld;  // the raised limit has room for every tunnel
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class CoreCapacityTest : public ::testing::TestWithParam<Row> {};

TEST_P(CoreCapacityTest, EveryTunnelCarriesItsLineOrIsRefusedWithAnError) {
    const Row row = GetParam();
    // The clients and the echo server of this test need about two descriptors per tunnel.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < rlim_t(2 * kTunnels + 512)) GTEST_SKIP() << "the hard open-file limit is too low for the test itself";
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

    tessiv::testing::ThreadedLoopbackServer echo(tessiv::testing::ThreadedLoopbackServer::echo);
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    StandInCore core;
    core.limitOpenFiles(1024, row.coreHard);
    ASSERT_TRUE(core.start(tessiv::testing::standInDocument(mixedPort, kSecret, {{QStringLiteral("A"), 1}})));
    const auto controllerAnswers = [&core] {
        return tessiv::testing::capture(core.controller(kSecret).request(QStringLiteral("GET"),
                                                                           QStringLiteral("/configs"), {}, 10s))
                   .kind == CallResult::Kind::value;
    };

    const QDeadlineTimer deadline(150s);
    std::vector<Tunnel> tunnels;
    tunnels.reserve(kTunnels);
    std::map<int, int> statuses;
    for (int i = 0; i < kTunnels && !deadline.hasExpired(); ++i) {
        tunnels.push_back(openTunnel(mixedPort, echo.port(), i));
        const Tunnel& tunnel = tunnels.back();
        ++statuses[tunnel.status];
        if (tunnel.status == 200) { EXPECT_TRUE(tunnel.carried) << "tunnel " << i << " was answered 200 but lost its line"; }
        if (i % 500 == 499) { EXPECT_TRUE(controllerAnswers()) << "after " << i + 1 << " tunnels"; }
    }
    ASSERT_EQ(tunnels.size(), size_t(kTunnels)) << "the tunnels took longer than the time allowed";

    // Every tunnel was answered: 200, or 503 when the core had no room for it.
    for (const auto& [status, count] : statuses) {
        EXPECT_TRUE(status == 200 || status == 503) << count << " tunnels answered " << status;
    }
    if (row.expectAllHeld) {
        EXPECT_EQ(statuses[200], kTunnels);
    } else {
        EXPECT_GT(statuses[200], 100);
        EXPECT_GT(statuses[503], 0);
    }
    // The tunnels answered 200 still carry data after all the others were opened.
    int stillCarrying = 0;
    int held = 0;
    for (size_t i = 0; i < tunnels.size(); i += 97) {
        if (tunnels[i].status != 200) continue;
        ++held;
        const QByteArray line = "again " + QByteArray::number(qulonglong(i)) + "\n";
        ::send(tunnels[i].fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
        if (receive(tunnels[i].fd, [&line](const QByteArray& b) { return b.size() >= line.size(); }) == line) {
            ++stillCarrying;
        }
    }
    EXPECT_EQ(stillCarrying, held);
    if (!row.expectAllHeld) {
        // With every descriptor taken, a SOCKS5 client hears "general failure".
        const int socks = tessiv::testing::connectLoopback(mixedPort);
        ASSERT_GE(socks, 0);
        const timeval timeout{10, 0};
        ::setsockopt(socks, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
        request += char(echo.port() >> 8);
        request += char(echo.port() & 0xff);
        ::send(socks, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        const QByteArray answer = receive(socks, [](const QByteArray& b) { return b.size() >= 12; });
        EXPECT_EQ(answer.toHex(), QByteArray("05000501000100000000" "0000"));
        ::close(socks);
    }
    EXPECT_TRUE(controllerAnswers());
    for (const Tunnel& tunnel : tunnels) {
        if (tunnel.fd >= 0) ::close(tunnel.fd);
    }
    EXPECT_EQ(core.terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    OpenFileLimits, CoreCapacityTest,
    ::testing::Values(Row{"SoftLimitRaisedToTheHardLimit", hardLimit(), hardLimit() >= rlim_t(4 * kTunnels + 512)},
                      Row{"HardLimitOf1024", 1024, false}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
