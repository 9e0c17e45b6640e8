#pragma once

#include "service/GatewayResponseReader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// Deletes a socket once control is back in the event loop, so that it may
// be dropped from inside one of its own signals.
struct DeleteSocketLater {
    void operator()(QSslSocket* socket) const { socket->deleteLater(); }
};
using GatewaySocket = std::unique_ptr<QSslSocket, DeleteSocketLater>;

// One request and its response on one connection, of the gateway session or
// of a road that fetches (HttpFetch).
// The response is read as it arrives, in chunks of at most 64 KiB, by a
// GatewayResponseReader; the idle limit restarts with every byte moved and
// the transfer limit covers the whole exchange. A 3xx answer ends it at its
// head: no redirect is ever followed here. finished() comes once, from the
// event loop, whatever the ending; nothing more is read after it.
class GatewayExchange final : public QObject {
    Q_OBJECT
public:
    // `refused`: the caller's head check or body sink said no.
    enum class Ending { none, complete, redirect, failed, timedOut, cancelled, refused };
    // Judges the final answer's head the moment it is read, before any of its body is taken.
    using HeadCheck = std::function<bool(const GatewayResponseReader& reader)>;
    // Takes the body's bytes as they arrive, so that the reader holds none of them.
    using BodySink = std::function<bool(QByteArray bytes)>;

    struct Target {
        QString host;
        quint16 port = 0;
        bool encrypted = true;
    };
    using Fields = QList<std::pair<QByteArray, QByteArray>>;

    // Where an http or https address is reached; nothing for any other address.
    static std::optional<Target> targetOf(const QUrl& url);
    // "<method> <path> HTTP/1.1" with Host, the fields in order and, for a
    // body or a POST, its length; nothing when the address or a field cannot
    // be sent as is.
    static std::optional<QByteArray> requestBytes(QByteArrayView method, const QUrl& url, const Target& target,
                                                  const Fields& fields, const QByteArray& body);

    GatewayExchange(GatewaySocket socket, bool reused, QByteArray request, qint64 limit,
                    std::chrono::milliseconds idleTimeout, std::chrono::milliseconds transferTimeout);
    ~GatewayExchange() override;

    // Both before start().
    void setHeadCheck(HeadCheck check) { m_headCheck = std::move(check); }
    void setBodySink(BodySink sink);

    // Connects (unless the connection is a kept one) and sends the request.
    void start(const Target& target);
    void cancel();
    // Cancels the exchange once `stop` is requested, on whatever thread:
    // from the exchange's own thread at once, from another through its event loop.
    void cancelOn(std::stop_token stop);

    bool isFinished() const { return m_ending != Ending::none; }
    Ending ending() const { return m_ending; }
    // After timedOut: whether the limit on the whole exchange ended it, not the idle one.
    bool ranOutOfTime() const { return m_ranOutOfTime; }
    const GatewayResponseReader& reader() const { return m_reader; }
    GatewayResponseReader& reader() { return m_reader; }
    // The connection's error when it failed; UnknownSocketError otherwise.
    QAbstractSocket::SocketError socketError() const { return m_socketError; }
    // The connection's own account of its failure, and the TLS errors it met: for logs.
    const QString& socketErrorText() const { return m_socketErrorText; }
    const QStringList& tlsErrors() const { return m_tlsErrors; }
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
    QString m_socketErrorText;
    QStringList m_tlsErrors;
    bool m_received = false;
    bool m_extraBytes = false;
    bool m_ranOutOfTime = false;
    HeadCheck m_headCheck;
    BodySink m_bodySink;
    // Last, so that it goes first: its destruction waits for a stop being
    // requested on another thread meanwhile.
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};

}  // namespace tessiv
