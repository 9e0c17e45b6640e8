#pragma once

#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessiv::testing {

// Another user's process that takes the lock file and listens on the socket
// at the given paths, and counts who connects. It drops to `uid` before it
// touches anything, or (bindFirst) just after binding, so that the socket
// file lies where only root may write while the kernel still records the
// stranger as its listener. Needs root, as the tests run.
class Stranger {
public:
    enum class Order { dropFirst, bindFirst };

    Stranger(uid_t uid, const QString& lockPath, const QString& socketPath, Order order = Order::dropFirst) {
        const QByteArray lock = QFile::encodeName(lockPath);
        const QByteArray path = QFile::encodeName(socketPath);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path) return;
        std::copy(path.begin(), path.end(), address.sun_path);
        int ready[2], report[2], control[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on: the parent has threads.
            ::close(control[1]);
            ::close(ready[0]);
            ::close(report[0]);
            const auto drop = [uid] { return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0; };
            if (order == Order::dropFirst && !drop()) ::_exit(2);
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
            if (order == Order::bindFirst && !drop()) ::_exit(2);
            if (order == Order::dropFirst) {
                const int held = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                if (held < 0 || ::flock(held, LOCK_EX) != 0) ::_exit(4);
            }
            if (::listen(server, 8) != 0) ::_exit(5);
            if (::write(ready[1], "r", 1) != 1) ::_exit(6);
            pollfd watched[2] = {{server, POLLIN, 0}, {control[0], POLLIN, 0}};
            for (;;) {
                if (::poll(watched, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    ::_exit(7);
                }
                if (watched[1].revents) ::_exit(0);
                if (watched[0].revents & POLLIN) {
                    const int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
                    if (peer >= 0) {
                        [[maybe_unused]] auto n = ::write(report[1], "c", 1);
                        // Whatever the caller sends, until it closes (or 5 s pass).
                        const timeval limit{5, 0};
                        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                        char received[256];
                        ssize_t got;
                        while ((got = ::read(peer, received, sizeof received)) > 0)
                            for (ssize_t i = 0; i < got; ++i) n = ::write(report[1], "b", 1);
                        ::close(peer);
                    }
                }
            }
        }
        ::close(ready[1]);
        ::close(report[1]);
        ::close(control[0]);
        m_report = report[0];
        m_control = control[1];
        char byte = 0;
        ssize_t n;
        do {
            n = ::read(ready[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        m_ready = n == 1;
        ::close(ready[0]);
    }

    ~Stranger() { stop(); }

    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    bool isReady() const { return m_ready; }

    // Ends the stranger and answers how many connections it accepted.
    int connections() {
        stop();
        return m_connections;
    }
    // Ends the stranger and answers how many bytes it was sent.
    int bytesReceived() {
        stop();
        return m_bytes;
    }

private:
    void stop() {
        if (m_pid <= 0) return;
        ::close(m_control);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        char bytes[64];
        ssize_t n;
        while ((n = ::read(m_report, bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i) ++(bytes[i] == 'c' ? m_connections : m_bytes);
        ::close(m_report);
    }

    pid_t m_pid = -1;
    int m_report = -1;
    int m_control = -1;
    bool m_ready = false;
    int m_connections = 0;
    int m_bytes = 0;
};

}  // namespace tessiv::testing
