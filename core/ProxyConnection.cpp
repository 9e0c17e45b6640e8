#include "ProxyConnection.h"

#include "HttpGrammar.h"
#include "HttpRequestHead.h"
#include "HttpResponseHead.h"
#include "MixedPortServer.h"

#include <QHostAddress>
#include <QTimerEvent>
#include <QtEndian>
#include <QHostInfo>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessiv::core {
namespace {

constexpr qsizetype kMaxHead = 16 * 1024;
// An origin's answer head, as the application's own client bounds one.
constexpr qsizetype kMaxAnswerHead = 64 * 1024;
// What a client still sends after the answer that ends its exchange is
// read and dropped, so that a reset does not take that answer away; up to
// this much, and for kResetPatienceMs at most.
constexpr qint64 kMaxDrained = 16 * 1024 * 1024;
constexpr int kPumpRounds = 64;
// A reset waits for the bytes before it to be acknowledged: checked at
// once, then after 10 ms, and twice as long after each check that finds the
// peer took nothing, up to a second, so that thousands of waits cost little.
constexpr int kResetCheckMs = 10;
constexpr int kResetCheckMaxMs = 1000;
// A tunnel that a reset or a refusal ended is gone this long after it,
// whatever its far side does.
constexpr int kResetPatienceMs = 30'000;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Closing the socket then sends a reset, not an end.
void resetOnClose(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

const QByteArray kBadRequest = QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
const QByteArray kBadGateway = QByteArrayLiteral("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n");
// This proxy as the last a request may reach (Max-Forwards 0).
const QByteArray kOptionsHere = QByteArrayLiteral(
    "HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n");
const QByteArray kUnavailable = QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\n");
const QByteArray kSocksFailure("\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const QByteArray kSocksRefused("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);

constexpr std::uint32_t kReadable = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kWritable = EPOLLOUT | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kPeerClosed = EPOLLRDHUP | EPOLLHUP;

// The four address bytes and the port of "a.b.c.d:port", spelt as inet_pton
// and a URL agree on it (no leading zeros); false for anything else.
bool dottedQuadAuthority(const QByteArray& authority, QByteArray& address, int& port) {
    const qsizetype colon = authority.lastIndexOf(':');
    const QByteArray digits = authority.mid(colon + 1);
    if (colon <= 0 || digits.isEmpty() || digits.size() > 5 || digits.front() == '0') return false;
    port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return false;
    address.resize(4);
    return ::inet_pton(AF_INET, authority.left(colon).constData(), address.data()) == 1;
}

// Host and port of "host:port" or "[v6]:port".
bool splitAuthority(const QByteArray& authority, QString& host, int& port) {
    const QUrl url(QStringLiteral("//") + QString::fromLatin1(authority));
    if (!url.isValid() || url.host().isEmpty() || url.port() < 1) return false;
    host = url.host();
    port = url.port();
    return true;
}

// A TRACE's echo (RFC 9110, 9.3.8) as its last recipient: the request as
// it came, without its credentials.
QByteArray traceEcho(const HttpRequestHead& head) {
    QByteArray echo = head.method + ' ' + head.target + ' ' + head.version + "\r\n";
    for (const HttpFields::Field& field : head.fields.list) {
        const QByteArray name = field.name.toLower();
        if (name != "authorization" && name != "proxy-authorization" && name != "cookie") {
            echo += field.name + ": " + field.value + "\r\n";
        }
    }
    echo += "\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Type: message/http\r\nContent-Length: " + QByteArray::number(echo.size()) +
           "\r\nConnection: close\r\n\r\n" + echo;
}

}  // namespace

ProxyConnection::ProxyConnection(int clientFd, MixedPortServer& server, bool refuse, QObject* parent)
    : QObject(parent), m_server(server), m_client(clientFd), m_refuse(refuse) {
    m_clientWatcher.handler = [this](std::uint32_t events) { clientEvents(events); };
    m_upstreamWatcher.handler = [this](std::uint32_t events) { upstreamEvents(events); };
    m_resumeWatcher.handler = [this](std::uint32_t) {
        pump(m_directions[0]);
        pump(m_directions[1]);
        settle();
    };
    // A client that never finishes its handshake must not hold a descriptor for ever.
    m_handshakeTimer = startTimer(15000);
    if (!m_server.loop().add(m_client, m_clientWatcher)) {
        close();
        return;
    }
    // A client sends its request right after connecting, so it is usually
    // here already: read it now rather than after another wait.
    readHandshake();
}

ProxyConnection::~ProxyConnection() {
    m_server.forget(this);
    m_server.loop().forget(m_resumeWatcher);
    for (Direction& direction : m_directions) releasePipe(direction);
    const int sockets = (m_client >= 0 ? 1 : 0) + (m_upstream >= 0 ? 1 : 0);
    closeFd(m_client);
    closeFd(m_upstream);
    m_server.releaseDescriptors(sockets);
}

void ProxyConnection::close() {
    if (m_phase == Phase::Closed) return;
    m_phase = Phase::Closed;
    stopTimer(m_handshakeTimer);
    stopTimer(m_resetTimer);
    stopTimer(m_giveUpTimer);
    Q_EMIT closed();
    deleteLater();
}

void ProxyConnection::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_resetTimer) return settle(true);
    if (event->timerId() == m_giveUpTimer) return giveUp();
    close();  // the handshake's
}

