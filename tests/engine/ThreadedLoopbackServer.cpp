/*
 * Runs a small TCP server on the loopback address for tests, with one background thread serving
 * its clients through epoll. The constructor opens the listener, learns its port and starts the
 * thread; the destructor wakes that thread through an eventfd and joins it. Received bytes gather
 * per connection and go to the answer function, whose non-empty result is sent back. After a reply
 * the server may close the connection or stream repeated bytes up to a limit. The connection table
 * lives inside the loop, so it needs no lock. A separate helper opens a client socket to a given
 * port.
 */
#include "ThreadedLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

namespace tessiv::testing {

ThreadedLoopbackServer::ThreadedLoopbackServer(Answer answer, QByteArray greeting)
    : ThreadedLoopbackServer(std::move(answer), std::move(greeting), Then{}) {}

ThreadedLoopbackServer::ThreadedLoopbackServer(Answer answer, QByteArray greeting, Then then)
    : m_answer(std::move(answer)), m_greeting(std::move(greeting)), m_then(std::move(then)) {
    // Non-blocking, because the accept loop in run() ends only when accept4 fails with nothing
    // left to take; a blocking listener would hang the thread there.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, SOMAXCONN);
    // The port was left at zero, so the kernel picks a free one at bind; getsockname reads it
    // back.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    // Started last, since run() uses the descriptors and members set above.
    m_thread = std::thread([this] { run(); });
}

ThreadedLoopbackServer::~ThreadedLoopbackServer() {
    // An eventfd takes an 8-byte value. Writing it makes m_stop readable, which ends the wait
    // without a timeout in run(). The join must come before the closes, as the thread still uses
    // both descriptors.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_stop);
    ::close(m_listener);
}

QByteArray ThreadedLoopbackServer::echo(QByteArray& received) {
    // Leaves the buffer empty, so the next call sees only bytes that arrived since.
    return std::exchange(received, QByteArray());
}

void ThreadedLoopbackServer::run() {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_listener;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, m_listener, &event);
    event.data.fd = m_stop;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, m_stop, &event);
    struct Connection {
        QByteArray received;
        QByteArray pending;         // of the repeated bytes, not yet sent
        qint64 repeatedBytes = -1;  // sent so far; -1 before the first reply
    };
    std::map<int, Connection> connections;
    const auto end = [&](int fd) {
        connections.erase(fd);
        ::close(fd);
    };
    // Sends what it can of the repeated bytes without waiting; false when the client is gone.
    const auto repeat = [&](int fd, Connection& connection) {
        for (;;) {
            if (connection.pending.isEmpty()) {
                // The limit is tested only between batches, so the stream ends on a whole copy and
                // may pass the limit by less than one batch. With 1000 repeated bytes, a batch is
                // 66 copies, 66000 bytes, the first size not below 65536.
                if (connection.repeatedBytes >= kMaxRepeatedBytes) break;
                while (connection.pending.size() < 64 * 1024) connection.pending += m_then.repeated;
            }
            const ssize_t n = ::send(fd, connection.pending.constData(), size_t(connection.pending.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full socket buffer is no failure: the unsent rest stays in pending until the next
            // EPOLLOUT.
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            connection.pending.remove(0, n);
            connection.repeatedBytes += n;
        }
        // Once the limit is reached, EPOLLOUT must go, or a writable socket would wake the loop
        // without end. The connection stays open for reading.
        epoll_event readOnly{};
        readOnly.events = EPOLLIN;
        readOnly.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &readOnly);
        return true;
    };
    epoll_event ready[64];
    for (bool running = true; running;) {
        const int count = ::epoll_wait(epoll, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == m_stop) {
                running = false;
            } else if (fd == m_listener) {
                int client = -1;
                while ((client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                    event.events = EPOLLIN;
                    event.data.fd = client;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &event);
                    // Creates the entry that later events on this descriptor are looked up by.
                    connections[client];
                    if (!m_greeting.isEmpty()) {
                        ::send(client, m_greeting.constData(), size_t(m_greeting.size()), MSG_NOSIGNAL);
                    }
                }
            } else if (const auto found = connections.find(fd); found != connections.end()) {
                Connection& connection = found->second;
                if ((ready[i].events & EPOLLOUT) && !repeat(fd, connection)) {
                    end(fd);
                    // end() has erased the entry, so connection must not be touched again.
                    continue;
                }
                // Errors and hang-ups go on to recv, whose result decides whether to end the
                // connection.
                if (!(ready[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    connection.received.append(buffer, n);
                    const QByteArray reply = m_answer(connection.received);
                    // An empty reply means the request is still incomplete; received keeps its
                    // bytes and the next read appends to them.
                    if (reply.isEmpty()) continue;
                    ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                    if (m_then.close) {
                        end(fd);
                    } else if (!m_then.repeated.isEmpty() && connection.repeatedBytes < 0) {
                        // Moving from -1 to 0 starts the stream once; later replies on this
                        // connection do not restart it.
                        connection.repeatedBytes = 0;
                        event.events = EPOLLIN | EPOLLOUT;
                        event.data.fd = fd;
                        ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    end(fd);
                }
            }
        }
    }
    // Clients still connected at shutdown are closed here; the destructor closes the listener and
    // the eventfd.
    for (const auto& [fd, connection] : connections) ::close(fd);
    ::close(epoll);
}

// Returns a blocking, connected socket that the caller must close, or -1 if the connection fails.
int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tessiv::testing
