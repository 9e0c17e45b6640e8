/*
 * Answers a small HTTP control interface on a local socket, one request per connection. Bytes
 * gather in accept() until a request is complete; handle() then checks the secret and routes it to
 * the mode, the selector, a delay probe, the closing of connections or the traffic stream. Replies
 * go through respond(), which also ends the connection, while traffic streams stay open and are
 * fed once a second by a timer. The selector's current choice is shared with the delay probes,
 * which use it for GLOBAL. Nothing is accepted until listen() has succeeded.
 */
#include "ControllerServer.h"

#include "DelayProbe.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <memory>

namespace tessiv::core {
namespace {

using json = nlohmann::json;

constexpr qsizetype kMaxHead = 16 * 1024;
constexpr qsizetype kMaxBody = 1024 * 1024;
// Time allowed for a complete request to arrive, counted from acceptance.
constexpr int kIdleMs = 10000;

QByteArray reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

// The error body that clients get, for example {"message":"Not Found"}.
QByteArray message(const char* text) { return QByteArray::fromStdString(json{{"message", text}}.dump()); }

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

ControllerServer::ControllerServer(const CoreDocument& document, const CoreOptions& options,
                                   MixedPortServer& mixedPort, QObject* parent)
    : QObject(parent), m_document(document), m_options(options), m_mixedPort(mixedPort) {
    // The first member starts as the current choice; with no members it is an empty string.
    m_now = m_document.globalMembers.value(0);
    connect(&m_server, &QLocalServer::newConnection, this, &ControllerServer::accept);
    connect(&m_trafficTimer, &QTimer::timeout, this, &ControllerServer::sendTraffic);
    // Runs even with no stream open, so the last counters stay fresh and a new stream's first line
    // covers at most about a second, not all traffic since start.
    m_trafficTimer.start(1000);
}

bool ControllerServer::listen() {
    // A socket file left by a process that crashed would make listen() fail. The access option
    // must be set before listening, as it applies when the socket is created; it limits access to
    // the same user.
    QLocalServer::removeServer(m_document.controllerPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_document.controllerPath);
}

void ControllerServer::accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Shared with the readyRead handler below and freed with it when the socket is destroyed.
        auto buffer = std::make_shared<QByteArray>();
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
        // Started once and not restarted by arriving data, so a client that sends a byte now and
        // then is still cut off after ten seconds.
        idle->start(kIdleMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, idle] {
            // Once a request has been taken, later bytes are read and dropped. A second request on
            // the same connection gets no answer.
            if (socket->property("handled").toBool()) {
                socket->readAll();
                return;
            }
            buffer->append(socket->readAll());
            // Reads can split the request anywhere, so the search covers everything gathered so
            // far, and the head is parsed again on each read until the body is complete.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                if (buffer->size() > kMaxHead) socket->abort();
                return;
            }
            if (end > kMaxHead) return socket->abort();
            Request request;
            QList<QByteArray> lines = buffer->left(end).split('\n');
            for (QByteArray& line : lines) {
                if (line.endsWith('\r')) line.chop(1);
            }
            const QList<QByteArray> first = lines.takeFirst().split(' ');
            qint64 length = 0;
            bool valid = first.size() == 3 && first[2].startsWith("HTTP/1.") && first[1].startsWith('/');
            for (const QByteArray& line : lines) {
                const qsizetype colon = line.indexOf(':');
                // Refuses both a line without a colon (-1) and one with an empty name (0). Parsing
                // goes on, so an oversized length further down still aborts.
                if (colon <= 0) {
                    valid = false;
                    continue;
                }
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "authorization" && request.authorization.isEmpty()) request.authorization = value;
                if (name == "content-length") {
                    bool ok = false;
                    length = value.toLongLong(&ok);
                    if (!ok || length < 0) valid = false;
                    // Too large a body drops the connection with no reply, whereas a malformed
                    // length gets a 400.
                    if (ok && length > kMaxBody) return socket->abort();
                }
            }
            if (!valid) {
                socket->setProperty("handled", true);
                return respond(socket, 400, message("Bad Request"));
            }
            // The 4 is the blank-line separator. With end = 100 and length = 20 the buffer must
            // hold 124 bytes before the request is handled.
            if (buffer->size() - end - 4 < length) return;
            request.method = first[0];
            request.target = first[1];
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            // Without this the timer would cut off delayed replies, long probes and traffic
            // streams.
            idle->stop();
            socket->setProperty("handled", true);
            handle(socket, request);
        });
    }
}

