#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace tessiv::testing {

// A loopback HTTP server answering 204 to every request after a pause, and
// counting how many requests it holds at once.
class ProbeServer final : public QTcpServer {
public:
    explicit ProbeServer(int pauseMs = 0) : m_pauseMs(pauseMs) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = nextPendingConnection()) serve(socket);
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(serverPort()); }
    int peakInFlight() const { return m_peak; }
    int requests() const { return m_requests; }

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (socket->property("answered").toBool() || !socket->canReadLine()) return;
            socket->setProperty("answered", true);
            ++m_requests;
            m_peak = std::max(m_peak, ++m_inFlight);
            QTimer::singleShot(m_pauseMs, socket, [this, socket] {
                --m_inFlight;
                socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
    }

    int m_pauseMs;
    int m_inFlight = 0;
    int m_peak = 0;
    int m_requests = 0;
};

// A listener standing in for the nodes' servers: it takes each connection
// and closes it. Connections must come off the queue, or a full accept
// backlog would leave later connects retrying for seconds.
class NodeListener final : public QTcpServer {
public:
    NodeListener() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->disconnectFromHost();
            }
        });
    }
};

// A profile of nodes on 127.0.0.1: each either at a listening port or at
// one that nobody listens on.
inline QByteArray loopbackProfile(const QList<std::pair<QString, int>>& nodes) {
    QByteArray yaml = "proxies:\n";
    for (const auto& [name, port] : nodes)
        yaml += QStringLiteral("  - {name: \"%1\", type: ss, server: 127.0.0.1, port: %2, cipher: aes-128-gcm, "
                               "password: x}\n")
                    .arg(name)
                    .arg(port)
                    .toUtf8();
    return yaml;
}

}  // namespace tessiv::testing
