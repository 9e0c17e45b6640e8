// Tens of megabytes through the real stand-in core, up and down, through
// CONNECT and SOCKS5: sent with sendfile (whose pages reach the core in many
// small pieces, so a splice pipe runs out of slots before it runs out of
// bytes) and with plain send, read by a slow and a fast reader. Every byte
// arrives, and once the clients are gone the core holds no more descriptors
// than before, beyond the empty pipes it keeps for the next transfer. The
// edges of a stream pass through as they came: a reset as a reset after
// every byte, a close as a close, an urgent byte without loss around it.
#include "EngineTestSupport.h"
#include "MixedPortClient.h"
#include "SilentFarSide.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using tessiv::testing::CoreDescriptors;
using tessiv::testing::describe;
using tessiv::testing::descriptorsOf;
using tessiv::testing::kPooledPipeDescriptors;
using tessiv::testing::resetConnection;
using tessiv::testing::StandInCore;
using tessiv::testing::waitAcknowledged;
using tessiv::testing::waitForDescriptors;

namespace {

constexpr qint64 kTransferBytes = qint64(48) << 20;
constexpr int kRepeats = 10;

enum class Way { up, down };
enum class Handshake { connect, socks };
enum class Sender { sendfile, send };
enum class Reader { slow, fast };

struct Row {
    Way way;
    Handshake handshake;
    Sender sender;
    Reader reader;
};

std::string nameOf(const Row& row) {
    return std::string(row.way == Way::up ? "up" : "down") +
           (row.handshake == Handshake::connect ? " CONNECT" : " SOCKS5") +
           (row.sender == Sender::sendfile ? ", sendfile" : ", send") +
           (row.reader == Reader::slow ? ", slow reader" : ", fast reader");
}

// The bytes of every transfer: in a file for sendfile and in memory for send.
struct Payload {
    QString path;
    QByteArray bytes;
    QByteArray digest;
};

QByteArray sha256(QByteArrayView bytes) {
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
               nullptr);
    digest.resize(size);
    return digest;
}

// What the receiving end of one transfer got.
struct Received {
    qint64 bytes = 0;
    QByteArray digest;
    QByteArray end;  // how its reading ended: "end" when the sender's close came
};

// Reads until the peer's end, hashing as it goes. A slow reader takes small
// pieces and pauses now and then, so that its receive window fills and the
// core meets "would block" on its side while the sender still sends.
Received receiveAll(int fd, Reader reader) {
    const bool slow = reader == Reader::slow;
    std::vector<char> buffer(slow ? 16 << 10 : 1 << 20);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
    Received received;
    qint64 sincePause = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            EVP_DigestUpdate(hash.get(), buffer.data(), size_t(n));
            received.bytes += n;
            if (slow && (sincePause += n) >= 256 << 10) {
                sincePause = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            received.end = n == 0 ? "end" : errno == EAGAIN ? "stalled" : std::strerror(errno);
            break;
        }
    }
    received.digest.resize(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_DigestFinal_ex(hash.get(), reinterpret_cast<unsigned char*>(received.digest.data()), &size);
    received.digest.resize(size);
    return received;
}

