// Tens of megabytes through the real stand-in core, up and down, through
// CONNECT and SOCKS5: sent with sendfile (whose pages reach the core in many
// small pieces, so a splice pipe runs out of slots before it runs out of
// bytes) and with plain send, read by a slow and a fast reader. Every byte
// arrives, and once the clients are gone the core holds no more descriptors
// than before, beyond the empty pipes it keeps for the next transfer.
#include "EngineTestSupport.h"
#include "MixedPortClient.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using tessiv::testing::StandInCore;

namespace {

constexpr qint64 kTransferBytes = qint64(48) << 20;
constexpr int kRepeats = 10;
// The empty pipes the core keeps for the next transfer, two descriptors each.
constexpr int kPooledPipeDescriptors = 2 * 16;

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

// The core's open descriptors: its pipes and everything else.
struct Descriptors {
    int pipes = 0;
    int others = 0;
};

Descriptors descriptorsOf(qint64 pid) {
    const QString directory = QStringLiteral("/proc/%1/fd").arg(pid);
    Descriptors count;
    for (const QString& name : QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        ++(QFile::symLinkTarget(directory + u'/' + name).contains(QLatin1String("pipe:")) ? count.pipes : count.others);
    }
    return count;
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
    const Descriptors before = descriptorsOf(m_core.pid());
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
        Descriptors after = descriptorsOf(m_core.pid());
        const QDeadlineTimer deadline(tessiv::testing::kPatientMs);
        while ((after.others != before.others || after.pipes > before.pipes + kPooledPipeDescriptors) &&
               !deadline.hasExpired()) {
            QThread::msleep(5);
            after = descriptorsOf(m_core.pid());
        }
        EXPECT_EQ(after.others, before.others) << "sockets left open";
        EXPECT_LE(after.pipes, before.pipes + kPooledPipeDescriptors) << "pipes beyond the pool left open";
        if (HasFailure()) break;  // one row's stall costs its time-outs; the rest would only repeat it
    }
}

}  // namespace
