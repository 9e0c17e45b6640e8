// The yardstick for the stand-in core's connection set-up: a relay that does
// only what the latency benchmark's exchange needs. One thread, one
// edge-triggered epoll set, "CONNECT 127.0.0.1:<port>" answered once the
// destination is reached, then each side's bytes read and written on as they
// come, with each side's end passed on and both sockets closed after the
// second. It prints its port on standard output and ends with its parent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Side {
    int fd = -1;
    Side* other = nullptr;
    bool upstream = false;
    bool connecting = false;
    bool ended = false;  // its peer has sent its end
};

int g_epoll = -1;
// Sides closed during a pass, freed after it: the pass may still hold events of theirs.
std::vector<Side*> g_closed;

void watch(Side* side) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = side;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, side->fd, &event);
}

void finish(Side* side) {
    for (Side* each : {side, side->other}) {
        ::close(each->fd);
        each->fd = -1;
        g_closed.push_back(each);
    }
}

// Reads the request; connects to its port once it is whole.
void readRequest(Side* client) {
    char request[1024];
    const ssize_t n = ::recv(client->fd, request, sizeof request - 1, 0);
    if (n <= 0) return;
    request[n] = '\0';
    const char* colon = std::strchr(request, ':');
    auto* upstream = new Side{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), client, true, true};
    client->other = upstream;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(colon ? std::atoi(colon + 1) : 0));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(upstream->fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    watch(upstream);
}

// Passes on what one side sent; a short read took all there was.
void relay(Side* side) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(side->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            ::send(side->other->fd, buffer, size_t(n), MSG_NOSIGNAL);
            if (size_t(n) < sizeof buffer) return;
            continue;
        }
        if (n == 0 && !side->ended) {
            side->ended = true;
            if (side->other->ended) return finish(side);
            ::shutdown(side->other->fd, SHUT_WR);
        }
        return;
    }
}

}  // namespace

int main() {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() == 1) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 1;
    }
    g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    ::epoll_ctl(g_epoll, EPOLL_CTL_ADD, listener, &event);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    epoll_event ready[256];
    for (;;) {
        const int count = ::epoll_wait(g_epoll, ready, 256, -1);
        for (int i = 0; i < count; ++i) {
            auto* side = static_cast<Side*>(ready[i].data.ptr);
            const std::uint32_t events = ready[i].events;
            if (side && side->fd < 0) continue;
            if (!side) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) continue;
                auto* client = new Side{fd};
                watch(client);
                readRequest(client);  // usually here with the connection
            } else if (side->upstream && side->connecting) {
                if (!(events & EPOLLOUT)) continue;
                side->connecting = false;
                static const char kAnswer[] = "HTTP/1.1 200 Connection established\r\n\r\n";
                ::send(side->other->fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            } else if (!side->other) {
                if (events & EPOLLIN) readRequest(side);
            } else if (!side->other->connecting && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) {
                relay(side);
            }
        }
        for (Side* side : g_closed) delete side;
        g_closed.clear();
    }
}