void ProxyConnection::stopTimer(int& timer) {
    if (timer == 0) return;
    killTimer(timer);
    timer = 0;
}

void ProxyConnection::fail(const QByteArray& reply) {
    if (!reply.isEmpty()) {
        QByteArray bytes = reply;
        sendAll(m_client, bytes);
    }
    close();
}

QByteArray ProxyConnection::unavailableReply() const {
    return m_socks ? kSocksFailure : kUnavailable;
}

qsizetype ProxyConnection::sendSome(int fd, QByteArrayView bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? sent : -1;
        }
    }
    return sent;
}

bool ProxyConnection::sendAll(int fd, QByteArray& bytes) {
    const qsizetype sent = sendSome(fd, bytes);
    if (sent < 0) return false;
    bytes.remove(0, sent);
    return true;
}

void ProxyConnection::clientEvents(std::uint32_t events) {
    // Every edge reports all readiness, writability too: a direction is
    // pumped only for the edge it waits for.
    if (events & kPeerClosed) m_directions[0].peerClosed = true;
    if (events & EPOLLPRI) m_directions[0].urgent = true;
    switch (m_phase) {
    case Phase::Greeting:
    case Phase::SocksRequest:
    case Phase::HttpHead:
        if (events & kReadable) readHandshake();
        return;
    case Phase::Relaying: return relayEvents(events, m_directions[0], m_directions[1]);
    case Phase::Connecting:  // early bytes wait in the kernel until the relay runs
        if (events & kReadable) m_clientReadable = true;
        if (events & EPOLLERR) m_clientFailed = true;
        return;
    case Phase::Closed: return;
    }
}

void ProxyConnection::upstreamEvents(std::uint32_t events) {
    if (m_upstream < 0) return;  // reset already; its last events may still be in this pass
    if (events & kPeerClosed) m_directions[1].peerClosed = true;
    if (events & EPOLLPRI) m_directions[1].urgent = true;
    if (m_phase == Phase::Relaying) return relayEvents(events, m_directions[1], m_directions[0]);
    if (m_phase != Phase::Connecting) return;
    if (events & kReadable) m_upstreamReadable = true;
    if (!(events & kWritable)) return;
    // A failed connect always raises EPOLLERR; only then is its error asked for.
    if (events & EPOLLERR) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(m_upstream, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return fail(m_socks ? kSocksRefused : kBadGateway);
    }
    upstreamConnected();
}

