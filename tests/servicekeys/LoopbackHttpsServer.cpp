/*
 * A small HTTPS server for tests that lives on the caller's event loop. Each connection carries
 * one request: the head is collected, its path and Accept header are recorded, and the answer
 * comes from the route table. Endless answers are driven by timers that belong to the socket, so
 * they stop once the client has gone and the socket is deleted.
 */
#include "LoopbackHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace tessiv::testing {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificates& certificates) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const auto chain = QSslCertificate::fromPath(certificates.certificatePath());
    QFile keyFile(certificates.keyPath());
    // Returning early leaves the server not listening, which a test can see through isListening().
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) return;
    configuration.setLocalCertificate(chain.first());
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // Concerns client certificates only: none is asked for. The client's check of this server is
    // not affected.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
        // Takes every waiting connection, as more than one may be ready when the signal arrives.
        while (m_server.hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection());
            if (socket) serve(socket);
        }
    });
    // Port 0 lets the system pick a free port, so url() is of use only after this call.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString LoopbackHttpsServer::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path);
}

void LoopbackHttpsServer::serve(QSslSocket* socket) {
    socket->setParent(this);
    // A head may arrive in several pieces, so the bytes are kept between calls until the blank
    // line is found.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer]() {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        QByteArray accept;
        for (const QByteArray& line : lines) {
            // The colon is part of the match, so Accept-Encoding and Accept-Language are passed
            // over; mid(7) skips just those seven characters.
            if (line.toLower().startsWith("accept:")) accept = line.mid(7).trimmed();
        }
        buffer->clear();
        // From here on the connection's input is ignored, so it adds one entry to the request list
        // and no more.
        disconnect(socket, &QIODevice::readyRead, socket, nullptr);
        const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
        m_requests.append(path);
        m_accept.append(accept);
        respond(socket, path);
        // Called after respond(), so a test that stops its fetch here does so with the answer
        // already under way.
        if (m_onRequest) m_onRequest(path);
    });
}

void LoopbackHttpsServer::respond(QSslSocket* socket, const QString& path) {
    // A path without a route answers 404, so tests need not register a missing one.
    const Route route = m_routes.value(path, Route{404, "not found", std::nullopt, false, false, {}});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reasonPhrase(route.status) + "\r\n";
    head += "Content-Type: application/json\r\n";
    if (!route.location.isEmpty()) head += "Location: " + route.location + "\r\n";
    // Without a Content-Length only the closing of the connection marks the end of the body, so
    // the client cannot know its size beforehand.
    if (route.endless || route.stall || route.trickle) {
        head += "Connection: close\r\n\r\n";
    } else {
        head += "Content-Length: " + QByteArray::number(route.declaredLength.value_or(route.body.size())) +
                "\r\nConnection: close\r\n\r\n";
    }
    socket->write(head);
    if (route.stall) return;
    if (route.trickle) {
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket]() { socket->write(" "); });
        timer->start(100);
        return;
    }
    if (route.endless) {
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket]() {
            // Pauses while 1,048,576 bytes or more wait to be sent; otherwise a client that stops
            // reading would make the buffer grow without end.
            if (socket->bytesToWrite() < 1 << 20) socket->write(QByteArray(16384, 'x'));
        });
        timer->start(1);
        return;
    }
    socket->write(route.body);
    // Closes only after the pending bytes have been written, so the body is not cut off.
    socket->disconnectFromHost();
}

}  // namespace tessiv::testing