// True when every byte of the payload went.
bool sendAll(int fd, Sender sender, const Payload& payload) {
    if (sender == Sender::send) return tessiv::testing::sendEverything(fd, payload.bytes) == payload.bytes.size();
    const int file = ::open(QFile::encodeName(payload.path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    off_t offset = 0;
    while (offset < payload.bytes.size()) {
        const ssize_t n = ::sendfile(fd, file, &offset, size_t(payload.bytes.size() - offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(file);
    return offset == payload.bytes.size();
}

// A blocking listener on 127.0.0.1 whose accept gives up after 30 seconds; -1 on failure.
int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const timeval limit{30, 0};
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

struct Outcome {
    bool tunnel = false;  // the core answered the handshake
    bool sent = false;    // the sender got every byte out
    bool closed = false;  // an upload's client saw the tunnel close after the destination's end
    Received received;
};

// One transfer through the mixed port to a destination of its own.
Outcome transfer(const Row& row, int mixedPort, const Payload& payload) {
    Outcome outcome;
    int port = 0;
    const int listener = listenLoopback(port);
    if (listener < 0) return outcome;
    std::thread destination([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (row.way == Way::up) {
            outcome.received = receiveAll(fd, row.reader);
        } else {
            outcome.sent = sendAll(fd, row.sender, payload);
        }
        ::close(fd);
    });
    const QByteArray handshake = row.handshake == Handshake::connect
                                     ? tessiv::testing::connectRequest("127.0.0.1", port)
                                     : tessiv::testing::socksRequest(0x01, QByteArray("\x7f\x00\x00\x01", 4), port);
    const qsizetype answerSize =
        row.handshake == Handshake::connect ? tessiv::testing::kEstablished.size() : tessiv::testing::kSocksAnswerSize;
    const int client = tessiv::testing::openTunnel(mixedPort, handshake, answerSize);
    outcome.tunnel = client >= 0;
    if (client < 0) {
        // No tunnel: the destination's accept ends with its time-out.
        ::shutdown(listener, SHUT_RDWR);
    } else if (row.way == Way::up) {
        outcome.sent = sendAll(client, row.sender, payload);
        ::shutdown(client, SHUT_WR);
        outcome.closed = tessiv::testing::readToEnd(client) == "<end>";
    } else {
        outcome.received = receiveAll(client, row.reader);
    }
    if (client >= 0) ::close(client);
    destination.join();
    ::close(listener);
    return outcome;
}

class CoreRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_payload.path = m_folder.filePath(QStringLiteral("payload"));
        m_payload.bytes.resize(kTransferBytes);
        QRandomGenerator(52).fillRange(reinterpret_cast<quint32*>(m_payload.bytes.data()),
                                       qsizetype(kTransferBytes / sizeof(quint32)));
        m_payload.digest = sha256(m_payload.bytes);
        QFile file(m_payload.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(m_payload.bytes), kTransferBytes);
        file.close();
        m_mixedPort = tessiv::testing::freeLoopbackPort();
        ASSERT_TRUE(m_core.start(
            tessiv::testing::standInDocument(m_mixedPort, QStringLiteral("relay-secret"), {{QStringLiteral("A"), 1}})));
    }

    QTemporaryDir m_folder;
    Payload m_payload;
    int m_mixedPort = 0;
    StandInCore m_core;
};

TEST_F(CoreRelayTest, BigTransfersArriveWholeAndLeaveNoDescriptorBehind) {
    std::vector<Row> rows;
    for (const Way way : {Way::up, Way::down})
        for (const Handshake handshake : {Handshake::connect, Handshake::socks})
            for (const Sender sender : {Sender::sendfile, Sender::send})
                for (const Reader reader : {Reader::slow, Reader::fast})
                    rows.push_back({way, handshake, sender, reader});
    const CoreDescriptors before = descriptorsOf(m_core.pid());
    for (const Row& row : rows) {
        SCOPED_TRACE(nameOf(row));
        // The repeats of a row run at once: the core serves them in turns,
        // as it serves a browser's parallel downloads.
        std::vector<Outcome> outcomes(kRepeats);
        std::vector<std::thread> transfers;
        for (Outcome& outcome : outcomes) {
            transfers.emplace_back([&outcome, &row, this] { outcome = transfer(row, m_mixedPort, m_payload); });
        }
        for (std::thread& thread : transfers) thread.join();
        for (int i = 0; i < kRepeats; ++i) {
            const Outcome& outcome = outcomes[size_t(i)];
            SCOPED_TRACE(testing::Message() << "transfer " << i);
            ASSERT_TRUE(outcome.tunnel);
            EXPECT_TRUE(outcome.sent);
            EXPECT_EQ(outcome.received.end.toStdString(), "end")
                << outcome.received.bytes << " of " << kTransferBytes << " bytes came";
            EXPECT_EQ(outcome.received.digest.toHex().toStdString(), m_payload.digest.toHex().toStdString());
            if (row.way == Way::up) {
                EXPECT_TRUE(outcome.closed) << "the tunnel did not close after the destination's end";
            }
        }
        // The core closes a tunnel in its own time after the client's end:
        // wait for the count to come back, not for a time.
        const CoreDescriptors after = waitForDescriptors(m_core.pid(), before);
        EXPECT_TRUE(after.sockets == before.sockets)
            << "sockets left open: before" << describe(before) << "; after" << describe(after);
        EXPECT_LE(after.pipes, before.pipes + kPooledPipeDescriptors)
            << "pipes beyond the pool left open: before" << describe(before) << "; after" << describe(after);
        if (HasFailure()) break;  // one row's stall costs its time-outs; the rest would only repeat it
    }
}


enum class Edge {
    destinationResetsWhileClientLags,
    clientResetsAfterAcknowledgedUpload,
    urgentByteThenEnd,
    urgentByteKeptOpen,
    halfCloseThenResetBesideSilentDestination,
};

std::string nameOf(Edge edge) {
    switch (edge) {
    case Edge::destinationResetsWhileClientLags: return "the destination resets while the client lags";
    case Edge::clientResetsAfterAcknowledgedUpload: return "the client resets after its upload was acknowledged";
    case Edge::urgentByteThenEnd: return "an urgent byte amid an upload, then the client's end";
    case Edge::urgentByteKeptOpen: return "an urgent byte amid an upload, the client's side kept open";
    case Edge::halfCloseThenResetBesideSilentDestination: return "the client half-closes, then resets";
    }
    return {};
}

constexpr qint64 kEdgeBytes = qint64(4) << 20;
constexpr int kEdgeTrials = 10;

// Reads until `size` bytes came, or on to the end when `size` is negative.
Received receiveBytes(int fd, qint64 size, QByteArray& bytes) {
    Received received;
    char buffer[1 << 16];
    while (size < 0 || bytes.size() < size) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            bytes.append(buffer, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            received.end = n == 0 ? "end" : errno == EAGAIN ? "stalled" : std::strerror(errno);
            break;
        }
    }
    received.bytes = bytes.size();
    received.digest = sha256(bytes);
    return received;
}

const QByteArray kResetByPeer = std::strerror(ECONNRESET);

// Each edge through the core against what the peer gets from it; an empty
// string when all is as on a direct connection.
std::string crossEdge(Edge edge, Handshake handshake, int mixedPort, const QByteArray& payload) {
    int port = 0;
    const int listener = listenLoopback(port);
    if (listener < 0) return "no listener";
    const QByteArray request = handshake == Handshake::connect
                                   ? tessiv::testing::connectRequest("127.0.0.1", port)
                                   : tessiv::testing::socksRequest(0x01, QByteArray("\x7f\x00\x00\x01", 4), port);
    const int client = tessiv::testing::openTunnel(
        mixedPort, request,
        handshake == Handshake::connect ? tessiv::testing::kEstablished.size() : tessiv::testing::kSocksAnswerSize);
    const int destination = client < 0 ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (destination < 0) {
        if (client >= 0) ::close(client);
        return "no tunnel";
    }
    const timeval limit{30, 0};
    ::setsockopt(destination, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(destination, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::ostringstream problem;
    const auto expectWhole = [&](const char* who, const Received& received, const QByteArray& expected,
                                 const QByteArray& end) {
        if (received.bytes != expected.size() || received.digest != sha256(expected) || received.end != end) {
            problem << who << " got " << received.bytes << " of " << expected.size() << " bytes"
                    << (received.digest == sha256(expected) ? "" : " (not the bytes sent)") << ", then \""
                    << received.end.toStdString() << "\" where \"" << end.toStdString() << "\" was due. ";
        }
    };
    QByteArray bytes;
    switch (edge) {
    case Edge::destinationResetsWhileClientLags: {
        // The client reads nothing until the destination has reset.
        if (tessiv::testing::sendEverything(destination, payload) != payload.size() || !waitAcknowledged(destination)) {
            problem << "the destination's bytes were not all taken. ";
        }
        resetConnection(destination);
        expectWhole("the client", receiveBytes(client, -1, bytes), payload, kResetByPeer);
        ::close(client);
        return problem.str();
    }
    case Edge::clientResetsAfterAcknowledgedUpload: {
        Received received;
        std::thread reader([&] { received = receiveBytes(destination, -1, bytes); });
        if (tessiv::testing::sendEverything(client, payload) != payload.size() || !waitAcknowledged(client)) {
            problem << "the client's bytes were not all taken. ";
        }
        resetConnection(client);
        reader.join();
        ::close(destination);
        expectWhole("the destination", received, payload, kResetByPeer);
        return problem.str();
    }
    case Edge::urgentByteThenEnd:
    case Edge::urgentByteKeptOpen: {
        const qsizetype half = payload.size() / 2;
        // Unlike the ordinary byte at its place, so an urgent byte read inline shows.
        const char urgent = char(~payload[half]);
        Received received;
        std::thread reader([&] {
            received = receiveBytes(destination, edge == Edge::urgentByteThenEnd ? -1 : payload.size(), bytes);
            // The urgent byte may come inline, in its place: then one more byte is due.
            if (edge == Edge::urgentByteKeptOpen && bytes.size() > half && bytes[half] == urgent) {
                received = receiveBytes(destination, payload.size() + 1, bytes);
            }
            ::shutdown(destination, SHUT_WR);
        });
        const bool sent = tessiv::testing::sendEverything(client, QByteArrayView(payload).first(half)) == half &&
                          ::send(client, &urgent, 1, MSG_OOB | MSG_NOSIGNAL) == 1 &&
                          tessiv::testing::sendEverything(client, QByteArrayView(payload).sliced(half)) ==
                              payload.size() - half;
        if (!sent) problem << "the client could not send. ";
        if (edge == Edge::urgentByteThenEnd) ::shutdown(client, SHUT_WR);
        const QByteArray back = tessiv::testing::readToEnd(client);
        reader.join();
        ::close(client);
        ::close(destination);
        if (back != "<end>") problem << "the client heard " << back.right(20).toStdString() << ". ";
        QByteArray expected = payload;
        if (bytes.size() > half && bytes[half] == urgent) expected.insert(half, urgent);
        expectWhole("the destination", received, expected, edge == Edge::urgentByteThenEnd ? "end" : "");
        return problem.str();
    }
    case Edge::halfCloseThenResetBesideSilentDestination: {
        ::shutdown(client, SHUT_WR);
        // The client's end has reached the destination, which stays silent.
        char byte = 0;
        if (::recv(destination, &byte, 1, 0) != 0) problem << "the client's end did not reach the destination. ";
        resetConnection(client);
        // The core's closing of its side is the destination's hang-up.
        pollfd hangUp{destination, 0, 0};
        if (::poll(&hangUp, 1, 1000) != 1 || !(hangUp.revents & (POLLHUP | POLLERR))) {
            problem << "the tunnel was still open a second after the client's reset. ";
        }
        ::close(destination);
        return problem.str();
    }
    }
    return "unknown edge";
}

TEST_F(CoreRelayTest, ResetsEndsAndUrgentBytesPassThroughAsTheyCame) {
    const QByteArray payload = m_payload.bytes.first(kEdgeBytes);
    const CoreDescriptors before = descriptorsOf(m_core.pid());
    for (const Edge edge : {Edge::destinationResetsWhileClientLags, Edge::clientResetsAfterAcknowledgedUpload,
                            Edge::urgentByteThenEnd, Edge::urgentByteKeptOpen,
                            Edge::halfCloseThenResetBesideSilentDestination}) {
        for (const Handshake handshake : {Handshake::connect, Handshake::socks}) {
            SCOPED_TRACE(nameOf(edge) + (handshake == Handshake::connect ? ", CONNECT" : ", SOCKS5"));
            int whole = 0;
            std::string first;
            for (int trial = 0; trial < kEdgeTrials; ++trial) {
                const std::string problem = crossEdge(edge, handshake, m_mixedPort, payload);
                if (problem.empty()) ++whole;
                if (first.empty()) first = problem;
            }
            EXPECT_EQ(whole, kEdgeTrials) << "first failure: " << first;
        }
    }
    const CoreDescriptors after = waitForDescriptors(m_core.pid(), before);
    EXPECT_TRUE(after.sockets == before.sockets)
        << "sockets left open: before" << describe(before) << "; after" << describe(after);
}

}  // namespace

namespace {

// 30 seconds after a tunnel's reset, and room for a busy machine.
constexpr int kLetGoMs = 35'000;

// A tunnel that a reset ended lets go of everything within 30 seconds of
// the reset, whatever its far side does: here one that takes its
// connections and never reads, so that bytes for it stay with the core.
class CoreHeldResetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_mixedPort = tessiv::testing::freeLoopbackPort();
        ASSERT_TRUE(m_core.start(
            tessiv::testing::standInDocument(m_mixedPort, QStringLiteral("relay-secret"), {{QStringLiteral("A"), 1}})));
        m_before = descriptorsOf(m_core.pid());
    }

    // Waits until `done` holds, for at most `ms`.
    static bool waitUntil(const std::function<bool()>& done, int ms = tessiv::testing::kPatientMs) {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(5);
        }
        return true;
    }

    int m_mixedPort = 0;
    StandInCore m_core;
    CoreDescriptors m_before;
};

TEST_F(CoreHeldResetTest, BytesHeldInItsPipeForAFarSideThatNeverReadsGoWithTheTunnel) {
    constexpr int kTunnels = 50;
    constexpr qint64 kBytes = qint64(8) << 20;
    tessiv::testing::SilentFarSide farSide(4096);
    const std::vector<int> clients = farSide.openTunnels(m_mixedPort, kTunnels);
    ASSERT_EQ(clients.size(), size_t(kTunnels));
    // Each client sends 8 MiB, or what it can until its bytes stop moving
    // for a second. The far side takes a few KiB: the core holds the rest,
    // in its pipes and buffers.
    {
        const QByteArray bytes(kBytes, 'x');
        std::vector<std::thread> senders;
        for (const int fd : clients) {
            senders.emplace_back([fd, &bytes] {
                const timeval stall{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
                tessiv::testing::sendEverything(fd, bytes);
            });
        }
        for (std::thread& sender : senders) sender.join();
    }
    ASSERT_TRUE(waitUntil([&] { return descriptorsOf(m_core.pid()).pipes > m_before.pipes; }))
        << "the core holds no pipe: " << describe(descriptorsOf(m_core.pid()));
    for (const int fd : clients) resetConnection(fd);
    QElapsedTimer waited;
    waited.start();
    const CoreDescriptors after = waitForDescriptors(m_core.pid(), m_before, kLetGoMs);
    EXPECT_TRUE(tessiv::testing::backTo(after, m_before))
        << waited.elapsed() << " ms after the resets: before" << describe(m_before) << "; after" << describe(after);
    // The far side hears the resets, not ends.
    EXPECT_TRUE(waitUntil([&] { return farSide.resetCount() == kTunnels; }))
        << farSide.resetCount() << " of " << kTunnels << " far sides were reset";
}

// Thousands of tunnels wait to pass their client's reset on to a far side
// that holds their last bytes unacknowledged: the wait costs the core
// little CPU time (its own, so a busy machine does not count), and every
// tunnel is gone within the bound.
TEST_F(CoreHeldResetTest, ThousandsOfResetsWaitingOnAFarSideCostLittleAndGoWithinTheBound) {
    constexpr int kTunnels = 2000;
    // This process holds a far side and a client for each tunnel; the core,
    // which raises its limit to the hard one, two sockets.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < rlim_t(4 * kTunnels + 512)) GTEST_SKIP() << "the hard open-file limit is too low for the test";
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    // A small receive buffer: most of what a client sends stays queued in the core, unacknowledged.
    tessiv::testing::SilentFarSide farSide(4096);
    const std::vector<int> clients = farSide.openTunnels(m_mixedPort, kTunnels);
    ASSERT_EQ(clients.size(), size_t(kTunnels));
    ASSERT_TRUE(tessiv::testing::resetOnceTaken(clients, QByteArray(16 << 10, 'x')));
    const double cpuBefore = tessiv::testing::cpuSecondsOf(m_core.pid());
    QElapsedTimer waited;
    waited.start();
    // Every tunnel waits: none has passed its reset on yet.
    EXPECT_GE(descriptorsOf(m_core.pid()).sockets.size(), m_before.sockets.size() + 2 * kTunnels);
    const CoreDescriptors after = waitForDescriptors(m_core.pid(), m_before, kLetGoMs);
    const double seconds = double(waited.nsecsElapsed()) / 1e9;
    const double cpu = tessiv::testing::cpuSecondsOf(m_core.pid()) - cpuBefore;
    EXPECT_TRUE(tessiv::testing::backTo(after, m_before))
        << seconds << " s after the resets: " << after.sockets.size() << " sockets, " << after.pipes
        << " pipe ends, where " << m_before.sockets.size() << " and " << m_before.pipes << " were before";
    EXPECT_LT(cpu / seconds, 0.10) << cpu << " s of the core's CPU time over " << seconds << " s of waiting";
    EXPECT_TRUE(waitUntil([&] { return farSide.resetCount() == kTunnels; }))
        << farSide.resetCount() << " of " << kTunnels << " far sides were reset";
}

}  // namespace
