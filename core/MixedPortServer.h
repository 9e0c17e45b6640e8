#pragma once

#include "ProxyConnection.h"

#include <QSet>
#include <QTcpServer>

namespace tessiv::core {

// The mixed HTTP and SOCKS5 listener. Every client is its own
// ProxyConnection; a misbehaving one is closed without touching the others.
class MixedPortServer final : public QTcpServer {
    Q_OBJECT
public:
    explicit MixedPortServer(QObject* parent = nullptr) : QTcpServer(parent) {}

    // Closes every open client connection.
    void closeConnections();

    // Bytes relayed so far in each direction.
    const TrafficCounters& counters() const { return m_counters; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TrafficCounters m_counters;
    QSet<ProxyConnection*> m_connections;
};

}  // namespace tessiv::core
