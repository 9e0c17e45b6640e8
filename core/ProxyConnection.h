#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <array>
#include <memory>

namespace tessiv::core {

struct TrafficCounters {
    qint64 up = 0;    // client to destination
    qint64 down = 0;  // destination to client
};

// One client of the mixed port: a SOCKS5 (first byte 0x05) or HTTP proxy
// handshake, a direct connection to the destination, then a relay of both
// directions through kernel pipes (splice) with the bytes counted.
class ProxyConnection final : public QObject {
    Q_OBJECT
public:
    ProxyConnection(int clientFd, TrafficCounters& counters, QObject* parent);
    ~ProxyConnection() override;
    ProxyConnection(const ProxyConnection&) = delete;
    ProxyConnection& operator=(const ProxyConnection&) = delete;

    // Ends the connection at once (the controller's DELETE /connections).
    void close();

Q_SIGNALS:
    void closed();

private:
    enum class Phase { Greeting, SocksRequest, HttpHead, Connecting, Relaying, Closed };
    struct Direction {
        int from = -1;
        int to = -1;
        int pipeRead = -1;
        int pipeWrite = -1;
        qint64 inPipe = 0;
        qint64 capacity = 0;
        QByteArray prefix;  // bytes to send before the relay (the rewritten request head)
        bool sourceEnded = false;
        bool done = false;
        qint64* counter = nullptr;
    };

    void readHandshake();
    bool handleSocks();
    bool handleHttp();
    void connectTo(const QString& host, int port);
    void connectToHostAddress(const QHostAddress& address, int port);
    void connectToAddress(const QByteArray& address, int family, int port);
    void upstreamConnected();
    void fail(const QByteArray& reply);
    void startRelay();
    void pump(Direction& direction);
    void updateNotifiers();
    bool sendAll(int fd, QByteArray& bytes);

    int m_client = -1;
    int m_upstream = -1;
    TrafficCounters& m_counters;
    Phase m_phase = Phase::Greeting;
    bool m_socks = false;
    QByteArray m_buffer;
    QByteArray m_reply;  // the handshake answer once the destination is reached
    std::unique_ptr<QSocketNotifier> m_clientRead;
    std::unique_ptr<QSocketNotifier> m_clientWrite;
    std::unique_ptr<QSocketNotifier> m_upstreamRead;
    std::unique_ptr<QSocketNotifier> m_upstreamWrite;
    QTimer m_handshakeTimer;
    std::array<Direction, 2> m_directions;
};

}  // namespace tessiv::core
