#pragma once

#include <vector>

namespace tessiv::testing {

// The far side of tunnels through the stand-in core: it takes every
// connection and never reads from it, so what a tunnel sends fills its
// receive buffer and the rest stays with the core.
class SilentFarSide {
public:
    // `receiveBuffer`: each connection's receive buffer in bytes, 0 for the system's.
    explicit SilentFarSide(int receiveBuffer = 0);
    ~SilentFarSide();
    SilentFarSide(const SilentFarSide&) = delete;
    SilentFarSide& operator=(const SilentFarSide&) = delete;

    int port() const { return m_port; }
    // Opens `count` CONNECT tunnels through the mixed port to this side and
    // takes their connections here: the clients (blocking, as openTunnel
    // makes them), or none when one failed.
    std::vector<int> openTunnels(int mixedPort, int count);
    // How many of its connections ended with a reset from the core.
    int resetCount() const;

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_connections;
};

}  // namespace tessiv::testing
