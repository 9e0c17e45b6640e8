#include "ProxyConnection.h"

#include <QHostAddress>
#include <QtEndian>
#include <QHostInfo>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessiv::core {
namespace {

constexpr qsizetype kMaxHead = 16 * 1024;
constexpr int kPipeSize = 1 << 20;
constexpr int kPumpRounds = 64;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

const QByteArray kBadRequest = QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
const QByteArray kBadGateway = QByteArrayLiteral("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n");

// Host and port of "host:port" or "[v6]:port".
bool splitAuthority(const QByteArray& authority, QString& host, int& port) {
    const QUrl url(QStringLiteral("//") + QString::fromLatin1(authority));
    if (!url.isValid() || url.host().isEmpty() || url.port() < 1) return false;
    host = url.host();
    port = url.port();
    return true;
}

}  // namespace

ProxyConnection::ProxyConnection(int clientFd, TrafficCounters& counters, QObject* parent)
    : QObject(parent), m_client(clientFd), m_counters(counters) {
    ::fcntl(m_client, F_SETFL, ::fcntl(m_client, F_GETFL) | O_NONBLOCK);
    m_clientRead = std::make_unique<QSocketNotifier>(m_client, QSocketNotifier::Read);
    connect(m_clientRead.get(), &QSocketNotifier::activated, this, [this] {
        if (m_phase == Phase::Relaying) {
            pump(m_directions[0]);
        } else {
            readHandshake();
        }
    });
    // A client that never finishes its handshake must not hold a descriptor for ever.
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, &ProxyConnection::close);
    m_handshakeTimer.start(15000);
}

ProxyConnection::~ProxyConnection() {
    m_clientRead.reset();
    m_clientWrite.reset();
    m_upstreamRead.reset();
    m_upstreamWrite.reset();
    for (Direction& direction : m_directions) {
        closeFd(direction.pipeRead);
        closeFd(direction.pipeWrite);
    }
    closeFd(m_client);
    closeFd(m_upstream);
}

void ProxyConnection::close() {
    if (m_phase == Phase::Closed) return;
    m_phase = Phase::Closed;
    m_handshakeTimer.stop();
    for (auto* notifier : {m_clientRead.get(), m_clientWrite.get(), m_upstreamRead.get(), m_upstreamWrite.get()}) {
        if (notifier) notifier->setEnabled(false);
    }
    Q_EMIT closed();
    deleteLater();
}

void ProxyConnection::fail(const QByteArray& reply) {
    if (!reply.isEmpty()) {
        QByteArray bytes = reply;
        sendAll(m_client, bytes);
    }
    close();
}

bool ProxyConnection::sendAll(int fd, QByteArray& bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    return true;
}

void ProxyConnection::readHandshake() {
    char chunk[4096];
    const ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return close();
    m_buffer.append(chunk, n);
    if (m_buffer.size() > kMaxHead) return fail(m_socks ? QByteArray() : kBadRequest);
    if (m_phase == Phase::Greeting && !m_socks && m_buffer.front() == 0x05) m_socks = true;
    // An HTTP head is text: control bytes mean another protocol or garbage.
    if (!m_socks) {
        for (const char c : QByteArrayView(chunk, n)) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') return fail(kBadRequest);
        }
    }
    const bool progressed = m_socks ? handleSocks() : handleHttp();
    if (!progressed && m_phase == Phase::Greeting && !m_socks) m_phase = Phase::HttpHead;
}