void ControllerServer::logRequest(const Request& request) const {
    if (!m_options.requestLog) return;
    QFile log(*m_options.requestLog);
    if (log.open(QIODevice::Append)) log.write(request.method + ' ' + request.target + '\n');
}

void ControllerServer::handle(QLocalSocket* socket, const Request& request) {
    // Logged before the secret is checked, so refused requests appear too. Only method and target
    // are written, not the headers or body.
    logRequest(request);
    if (!m_document.secret.isEmpty() && request.authorization != "Bearer " + m_document.secret.toUtf8()) {
        return respond(socket, 401, message("Unauthorized"));
    }
    const qsizetype question = request.target.indexOf('?');
    const QByteArray path = question < 0 ? request.target : request.target.left(question);
    const QByteArray query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    // Split before decoding: a node name may hold an encoded "/".
    QStringList pieces;
    for (const QByteArray& raw : path.split('/')) pieces << QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
    const QByteArray& method = request.method;
    // Parsing with exceptions off turns bad or empty input into a discarded value, which fails the
    // is_object() tests and so becomes a 400.
    const auto body = [&]() { return json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false); };

    if (path == "/configs") {
        if (method == "GET") {
            // The options change only what is reported; the document keeps its own mode and port.
            const json reply{{"mode", utf8(m_options.modeSpelling.value_or(m_document.mode))},
                             {"mixed-port", m_options.reportPort.value_or(m_document.mixedPort)},
                             {"allow-lan", false},
                             {"bind-address", utf8(m_document.bindAddress)}};
            return respond(socket, 200, QByteArray::fromStdString(reply.dump()));
        }
        if (method == "PATCH") {
            // The mode is optional and its case is ignored: "Global" is stored as "global". Other
            // keys are accepted without effect and still get 204.
            const json patch = body();
            if (!patch.is_object()) return respond(socket, 400, message("Body invalid"));
            if (patch.contains("mode")) {
                if (!patch["mode"].is_string()) return respond(socket, 400, message("Body invalid"));
                const QString mode = QString::fromStdString(patch["mode"].get<std::string>()).toLower();
                if (mode != QLatin1String("rule") && mode != QLatin1String("global") &&
                    mode != QLatin1String("direct")) {
                    return respond(socket, 400, message("Body invalid"));
                }
                m_document.mode = mode;
            }
            return respond(socket, 204);
        }
        return respond(socket, 405, message("Method Not Allowed"));
    }
    if (path == "/proxies/GLOBAL") {
        if (method == "GET") {
            json all = json::array();
            for (const QString& member : m_document.globalMembers) all.push_back(utf8(member));
            const json reply{{"name", "GLOBAL"}, {"type", "Selector"}, {"all", all}, {"now", utf8(m_now)}};
            return respond(socket, 200, QByteArray::fromStdString(reply.dump()));
        }
        if (method == "PUT") {
            const json choice = body();
            if (!choice.is_object() || !choice.contains("name") || !choice["name"].is_string()) {
                return respond(socket, 400, message("Body invalid"));
            }
            const QString name = QString::fromStdString(choice["name"].get<std::string>());
            if (!m_document.globalMembers.contains(name)) return respond(socket, 404, message("Proxy not found"));
            // With putKeepsCurrent the client is told of success while the old choice stays in
            // force, as a later GET shows.
            if (!m_options.putKeepsCurrent) m_now = name;
            if (m_options.putDelayMs) {
                // The choice has already changed; only the reply waits. Using the socket as
                // context cancels the call if the client leaves first.
                QTimer::singleShot(*m_options.putDelayMs, socket, [this, socket] { respond(socket, 204); });
                return;
            }
            return respond(socket, 204);
        }
        return respond(socket, 405, message("Method Not Allowed"));
    }
    // The leading slash makes an empty first piece, so /proxies/a%2Fb/delay gives "", "proxies",
    // "a/b" and "delay", with the node name at index 2.
    if (pieces.size() == 4 && pieces[1] == QLatin1String("proxies") && pieces[3] == QLatin1String("delay")) {
        if (method != "GET") return respond(socket, 405, message("Method Not Allowed"));
        return probeDelay(socket, pieces[2], query);
    }
    if (path == "/connections") {
        if (method != "DELETE") return respond(socket, 405, message("Method Not Allowed"));
        m_mixedPort.closeConnections();
        return respond(socket, 204);
    }
    if (path == "/traffic") {
        if (method != "GET") return respond(socket, 405, message("Method Not Allowed"));
        // No length is announced, so the body lasts until the connection closes. The socket skips
        // respond(), which would end it, and sendTraffic() writes the lines.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
        m_trafficStreams.append(socket);
        return;
    }
    respond(socket, 404, message("Not Found"));
}

