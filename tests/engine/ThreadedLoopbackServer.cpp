#include "ThreadedLoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>

namespace tessiv::testing {

ThreadedLoopbackServer::ThreadedLoopbackServer(Answer answer, QByteArray greeting)
    : m_answer(std::move(answer)), m_greeting(std::move(greeting)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listener, SOMAXCONN);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

ThreadedLoopbackServer::~ThreadedLoopbackServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_stop);
    ::close(m_listener);
}

QByteArray ThreadedLoopbackServer::echo(QByteArray& received) {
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
    std::map<int, QByteArray> received;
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
                    event.data.fd = client;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, client, &event);
                    received[client];
                    if (!m_greeting.isEmpty()) {
                        ::send(client, m_greeting.constData(), size_t(m_greeting.size()), MSG_NOSIGNAL);
                    }
                }
            } else {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    QByteArray& bytes = received[fd];
                    bytes.append(buffer, n);
                    const QByteArray reply = m_answer(bytes);
                    if (!reply.isEmpty()) ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
                } else if (n == 0) {
                    received.erase(fd);
                    ::close(fd);
                }
            }
        }
    }
    for (const auto& [fd, bytes] : received) ::close(fd);
    ::close(epoll);
}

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