bool ProxyConnection::handleSocks() {
    if (m_phase == Phase::Greeting) {
        if (m_buffer.size() < 2) return false;
        const int methods = static_cast<unsigned char>(m_buffer[1]);
        if (m_buffer.size() < 2 + methods) return false;
        const bool noAuth = m_buffer.mid(2, methods).contains('\0');
        m_buffer.remove(0, 2 + methods);
        if (!noAuth) {
            fail(QByteArray("\x05\xff", 2));
            return true;
        }
        QByteArray answer("\x05\x00", 2);
        if (!sendAll(m_client, answer)) {
            close();
            return true;
        }
        m_phase = Phase::SocksRequest;
    }
    if (m_phase != Phase::SocksRequest || m_buffer.size() < 5) return false;
    const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(m_buffer[i]); };
    if (byte(0) != 0x05) {
        close();
        return true;
    }
    if (byte(1) != 0x01) {  // only CONNECT
        fail(QByteArray("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return true;
    }
    const int type = byte(3);
    qsizetype length = 0;
    if (type == 0x01) {
        length = 4 + 4 + 2;
    } else if (type == 0x04) {
        length = 4 + 16 + 2;
    } else if (type == 0x03) {
        length = 4 + 1 + byte(4) + 2;
    } else {
        fail(QByteArray("\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return true;
    }
    if (m_buffer.size() < length) return false;
    const int port = (byte(length - 2) << 8) | byte(length - 1);
    const QByteArray extra = m_buffer.mid(length);
    m_directions[0].prefix = extra;
    m_reply = QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10);
    if (type == 0x03) {
        const QByteArray name = m_buffer.mid(5, byte(4));
        m_buffer.clear();
        connectTo(QString::fromLatin1(name), port);
    } else {
        const QByteArray raw = m_buffer.mid(4, type == 0x01 ? 4 : 16);
        m_buffer.clear();
        connectToAddress(raw, type == 0x01 ? AF_INET : AF_INET6, port);
    }
    return true;
}

bool ProxyConnection::handleHttp() {
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const QByteArray head = m_buffer.left(end);
    const QByteArray rest = m_buffer.mid(end + 4);
    m_buffer.clear();
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
    }
    const QList<QByteArray> request = lines.takeFirst().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        fail(kBadRequest);
        return true;
    }
    QString host;
    int port = 0;
    if (request[0] == "CONNECT") {
        if (!splitAuthority(request[1], host, port)) {
            fail(kBadRequest);
            return true;
        }
        m_directions[0].prefix = rest;
        m_reply = QByteArrayLiteral("HTTP/1.1 200 Connection established\r\n\r\n");
        connectTo(host, port);
        return true;
    }
    // Absolute-URI forwarding: one request per connection, sent on in
    // origin form with the proxy's own headers dropped.
    const QUrl url(QString::fromLatin1(request[1]), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        fail(kBadRequest);
        return true;
    }
    QByteArray forwarded = request[0] + ' ' +
                           (url.path(QUrl::FullyEncoded).isEmpty() ? QByteArray("/")
                                                                   : url.path(QUrl::FullyEncoded).toLatin1());
    if (url.hasQuery()) forwarded += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    forwarded += ' ' + request[2] + "\r\n";
    bool hasHost = false;
    for (const QByteArray& line : lines) {
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection" ||
            name == "keep-alive") {
            continue;
        }
        hasHost = hasHost || name == "host";
        forwarded += line + "\r\n";
    }
    if (!hasHost) forwarded += "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    forwarded += "Connection: close\r\n\r\n" + rest;
    m_directions[0].prefix = forwarded;
    connectTo(url.host(), url.port(80));
    return true;
}

void ProxyConnection::connectTo(const QString& host, int port) {
    // Bytes the client sends early wait in the kernel until the relay runs.
    m_phase = Phase::Connecting;
    m_clientRead->setEnabled(false);
    QHostAddress literal;
    if (literal.setAddress(host)) return connectToHostAddress(literal, port);
    QHostInfo::lookupHost(host, this, [this, port](const QHostInfo& info) {
        if (m_phase != Phase::Connecting) return;
        // An IPv4 address first, else the first address there is.
        const QList<QHostAddress> addresses = info.addresses();
        const auto v4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (v4 != addresses.cend()) return connectToHostAddress(*v4, port);
        if (!addresses.isEmpty()) return connectToHostAddress(addresses.first(), port);
        fail(m_socks ? QByteArray("\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00", 10) : kBadGateway);
    });
}

void ProxyConnection::connectToHostAddress(const QHostAddress& address, int port) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = qToBigEndian(address.toIPv4Address());
        return connectToAddress(QByteArray(reinterpret_cast<const char*>(&v4), 4), AF_INET, port);
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    connectToAddress(QByteArray(reinterpret_cast<const char*>(v6.c), 16), AF_INET6, port);
}

void ProxyConnection::connectToAddress(const QByteArray& address, int family, int port) {
    m_phase = Phase::Connecting;
    m_clientRead->setEnabled(false);
    const QByteArray refused = m_socks ? QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10) : kBadGateway;
    if (port < 1 || port > 65535) return fail(refused);
    m_upstream = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_upstream < 0) return fail(refused);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(quint16(port));
        memcpy(&in->sin_addr, address.constData(), 4);
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(quint16(port));
        memcpy(&in6->sin6_addr, address.constData(), 16);
        length = sizeof(sockaddr_in6);
    }
    if (::connect(m_upstream, reinterpret_cast<sockaddr*>(&storage), length) == 0) return upstreamConnected();
    if (errno != EINPROGRESS) return fail(refused);
    m_upstreamWrite = std::make_unique<QSocketNotifier>(m_upstream, QSocketNotifier::Write);
    connect(m_upstreamWrite.get(), &QSocketNotifier::activated, this, [this, refused] {
        if (m_phase == Phase::Relaying) return pump(m_directions[0]);
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(m_upstream, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return fail(refused);
        m_upstreamWrite->setEnabled(false);
        upstreamConnected();
    });
}