// Checks the query first and replies later, when the probe ends. Unknown keys and pairs without an
// equals sign are ignored, and a repeated key takes its last value.
void ControllerServer::probeDelay(QLocalSocket* socket, const QString& name, const QByteArray& query) {
    QString url;
    QString expectedText;
    int timeoutMs = 5000;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0) continue;
        const QByteArray key = pair.left(equals);
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1)));
        if (key == "url") url = value;
        if (key == "expected") expectedText = value;
        if (key == "timeout") {
            bool ok = false;
            timeoutMs = value.toInt(&ok);
            if (!ok || timeoutMs <= 0) return respond(socket, 400, message("Format error"));
        }
    }
    const QUrl target(url, QUrl::StrictMode);
    const auto expected = ExpectedStatus::parse(expectedText);
    if (!target.isValid() || target.host().isEmpty() || !expected ||
        (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))) {
        return respond(socket, 400, message("Format error"));
    }
    QString nodeName = name;
    // Resolved once, so a selection made while the probe runs doesn't alter it.
    if (nodeName == QLatin1String("GLOBAL")) nodeName = m_now;
    const auto node = m_document.nodes.constFind(nodeName);
    if (node == m_document.nodes.constEnd()) return respond(socket, 404, message("Proxy not found"));
    // The probe belongs to the server, not the socket, and can outlast its client; the QPointer
    // lets the callback notice that and drop the result.
    auto* probe = new DelayProbe(node->server, node->port, target, *expected, timeoutMs, this);
    QPointer<QLocalSocket> client(socket);
    probe->start([this, client](DelayProbe::Outcome outcome) {
        if (!client) return;
        if (outcome.status == 200) {
            return respond(client, 200, QByteArray::fromStdString(json{{"delay", outcome.delayMs}}.dump()));
        }
        respond(client, outcome.status, message(outcome.status == 504 ? "Timeout" : "An error occurred"));
    });
}

// A 204 carries neither body nor length headers. disconnectFromServer() still sends what is
// pending before it closes, so the reply isn't cut short.
void ControllerServer::respond(QLocalSocket* socket, int status, const QByteArray& body) {
    QByteArray reply = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (status != 204) {
        reply += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    reply += "\r\n";
    if (status != 204) reply += body;
    socket->write(reply);
    socket->disconnectFromServer();
}

void ControllerServer::sendTraffic() {
    const TrafficCounters& now = m_mixedPort.counters();
    // Sends the difference since the last tick, not totals: up going from 1000 to 1500 is reported
    // as 500.
    const json line{{"up", now.up - m_lastCounters.up}, {"down", now.down - m_lastCounters.down}};
    m_lastCounters = now;
    const QByteArray bytes = QByteArray::fromStdString(line.dump()) + '\n';
    // Closed sockets delete themselves, which turns their pointers null; they must be removed
    // before the write loop dereferences them.
    m_trafficStreams.removeIf([](const QPointer<QLocalSocket>& socket) { return socket.isNull(); });
    for (const auto& socket : m_trafficStreams) socket->write(bytes);
}

}  // namespace tessiv::core
