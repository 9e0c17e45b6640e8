#include "HttpsServer.h"

#include <QFile>

#include <QFileInfo>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace tessiv::testserver {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 16 * 1024 * 1024;
constexpr qsizetype kEndlessChunk = 64 * 1024;

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Keeps writing `line` until the peer goes away, never queueing much.
void feedEndlessly(QSslSocket* socket, const QByteArray& line) {
    QByteArray chunk;
    while (chunk.size() < kEndlessChunk) chunk += line;
    const auto feed = [socket, chunk] {
        if (socket->state() != QAbstractSocket::ConnectedState) return;
        while (socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * kEndlessChunk) socket->write(chunk);
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
    feed();
}

QByteArray findHeader(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

QFile* logFile = nullptr;

}  // namespace

QByteArray quoted(const QByteArray& text) {
    return QByteArray::fromStdString(JsonValue::quoted(text.toStdString()));
}

QByteArray textOf(const JsonValue* value) {
    return value && value->isString() ? QByteArray::fromStdString(std::string(*value->stringView())) : QByteArray();
}

ScriptedRules::ScriptedRules(const JsonValue* rules) {
    if (!rules) return;
    for (const auto& rule : rules->elements()) {
        const JsonValue* times = rule.find("times");
        m_rules.push_back(Rule{rule, times ? static_cast<int>(times->toInt64().value_or(-1)) : -1});
    }
}

JsonValue ScriptedRules::take(const std::function<bool(const JsonValue& rule)>& accepts) {
    for (auto& rule : m_rules) {
        if (rule.remaining == 0 || (accepts && !accepts(rule.scripted))) continue;
        if (rule.remaining > 0) --rule.remaining;
        return rule.scripted;
    }
    return JsonValue::object({});
}

QByteArray HttpRequest::header(const QByteArray& name) const { return findHeader(headers, name); }

QByteArray HttpResponse::header(const QByteArray& name) const { return findHeader(headers, name); }

namespace {
QString& heldFolder() {
    static QString folder = QStringLiteral(".");
    return folder;
}
}  // namespace

void setHoldFolder(const QString& path) { heldFolder() = path; }
QString holdFolder() { return heldFolder(); }

void setLogFile(const QString& path) {
    delete logFile;
    logFile = new QFile(path);
    if (!logFile->open(QIODevice::Append | QIODevice::WriteOnly)) {
        delete logFile;
        logFile = nullptr;
    }
}

void logLine(const QByteArray& json) {
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (logFile) {
        logFile->write(json + '\n');
        logFile->flush();
    }
}

HttpsServer::HttpsServer(const QSslConfiguration& tls, Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server.hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection());
            if (!socket) continue;
            const int id = ++m_connections;
            logLine(R"({"event":"connection","connection":)" + QByteArray::number(id) + "}");
            onConnection(socket, id);
        }
    });
    connect(&m_server, &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
        socket->deleteLater();
    });
}

bool HttpsServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 HttpsServer::port() const {
    return m_server.serverPort();
}

void HttpsServer::onConnection(QSslSocket* socket, int id) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, id, buffer] {
        *buffer += socket->readAll();
        while (true) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (buffer->size() > kMaxHead) socket->abort();
                return;
            }
            HttpRequest request;
            request.connection = id;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            const qint64 length = request.header("Content-Length").toLongLong();
            if (length < 0 || length > kMaxBody) {
                socket->abort();
                return;
            }
            if (buffer->size() < headEnd + 4 + length) return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->remove(0, headEnd + 4 + length);

            const HttpResponse response = m_handler(request);
            if (!response.heldUntil.isEmpty()) {
                // Held until the test releases it by creating the file; the
                // connection may go meanwhile.
                QPointer<QSslSocket> guarded(socket);
                auto* poll = new QTimer(this);
                connect(poll, &QTimer::timeout, this, [this, guarded, response, poll] {
                    if (!guarded) {
                        poll->deleteLater();
                        return;
                    }
                    if (!QFileInfo::exists(response.heldUntil)) return;
                    poll->stop();
                    poll->deleteLater();
                    respond(guarded, response);
                });
                poll->start(20);
            } else if (response.delayMs > 0) {
                QPointer<QSslSocket> guarded(socket);
                QTimer::singleShot(response.delayMs, this, [this, guarded, response] {
                    if (guarded) respond(guarded, response);
                });
            } else {
                respond(socket, response);
            }
        }
    });
}

void HttpsServer::respond(QSslSocket* socket, const HttpResponse& response) {
    if (response.drop) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (response.interim) head.prepend("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n");
    if (response.endlessHeaders) {
        socket->write(head);
        feedEndlessly(socket, "X-Filler: " + QByteArray(1000, 'f') + "\r\n");
        return;
    }
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.header("Content-Type").isNull()) head += "Content-Type: application/json\r\n";
    if (response.endless) {
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        feedEndlessly(socket, QByteArray(1024, 'x'));
        return;
    }
    if (response.chunked) {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        for (qsizetype at = 0; at < response.body.size(); at += 7) {
            const QByteArray piece = response.body.mid(at, 7);
            socket->write(QByteArray::number(piece.size(), 16) + ";ext=1\r\n" + piece + "\r\n");
        }
        socket->write("0\r\nX-Trailer: done\r\n\r\n");
        return;
    }
    head += "Content-Length: " +
            QByteArray::number(response.contentLength.value_or(response.body.size())) + "\r\n\r\n";
    socket->write(head);
    socket->write(response.body);
    if ((response.contentLength && *response.contentLength > response.body.size()) || response.closeAfter) {
        socket->disconnectFromHost();
    }
}

}  // namespace tessiv::testserver
