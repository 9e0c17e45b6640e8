#pragma once

#include "support/TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace tessiv::testing {

// An HTTPS server on 127.0.0.1 answering each path as scripted. It runs on
// the thread's event loop, so the code under test must await, not block.
class LoopbackHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Route {
        int status = 200;
        QByteArray body;
        // A Content-Length other than the body's size; the connection closes
        // after the body.
        std::optional<qint64> declaredLength;
        // Keeps sending data without end, with no declared length.
        bool endless = false;
        // Sends the head, then nothing more until the client gives up.
        bool stall = false;
        QByteArray location;
        // Sends one byte of body every 100 ms without end: never idle.
        bool trickle = false;
    };

    explicit LoopbackHttpsServer(const TestCertificates& certificates);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const;
    void route(const QString& path, Route route) { m_routes.insert(path, std::move(route)); }

    // Called with each request's path once its head has arrived.
    void onRequest(std::function<void(const QString&)> callback) { m_onRequest = std::move(callback); }

    // Every request path in arrival order, with its Accept header.
    const QList<QString>& requests() const { return m_requests; }
    const QList<QByteArray>& acceptHeaders() const { return m_accept; }

private:
    void serve(QSslSocket* socket);
    void respond(QSslSocket* socket, const QString& path);

    QSslServer m_server;
    QHash<QString, Route> m_routes;
    QList<QString> m_requests;
    QList<QByteArray> m_accept;
    std::function<void(const QString&)> m_onRequest;
};

}  // namespace tessiv::testing