void ProxyConnection::upstreamConnected() {
    m_handshakeTimer.stop();
    if (!sendAll(m_client, m_reply)) return close();
    startRelay();
}

void ProxyConnection::startRelay() {
    m_phase = Phase::Relaying;
    m_directions[0].from = m_client;
    m_directions[0].to = m_upstream;
    m_directions[0].counter = &m_counters.up;
    m_directions[1].from = m_upstream;
    m_directions[1].to = m_client;
    m_directions[1].counter = &m_counters.down;
    for (Direction& direction : m_directions) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return close();
        direction.pipeRead = fds[0];
        direction.pipeWrite = fds[1];
        ::fcntl(direction.pipeWrite, F_SETPIPE_SZ, kPipeSize);
        direction.capacity = std::max(::fcntl(direction.pipeWrite, F_GETPIPE_SZ), 4096);
    }
    // The connect wait may have left its own notifier and handler behind.
    if (m_upstreamWrite) {
        disconnect(m_upstreamWrite.get(), nullptr, this, nullptr);
    } else {
        m_upstreamWrite = std::make_unique<QSocketNotifier>(m_upstream, QSocketNotifier::Write);
    }
    connect(m_upstreamWrite.get(), &QSocketNotifier::activated, this, [this] { pump(m_directions[0]); });
    m_upstreamRead = std::make_unique<QSocketNotifier>(m_upstream, QSocketNotifier::Read);
    connect(m_upstreamRead.get(), &QSocketNotifier::activated, this, [this] { pump(m_directions[1]); });
    m_clientWrite = std::make_unique<QSocketNotifier>(m_client, QSocketNotifier::Write);
    connect(m_clientWrite.get(), &QSocketNotifier::activated, this, [this] { pump(m_directions[1]); });
    pump(m_directions[0]);
    if (m_phase == Phase::Relaying) pump(m_directions[1]);
}

void ProxyConnection::pump(Direction& d) {
    if (m_phase != Phase::Relaying || d.done) return;
    if (!d.prefix.isEmpty()) {
        const qsizetype before = d.prefix.size();
        if (!sendAll(d.to, d.prefix)) return close();
        *d.counter += before - d.prefix.size();
    }
    // Fill the pipe from the source while it has room and drain it into the
    // destination, so both sides keep moving in one pass.
    for (int round = 0; round < kPumpRounds && d.prefix.isEmpty(); ++round) {
        bool progressed = false;
        if (!d.sourceEnded && d.inPipe < d.capacity) {
            const ssize_t n = ::splice(d.from, nullptr, d.pipeWrite, nullptr, size_t(d.capacity - d.inPipe),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                d.inPipe += n;
                progressed = true;
            } else if (n == 0) {
                d.sourceEnded = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                return close();
            }
        }
        if (d.inPipe > 0) {
            const ssize_t n = ::splice(d.pipeRead, nullptr, d.to, nullptr, size_t(d.inPipe),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                d.inPipe -= n;
                *d.counter += n;
                progressed = true;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return close();
            }
        }
        if (d.sourceEnded && d.inPipe == 0) {
            ::shutdown(d.to, SHUT_WR);
            d.done = true;
            break;
        }
        if (!progressed) break;
    }
    if (m_directions[0].done && m_directions[1].done) return close();
    updateNotifiers();
}

void ProxyConnection::updateNotifiers() {
    // Read from a source only while its pipe has room to spare; wait for
    // writability only while bytes are waiting to go out.
    const Direction& up = m_directions[0];
    const Direction& down = m_directions[1];
    const auto waiting = [](const Direction& d) { return d.inPipe > 0 || !d.prefix.isEmpty(); };
    const auto room = [](const Direction& d) { return !d.sourceEnded && d.prefix.isEmpty() && d.inPipe < d.capacity; };
    m_clientRead->setEnabled(!up.done && room(up));
    m_upstreamWrite->setEnabled(!up.done && waiting(up));
    m_upstreamRead->setEnabled(!down.done && room(down));
    m_clientWrite->setEnabled(!down.done && waiting(down));
}

}  // namespace tessiv::core