void ProxyConnection::relayEvents(std::uint32_t events, Direction& reading, Direction& writing) {
    // An error is a reset (or a time-out) by the socket's peer, whichever
    // direction is still running: one that has ended still passes it on.
    if (events & EPOLLERR) sourceFailed(reading);
    if (events & kReadable) {
        reading.readable = true;
        pump(reading);
    }
    if ((events & kWritable) && writing.blocked) {
        writing.blocked = false;
        pump(writing);
    }
    settle();
}

void ProxyConnection::readHandshake() {
    // Edge-triggered: read until the kernel has nothing more or the head is complete.
    while (m_phase == Phase::Greeting || m_phase == Phase::SocksRequest || m_phase == Phase::HttpHead) {
        char chunk[4096];
        const ssize_t n = ::recv(m_client, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_clientReadable = false;
            return;
        }
        if (n <= 0) return close();
        // A short read took all there was (epoll(7)): the next bytes bring
        // their own edge, so the socket is not read again until then. A
        // client that has ended its side has no edge to come: its end is
        // read when the relay runs.
        m_clientReadable = n == ssize_t(sizeof chunk) || m_directions[0].peerClosed;
        qsizetype before = m_buffer.size();
        m_buffer.append(chunk, n);
        if (m_phase == Phase::Greeting && !m_socks && m_buffer.front() == 0x05) m_socks = true;
        bool progressed = false;
        if (m_socks) {
            if (m_buffer.size() > kMaxHead) return fail({});
            progressed = handleSocks();
        } else {
            // One empty line before the request line is ignored (RFC 9112, 2.2).
            if (!m_skippedEmptyLine && m_buffer.startsWith("\r\n")) {
                m_skippedEmptyLine = true;
                m_buffer.remove(0, 2);
                before = 0;
            }
            // An HTTP head is text whose lines end with CRLF: control bytes
            // in it mean another protocol or garbage, and a bare CR or LF
            // leaves its lines to a guess, so neither waits for the rest.
            // What follows its blank line (a body, a tunnel's first bytes)
            // is sent on as it is.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", std::max<qsizetype>(before - 3, 0));
            const qsizetype head = end < 0 ? m_buffer.size() : end + 4;
            if (head > kMaxHead) return answerInstead(kBadRequest);
            for (qsizetype i = std::max<qsizetype>(before - 1, 0); i < head; ++i) {
                const char c = m_buffer[i];
                const bool bareLf = c == '\n' && (i == 0 || m_buffer[i - 1] != '\r');
                const bool bareCr = c == '\r' && i + 1 < m_buffer.size() && m_buffer[i + 1] != '\n';
                if ((!http::isFieldText(c) && c != '\r' && c != '\n') || bareLf || bareCr) {
                    return answerInstead(kBadRequest);
                }
            }
            if (end >= 0) progressed = handleHttp(end);
        }
        if (!progressed && m_phase == Phase::Greeting && !m_socks) m_phase = Phase::HttpHead;
        if (!m_clientReadable) return;
    }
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
        m_server.logConnect("SOCKS", QString::fromLatin1(name), port);
        connectTo(QString::fromLatin1(name), port);
    } else {
        const QByteArray raw = m_buffer.mid(4, type == 0x01 ? 4 : 16);
        m_buffer.clear();
        if (type == 0x01) {
            m_server.logConnect("SOCKS", QHostAddress(qFromBigEndian<quint32>(raw.constData())).toString(), port);
        } else {
            m_server.logConnect("SOCKS", QHostAddress(reinterpret_cast<const quint8*>(raw.constData())).toString(), port);
        }
        connectToAddress(raw, type == 0x01 ? AF_INET : AF_INET6, port);
    }
    return true;
}

