#pragma once

#include "service/GatewayResponseReader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QSslSocket>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tessiv {

// Deletes a socket once control is back in the event loop, so that it may
// be dropped from inside one of its own signals.
struct DeleteSocketLater {
    void operator()(QSslSocket* socket) const { socket->deleteLater(); }
};
using GatewaySocket = std::unique_ptr<QSslSocket, DeleteSocketLater>;

// One request and its response on one connection of the gateway session.
// The response is read as it arrives, in chunks of at most 64 KiB, by a
// GatewayResponseReader; the idle limit restarts with every byte moved and
// the transfer limit covers the whole exchange. finished() comes once, from
// the event loop, whatever the ending.
class GatewayExchange final : public QObject {
    Q_OBJECT
public:
    enum class Ending { none, complete, redirect, failed, timedOut, cancelled };

    struct Target {
        QString host;
        quint16 port = 0;
        bool encrypted = true;
    };

    GatewayExchange(GatewaySocket socket, bool reused, QByteArray request, qint64 limit,
                    std::chrono::milliseconds idleTimeout, std::chrono::milliseconds transferTimeout);
    ~GatewayExchange() override;

    // Connects (unless the connection is a kept one) and sends the request.
    void start(const Target& target);
    void cancel();

    bool isFinished() const { return m_ending != Ending::none; }
    Ending ending() const { return m_ending; }
    const GatewayResponseReader& reader() const { return m_reader; }
    GatewayResponseReader& reader() { return m_reader; }
    // The connection's error when it failed; UnknownSocketError otherwise.
    QAbstractSocket::SocketError socketError() const { return m_socketError; }
    // A kept connection that failed before any byte of an answer (the server
    // had closed it meanwhile): the request may go again on a new one.
    bool endedOnStaleConnection() const;
    // After a complete exchange, the connection when it can carry another request.
    GatewaySocket takeReusableConnection();

Q_SIGNALS:
    void finished();

private:
    void readAvailable();
    void connectionEnded();
    void end(Ending ending);

    GatewaySocket m_socket;
    bool m_reused;
    QByteArray m_request;
    GatewayResponseReader m_reader;
    std::chrono::milliseconds m_idleTimeout;
    QTimer m_idleTimer;
    QTimer m_transferTimer;
    Ending m_ending = Ending::none;
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
    bool m_received = false;
    bool m_extraBytes = false;
};

}  // namespace tessiv
