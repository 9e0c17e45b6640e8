#include "MixedPortServer.h"

namespace tessiv::core {

void MixedPortServer::incomingConnection(qintptr descriptor) {
    auto* connection = new ProxyConnection(int(descriptor), m_counters, this);
    m_connections.insert(connection);
    connect(connection, &ProxyConnection::closed, this, [this, connection] { m_connections.remove(connection); });
}

void MixedPortServer::closeConnections() {
    const auto connections = m_connections;
    for (ProxyConnection* connection : connections) connection->close();
}

}  // namespace tessiv::core