bool ProxyConnection::handleHttp(qsizetype end) {
    // Read once, strictly: what goes on is written from this reading.
    const std::optional<HttpRequestHead> head = HttpRequestHead::parse(QByteArrayView(m_buffer).first(end));
    const QByteArray rest = m_buffer.mid(end + 4);
    m_buffer.clear();
    if (!head) {
        answerInstead(kBadRequest);
        return true;
    }
    const QByteArray& target = head->target;
    QString host;
    int port = 0;
    if (head->method == "CONNECT") {
        m_directions[0].prefix = rest;
        m_reply = QByteArrayLiteral("HTTP/1.1 200 Connection established\r\n\r\n");
        // The common target, an IPv4 address in its usual spelling, goes
        // straight to the connect; every other one is parsed as a URL's.
        QByteArray address;
        if (dottedQuadAuthority(target, address, port)) {
            m_server.logConnect("CONNECT", QString::fromLatin1(target.left(target.lastIndexOf(':'))), port);
            connectToAddress(address, AF_INET, port);
            return true;
        }
        if (!splitAuthority(target, host, port)) {
            answerInstead(kBadRequest);
            return true;
        }
        m_server.logConnect("CONNECT", host, port);
        connectTo(host, port);
        return true;
    }
    // Absolute-URI forwarding: one request per connection, sent on in
    // origin form with the proxy's own headers dropped. A request pipelined
    // behind it may name another host, so nothing after its body goes on:
    // the client has its answer and the connection's end, and asks again.
    const QUrl url(QString::fromLatin1(target), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || url.hasFragment() ||
        target.left(7).toLower() != "http://") {
        answerInstead(kBadRequest);
        return true;
    }
    // The path and query as the client wrote them, after the authority; an
    // OPTIONS of the server as a whole, with neither, asks with "*" (RFC
    // 9112, 3.2.4).
    qsizetype path = 7;
    while (path < target.size() && target[path] != '/' && target[path] != '?') ++path;
    QByteArray originTarget = target.mid(path);
    if (originTarget.isEmpty() && head->method == "OPTIONS") {
        originTarget = "*";
    } else if (!originTarget.startsWith('/')) {
        originTarget.prepend('/');
    }
    // The target names the host: a Host header that names another is not
    // passed on, and neither is the target's user information.
    const QByteArray authority = url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    const HttpFields& fields = head->fields;
    m_requestBody = fields.codings.isEmpty() ? HttpBody::fixed(std::max<qint64>(fields.contentLength, 0))
                                             : HttpBody::chunked(fields, true);
    const qsizetype taken = m_requestBody.take(rest);
    if (m_requestBody.malformed()) {
        answerInstead(kBadRequest);
        return true;
    }
    m_directions[0].body = &m_requestBody;
    if (head->maxForwards == 0) {
        // This proxy is the last the request may reach: it answers itself.
        answerInstead(head->method == "OPTIONS" ? kOptionsHere : traceEcho(*head));
        return true;
    }
    m_directions[0].prefix = head->forwarded(originTarget, authority) + rest.left(taken) + m_requestBody.takeTrailer();
    m_readsAnswer = true;
    m_headRequest = head->method == "HEAD";
    connectTo(url.host(), url.port(80));
    return true;
}

void ProxyConnection::connectTo(const QString& host, int port) {
    // Bytes the client sends early wait in the kernel until the relay runs.
    m_phase = Phase::Connecting;
    if (m_refuse) return fail(unavailableReply());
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
    if (m_refuse) return fail(unavailableReply());
    if (port < 1 || port > 65535) return fail(m_socks ? kSocksRefused : kBadGateway);
    // No descriptor for the destination: an error answer, never a tunnel that closes at once.
    if (!m_server.takeDescriptors(1)) return fail(unavailableReply());
    m_upstream = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_upstream < 0) {
        m_server.releaseDescriptors(1);
        return fail(unavailableReply());
    }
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
    const bool connected = ::connect(m_upstream, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    if (!connected && errno != EINPROGRESS) return fail(m_socks ? kSocksRefused : kBadGateway);
    // Watched only once the connection is under way (an unconnected socket
    // reads as writable): its first writability says it is made or has failed.
    if (!m_server.loop().add(m_upstream, m_upstreamWatcher)) return fail(unavailableReply());
    if (connected) upstreamConnected();
}

