#pragma once

#include "EventLoop.h"
#include "ProxyConnection.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>

#include <array>
#include <span>
#include <vector>

namespace tessiv::core {

// The mixed HTTP and SOCKS5 listener. Every client is its own
// ProxyConnection; a misbehaving one is closed without touching the others.
//
// It keeps count of the descriptors its connections hold and takes a
// connection only while one fits under the open-file limit, with room to
// spare for the controller: a client that comes when the limit is reached is
// still read and answered with an error instead of being left waiting.
class MixedPortServer final : public QObject {
    Q_OBJECT
public:
    explicit MixedPortServer(QObject* parent = nullptr);
    ~MixedPortServer() override;

    bool listen(const QHostAddress& address, quint16 port);

    // Appends each tunnel's target to this file from now on.
    void setConnectLog(const QString& path) { m_connectLog = path; }
    void logConnect(const QByteArray& kind, const QString& host, int port) const;

    // Closes every open client connection.
    void closeConnections();

    // Bytes relayed so far in each direction.
    const TrafficCounters& counters() const { return m_counters; }

    // What connections use of the server.
    EventLoop& loop() { return m_loop; }
    // True when `count` more descriptors fit, counting them as taken.
    bool takeDescriptors(int count);
    void releaseDescriptors(int count);
    // An empty pipe from the pool or a new one; an invalid one when none can be had.
    SplicePipe takePipe();
    // Back to the pool; it must be empty.
    void returnPipe(SplicePipe pipe);
    // A connection that goes away.
    void forget(ProxyConnection* connection) { m_connections.remove(connection); }
    // Grows a pipe that a fast transfer keeps full.
    void growPipe(SplicePipe& pipe);
    // Where a connection reads a burst it sends on at once: one for all,
    // since a burst never outlives the call that read it.
    std::span<char> copyBuffer() { return m_copyBuffer; }

private:
    friend class ProxyConnection;  // counts its bytes in m_counters

    void acceptClients();
    // Stops listening for clients until descriptors are released.
    void waitToAccept();
    void closePipe(SplicePipe& pipe);

    EventLoop m_loop;
    int m_listener = -1;
    EventLoop::Watcher m_listenerWatcher;
    // Held in reserve so that a client can be taken and answered even when
    // something else used up the descriptors.
    int m_spare = -1;
    bool m_spareLent = false;
    bool m_acceptWaiting = false;
    qint64 m_budget = 0;  // descriptors connections may hold
    qint64 m_taken = 0;
    std::vector<SplicePipe> m_pipes;
    std::array<char, 16 * 1024> m_copyBuffer{};
    TrafficCounters m_counters;
    QString m_connectLog;
    QSet<ProxyConnection*> m_connections;
};

}  // namespace tessiv::core
