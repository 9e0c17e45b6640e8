#include "MixedPortServer.h"

#include <QFile>

#include <QDir>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tessiv::core {
namespace {

// Descriptors kept free for the controller, name lookups and the Qt loop.
constexpr qint64 kControllerRoom = 64;
// Clients taken beyond the tunnels' share only to be answered with an error.
constexpr qint64 kRefusalRoom = 32;
// Empty pipes kept for the next transfer.
constexpr std::size_t kPooledPipes = 16;
// What a pipe grows to when a transfer keeps it full.
constexpr int kLargePipe = 1 << 20;

qint64 openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

int openSpare() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

MixedPortServer::MixedPortServer(QObject* parent) : QObject(parent) {
    m_listenerWatcher.handler = [this](std::uint32_t) { acceptClients(); };
}

MixedPortServer::~MixedPortServer() {
    // Connections give their descriptors and pipes back to this server.
    const auto connections = m_connections;
    m_connections.clear();
    qDeleteAll(connections);
    m_loop.forget(m_listenerWatcher);
    for (SplicePipe& pipe : m_pipes) closePipe(pipe);
    if (m_listener >= 0) ::close(m_listener);
    if (m_spare >= 0) ::close(m_spare);
}

bool MixedPortServer::listen(const QHostAddress& address, quint16 port) {
    if (!m_loop.isValid() || m_listener >= 0) return false;
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool any = address == QHostAddress::Any;
    if (!any && address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR v6 = any ? Q_IPV6ADDR{} : address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, v6.c, 16);
        length = sizeof(sockaddr_in6);
    }
    m_listener = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return false;
    const int on = 1;
    const int off = 0;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Accepted clients inherit it: the relay passes small writes on as they
    // come instead of holding them back for an acknowledgement.
    ::setsockopt(m_listener, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Both families on the wildcard address.
    if (any) ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(m_listener, SOMAXCONN) != 0 || !m_loop.addListener(m_listener, m_listenerWatcher)) {
        ::close(m_listener);
        m_listener = -1;
        return false;
    }
    m_spare = openSpare();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const qint64 limit = files.rlim_cur == RLIM_INFINITY ? qint64(1) << 30 : qint64(files.rlim_cur);
    m_budget = std::max<qint64>(limit - openDescriptors() - kControllerRoom - kRefusalRoom, 0);
    return true;
}

void MixedPortServer::acceptClients() {
    if (m_listener < 0 || m_acceptWaiting) return;
    if (m_spare < 0) m_spare = openSpare();
    // One client per pass: the listener is level-triggered, so the next pass
    // tells of the next waiting client, and no accept ends in "would block".
    for (;;) {
        if (m_taken + 1 > m_budget + kRefusalRoom) return waitToAccept();  // taken again when a connection ends
        bool refuse = false;
        int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && m_spare >= 0) {
            // Something else took the descriptors: the spare one lets this
            // client in for an error answer.
            ::close(m_spare);
            m_spare = -1;
            fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            refuse = true;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) waitToAccept();
            return;
        }
        ++m_taken;
        auto* connection = new ProxyConnection(fd, *this, refuse, this);
        m_connections.insert(connection);
        return;
    }
}

void MixedPortServer::waitToAccept() {
    if (m_acceptWaiting) return;
    m_acceptWaiting = true;
    m_loop.pause(m_listener, m_listenerWatcher);
}

void MixedPortServer::closeConnections() {
    const auto connections = m_connections;
    for (ProxyConnection* connection : connections) connection->close();
}

bool MixedPortServer::takeDescriptors(int count) {
    if (m_taken + count > m_budget) return false;
    m_taken += count;
    return true;
}

void MixedPortServer::releaseDescriptors(int count) {
    m_taken -= count;
    if (count > 0 && m_acceptWaiting) {
        m_acceptWaiting = false;
        m_loop.resume(m_listener, m_listenerWatcher);
    }
}

SplicePipe MixedPortServer::takePipe() {
    if (!m_pipes.empty()) {
        const SplicePipe pipe = m_pipes.back();
        m_pipes.pop_back();
        return pipe;
    }
    if (!takeDescriptors(2)) return {};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        releaseDescriptors(2);
        return {};
    }
    return SplicePipe{fds[0], fds[1], std::max(::fcntl(fds[1], F_GETPIPE_SZ), 4096)};
}

void MixedPortServer::returnPipe(SplicePipe pipe) {
    if (m_pipes.size() < kPooledPipes) {
        m_pipes.push_back(pipe);
    } else {
        closePipe(pipe);
    }
}

void MixedPortServer::growPipe(SplicePipe& pipe) {
    if (pipe.grown || pipe.capacity >= kLargePipe) return;
    pipe.grown = true;
    // Refused when the user's pipe allowance is used up: it stays as it is.
    const int size = ::fcntl(pipe.write, F_SETPIPE_SZ, kLargePipe);
    if (size > pipe.capacity) pipe.capacity = size;
}

void MixedPortServer::closePipe(SplicePipe& pipe) {
    if (!pipe.isValid()) return;
    ::close(pipe.read);
    ::close(pipe.write);
    pipe = SplicePipe{};
    releaseDescriptors(2);
}

void MixedPortServer::logConnect(const QByteArray& kind, const QString& host, int port) const {
    if (m_connectLog.isEmpty()) return;
    QFile log(m_connectLog);
    if (log.open(QIODevice::Append)) log.write(kind + ' ' + host.toUtf8() + ':' + QByteArray::number(port) + '\n');
}

}  // namespace tessiv::core