void ProxyConnection::upstreamConnected() {
    stopTimer(m_handshakeTimer);
    if (!sendAll(m_client, m_reply)) return close();
    // As on the client's side, what a side writes is passed on as it comes;
    // set once the client has its answer, which it waits for.
    const int on = 1;
    ::setsockopt(m_upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    startRelay();
}

void ProxyConnection::startRelay() {
    m_phase = Phase::Relaying;
    m_directions[0].from = m_client;
    m_directions[0].to = m_upstream;
    m_directions[0].counter = &m_server.m_counters.up;
    m_directions[1].from = m_upstream;
    m_directions[1].to = m_client;
    m_directions[1].counter = &m_server.m_counters.down;
    m_directions[0].readable = m_clientReadable;
    m_directions[1].readable = m_upstreamReadable;
    if (m_clientFailed) sourceFailed(m_directions[0]);
    pump(m_directions[0]);
    pump(m_directions[1]);
    settle();
}

void ProxyConnection::pump(Direction& d) {
    if (m_phase != Phase::Relaying || d.done) return;
    if (!d.prefix.isEmpty()) {
        if (d.blocked) return;
        const qsizetype before = d.prefix.size();
        if (!sendAll(d.to, d.prefix)) return sourceFailed(other(d));
        handedOn(d, before - d.prefix.size());
        if (!d.prefix.isEmpty()) {
            d.blocked = true;  // the destination's writability resumes it
            return;
        }
    }
    // Fill the pipe from the source while it has room and drain it into the
    // destination, so both sides keep moving in one pass. The loop ends when
    // neither side can move: each then waits for its next edge.
    for (int round = 0;; ++round) {
        bool progressed = false;
        fill(d, progressed);
        drain(d, progressed);
        if (d.done) break;  // its destination failed: what it held has nowhere to go
        if (d.sourceEnded && d.inPipe == 0 && d.copied.isEmpty() && m_readsAnswer && &d == &m_directions[1] &&
            !d.sourceReset) {
            // The origin ended without an answer for the client.
            return answerInstead(kBadGateway);
        }
        if (d.sourceEnded && d.inPipe == 0 && d.copied.isEmpty()) {
            // Every byte is handed on: the end follows them as it came, a
            // reset as a reset (see settle()) and a close as a close. When
            // the other direction is over too, closing both sockets says it.
            d.done = true;
            releasePipe(d);
            if (d.sourceReset) {
                d.resetDue = true;
            } else if (!other(d).done && d.to >= 0) {
                ::shutdown(d.to, SHUT_WR);
            }
            break;
        }
        if (!progressed) break;
        if (round + 1 == kPumpRounds) {
            // Other connections get their turn; this one goes on in a later pass.
            m_server.loop().schedule(m_resumeWatcher);
            break;
        }
    }
}

void ProxyConnection::sourceFailed(Direction& d) {
    if (d.sourceReset || m_phase != Phase::Relaying) return;
    d.sourceReset = true;
    startGivingUp();
    // What the other direction holds was for the failed socket: it is dropped.
    Direction& back = other(d);
    back.done = true;
    back.prefix.clear();
    back.copied = QByteArray();
    releasePipe(back);
    if (d.done) {
        // Its clean end went on already; the reset follows it.
        d.resetDue = true;
    } else {
        // Bytes that came before the reset are still queued: read them all.
        d.readable = true;
        m_server.loop().schedule(m_resumeWatcher);
    }
}

void ProxyConnection::answerInstead(const QByteArray& reply) {
    Direction& up = m_directions[0];
    Direction& down = m_directions[1];
    stopTimer(m_handshakeTimer);
    if (m_upstream >= 0) {
        // The origin may have the start of a request that has no end: a
        // reset tells it that this is no request, and it hears nothing more.
        resetOnClose(m_upstream);
        closeFd(m_upstream);
        m_server.releaseDescriptors(1);
    }
    if (m_phase != Phase::Relaying) {
        // No origin was reached: the client's side runs as a relay's with
        // nowhere to go, starting with what it may have sent already.
        m_phase = Phase::Relaying;
        up.from = m_client;
        up.counter = &m_server.m_counters.up;
        up.readable = true;
        down.to = m_client;
        down.counter = &m_server.m_counters.down;
        m_server.loop().schedule(m_resumeWatcher);
    }
    m_readsAnswer = false;
    up.to = -1;
    up.prefix.clear();
    up.copied = QByteArray();
    up.blocked = false;
    releasePipe(up);
    down.from = -1;
    down.done = true;
    down.prefix.clear();
    down.copied = QByteArray();
    releasePipe(down);
    if (down.handed != m_interimBytes) {
        // The client has part of the origin's answer: only a reset tells it
        // that the exchange failed.
        resetOnClose(m_client);
        up.done = true;
        return;
    }
    // The client hears why; then what it still sends is read and dropped
    // until its end, so that the answer is not lost to a reset.
    sendSome(m_client, reply);
    ::shutdown(m_client, SHUT_WR);
    startGivingUp();
}

bool ProxyConnection::readAnswerHead(QByteArrayView bytes, QByteArray& written) {
    m_answerHead += bytes;
    for (;;) {
        const qsizetype end = m_answerHead.indexOf("\r\n\r\n");
        if (end < 0 && m_answerHead.size() <= kMaxAnswerHead) return true;  // the rest is to come
        const std::optional<HttpResponseHead> head =
            end < 0 || end + 4 > kMaxAnswerHead ? std::nullopt
                                                : HttpResponseHead::parse(QByteArrayView(m_answerHead).first(end));
        // A switch of protocols answers an Upgrade, which never goes on.
        if (!head || head->status == 101) {
            m_interimBytes -= written.size();  // those heads never reach the client
            answerInstead(kBadGateway);
            return false;
        }
        m_answerHead.remove(0, end + 4);
        const QByteArray forwarded = head->forwarded();
        written += forwarded;
        if (head->interim()) {
            // A 100 Continue and the like go on before the final answer.
            m_interimBytes += forwarded.size();
            continue;
        }
        m_readsAnswer = false;
        const HttpFields& fields = head->fields;
        if (m_headRequest || head->status == 204 || head->status == 304) {
            m_answerBody = HttpBody::fixed(0);
        } else if (!fields.codings.isEmpty()) {
            // Chunked frames it when last; else it ends with the connection (RFC 9112, 6.3).
            m_answerBody = fields.codings.last() == "chunked" ? HttpBody::chunked(fields, false) : HttpBody::untilEnd();
        } else {
            m_answerBody = fields.contentLength >= 0 ? HttpBody::fixed(fields.contentLength) : HttpBody::untilEnd();
        }
        Direction& down = m_directions[1];
        down.body = &m_answerBody;
        const QByteArray rest = std::exchange(m_answerHead, QByteArray());
        QByteArrayView body = rest;
        QByteArray storage;
        if (!passBody(down, body, storage)) return false;
        written += body;
        return true;
    }
}

bool ProxyConnection::passBody(Direction& d, QByteArrayView& bytes, QByteArray& storage) {
    const qsizetype taken = d.body->take(bytes);
    if (d.body->malformed()) {
        // The body's end cannot be found: its destination's message is cut
        // off, never ended as if it were whole.
        answerInstead(&d == &m_directions[0] ? kBadRequest : kBadGateway);
        return false;
    }
    bytes = bytes.first(taken);
    if (!d.body->complete()) return true;
    const QByteArray trailer = d.body->takeTrailer();
    if (!trailer.isEmpty()) {
        storage = bytes.toByteArray() + trailer;
        bytes = storage;
    }
    if (&d == &m_directions[1]) endAnswer();
    return true;
}

void ProxyConnection::endAnswer() {
    Direction& up = m_directions[0];
    Direction& down = m_directions[1];
    if (down.from < 0) return;
    // What the origin sends after its answer is not for the client, which
    // hears the end right after the answer's last byte, and the client's
    // request, or what it sends after it, has nowhere to go.
    down.sourceEnded = true;
    down.from = -1;
    closeFd(m_upstream);
    m_server.releaseDescriptors(1);
    up.to = -1;
    up.prefix.clear();
    up.copied = QByteArray();
    up.blocked = false;
    releasePipe(up);
    if (!up.done) startGivingUp();
}

void ProxyConnection::startGivingUp() {
    if (m_giveUpTimer == 0) m_giveUpTimer = startTimer(kResetPatienceMs);
}

void ProxyConnection::giveUp() {
    // What is still held for a side is dropped; a side whose peer reset the
    // tunnel gets its reset now.
    for (Direction& d : m_directions) {
        if (d.sourceReset && !other(d).sourceReset && d.to >= 0) resetOnClose(d.to);
    }
    close();
}

void ProxyConnection::settle(bool timed) {
    if (m_phase != Phase::Relaying) return;
    for (Direction& d : m_directions) {
        if (!d.resetDue || other(d).sourceReset) continue;
        // A reset drops what its socket still queues: it waits until the
        // peer has acknowledged every byte, or until the tunnel gives up.
        int queued = 0;
        if (d.to >= 0 && ::ioctl(d.to, SIOCOUTQ, &queued) == 0 && queued > 0) {
            return awaitAcknowledgement(queued, timed);
        }
        if (d.to >= 0) resetOnClose(d.to);
        return close();
    }
    if (m_directions[0].done && m_directions[1].done) close();
}

void ProxyConnection::awaitAcknowledgement(int queued, bool timed) {
    if (m_resetTimer != 0 && !timed) return;  // the next check is set
    // Soon again after the peer took bytes, twice as late after each check
    // that found it took none, up to the longest pace, which then goes on.
    const int interval = m_resetTimer == 0 || queued != m_resetQueued
                             ? kResetCheckMs
                             : std::min(2 * m_resetCheckMs, kResetCheckMaxMs);
    m_resetQueued = queued;
    if (m_resetTimer != 0 && interval == m_resetCheckMs) return;
    stopTimer(m_resetTimer);
    m_resetCheckMs = interval;
    m_resetTimer = startTimer(interval);
}

void ProxyConnection::fill(Direction& d, bool& progressed) {
    if (!d.readable || d.sourceEnded || !d.copied.isEmpty() || d.done) return;
    // Bytes with nowhere to go are read to be dropped, and an answer's head
    // to be written again.
    if (d.to < 0 || (m_readsAnswer && &d == &m_directions[1])) return copy(d, progressed);
    // A forwarded message's body goes on as a tunnel's bytes do, up to where
    // its framing is to be read.
    const qint64 opaque = d.body ? d.body->opaque() : std::numeric_limits<qint64>::max();
    // Only recv steps over an urgent mark or reads framing, and only once
    // the pipe has handed on the bytes before it.
    if (d.urgent || opaque == 0) {
        if (!d.pipe.isValid()) copy(d, progressed);
        return;
    }
    if (d.bulk && !d.pipe.isValid()) d.pipe = m_server.takePipe();
    // No pipe to be had: the bytes go through memory.
    if (!d.pipe.isValid()) return copy(d, progressed);
    if (d.inPipe >= d.pipe.capacity) return;
    // A splice may stop short of what the source holds (the pipe has only
    // so many slots), so only "would block" into an empty pipe says the
    // source is drained.
    const ssize_t n = ::splice(d.from, nullptr, d.pipe.write, nullptr,
                               size_t(std::min<qint64>(d.pipe.capacity - d.inPipe, opaque)),
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
        d.inPipe += n;
        if (d.inPipe >= d.pipe.capacity) m_server.growPipe(d.pipe);
        if (d.body) {
            d.body->skip(n);
            if (d.body->complete() && &d == &m_directions[1]) endAnswer();
        }
    }
    if (d.inPipe == 0) releasePipe(d);  // nothing came: the pipe goes back at once
    if (n > 0) {
        progressed = true;
    } else if (n == 0) {
        // The end, or an urgent mark, where a splice stops for good: a recv
        // tells them apart once the pipe is empty.
        d.urgent = true;
        progressed = progressed || d.inPipe == 0;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (d.inPipe > 0) {
            // The pipe ran out of slots before bytes (a slot holds a piece
            // of a packet, however small): the source may still hold bytes,
            // and no edge will say so. Read again once the drain made room.
            m_server.growPipe(d.pipe);
        } else {
            d.readable = false;
            d.bulk = false;  // the next burst starts with a copy again
        }
    } else if (errno != EINTR) {
        d.sourceEnded = true;
        sourceFailed(d);
    }
}

// Small bursts (a request, an answer) cost one read and one write this way,
// where a pipe costs a splice in, a splice out and a splice that would block.
void ProxyConnection::copy(Direction& d, bool& progressed) {
    const std::span<char> buffer = m_server.copyBuffer();
    const ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
    if (n == 0) {
        d.sourceEnded = true;
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            d.readable = false;
            d.bulk = false;
            d.urgent = false;  // past any mark: the next one brings its own edge
        } else if (errno != EINTR) {
            d.sourceEnded = true;
            sourceFailed(d);
        }
        return;
    }
    progressed = true;
    if (size_t(n) == buffer.size()) {
        d.bulk = true;  // more is waiting: the rest goes through a pipe
    } else if (d.urgent) {
        // The read may have stopped at the mark: read on until "would block".
    } else if (d.peerClosed) {
        d.sourceEnded = true;  // all that came before the peer's end is read
    } else {
        d.readable = false;  // a short read took all there was (epoll(7))
    }
    if (d.to < 0) {
        // Nowhere to go any more: read and dropped, up to a bound.
        d.dropped += n;
        if (d.dropped > kMaxDrained) d.sourceEnded = true;
        return;
    }
    QByteArrayView bytes(buffer.data(), n);
    // What follows a message is not for its destination: it is read and
    // dropped. The answer's head, and a trailer, go on as written again.
    QByteArray written;
    if (m_readsAnswer && &d == &m_directions[1]) {
        if (!readAnswerHead(bytes, written)) return;
        bytes = written;
    } else if (d.body && !passBody(d, bytes, written)) {
        return;
    }
    const qsizetype sent = d.blocked || bytes.isEmpty() ? 0 : sendSome(d.to, bytes);
    if (sent < 0) return sourceFailed(other(d));
    handedOn(d, sent);
    if (sent < bytes.size()) {
        // Kept until the destination's writable edge; nothing more is read meanwhile.
        d.copied = bytes.sliced(sent).toByteArray();
        d.blocked = true;
    }
}

