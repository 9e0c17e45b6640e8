#include "SilentFarSide.h"

#include "MixedPortClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessiv::testing {

SilentFarSide::SilentFarSide(int receiveBuffer) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listening: the connections it takes inherit it, and their
    // window is chosen from it.
    if (receiveBuffer > 0) ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // A core that never connects fails the test, not hangs it.
    const timeval limit{30, 0};
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(m_listener, SOMAXCONN) == 0 &&
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
}

SilentFarSide::~SilentFarSide() {
    for (const int fd : m_connections) ::close(fd);
    ::close(m_listener);
}

std::vector<int> SilentFarSide::openTunnels(int mixedPort, int count) {
    std::vector<int> clients;
    const QByteArray request = connectRequest("127.0.0.1", m_port);
    for (int i = 0; i < count; ++i) {
        const int client = openTunnel(mixedPort, request, kEstablished.size());
        // The core answers once its connection is made: it waits here to be taken.
        const int connection = client < 0 ? -1 : ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (client >= 0) ::close(client);
            for (const int fd : clients) ::close(fd);
            return {};
        }
        m_connections.push_back(connection);
        clients.push_back(client);
    }
    return clients;
}

int SilentFarSide::resetCount() const {
    int reset = 0;
    for (const int fd : m_connections) {
        // A reset closes the connection at once; an end would leave it waiting for this side's close.
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE) ++reset;
    }
    return reset;
}

}  // namespace tessiv::testing
