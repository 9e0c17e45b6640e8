/*
 * Declares the server object that ties a local socket to the core's state. It keeps its own copies
 * of the parsed document and the options, and request handling passes one parsed Request along
 * with the socket it came from.
 */
#pragma once

#include "CoreDocument.h"
#include "CoreOptions.h"
#include "MixedPortServer.h"

#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace tessiv::core {

// The controller's REST interface on the Unix socket: one HTTP/1.0 request
// per connection, each behind the document's bearer secret.
class ControllerServer final : public QObject {
    Q_OBJECT
public:
    ControllerServer(const CoreDocument& document, const CoreOptions& options, MixedPortServer& mixedPort,
                     QObject* parent = nullptr);

    bool listen();

private:
    struct Request {
        QByteArray method;
        QByteArray target;
        QByteArray authorization;
        QByteArray body;
    };

    void accept();
    void handle(QLocalSocket* socket, const Request& request);
    void probeDelay(QLocalSocket* socket, const QString& name, const QByteArray& query);
    void respond(QLocalSocket* socket, int status, const QByteArray& body = {});
    void logRequest(const Request& request) const;
    void sendTraffic();

    CoreDocument m_document;
    CoreOptions m_options;
    // A reference, not a copy: the mixed-port server has to outlive this object.
    MixedPortServer& m_mixedPort;
    QString m_now;
    QLocalServer m_server;
    // An entry turns null once its socket is destroyed, so test it before use.
    QList<QPointer<QLocalSocket>> m_trafficStreams;
    QTimer m_trafficTimer;
    TrafficCounters m_lastCounters;
};

}  // namespace tessiv::core