void ProxyConnection::drain(Direction& d, bool& progressed) {
    if (d.blocked || d.done) return;
    if (!d.copied.isEmpty()) {
        const qsizetype before = d.copied.size();
        if (!sendAll(d.to, d.copied)) return sourceFailed(other(d));
        handedOn(d, before - d.copied.size());
        if (d.copied.isEmpty()) d.copied = QByteArray();  // an idle tunnel holds no buffer
        progressed = progressed || d.copied.size() < before;
        d.blocked = !d.copied.isEmpty();
        return;
    }
    if (d.inPipe == 0) return;
    const ssize_t n =
        ::splice(d.pipe.read, nullptr, d.to, nullptr, size_t(d.inPipe), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
        d.inPipe -= n;
        handedOn(d, n);
        progressed = true;
        if (d.inPipe == 0) releasePipe(d);  // an idle direction holds no pipe
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        d.blocked = true;
    } else if (n < 0 && errno != EINTR) {
        sourceFailed(other(d));
    }
}

void ProxyConnection::handedOn(Direction& d, qint64 count) {
    d.handed += count;
    *d.counter += count;
}

void ProxyConnection::releasePipe(Direction& d) {
    if (!d.pipe.isValid()) return;
    if (d.inPipe == 0) {
        m_server.returnPipe(d.pipe);
    } else {
        ::close(d.pipe.read);
        ::close(d.pipe.write);
        m_server.releaseDescriptors(2);
    }
    d.pipe = SplicePipe{};
    d.inPipe = 0;
}

}  // namespace tessiv::core
