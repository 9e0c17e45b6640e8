/*
 * Runs a TLS server on the loopback address that reads HTTP/1.1 requests, passes each to one
 * handler and writes the answer, including deliberately malformed or endless ones. onConnection()
 * collects bytes per connection, cuts out complete requests and calls the handler; respond()
 * follows at once, after a delay or when a file appears, and picks the wire form from the
 * response's fields. applyShape() sets those fields by name, both for scripted replies and for
 * shapedAnswer(). The log file and hold folder are shared by the whole process, so set them before
 * requests arrive.
 */
#include "HttpsServer.h"

#include <QFile>

#include <QFileInfo>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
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
    case 407: return "Proxy Authentication Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a valid status line, such as "418 Status".
    default: return "Status";
    }
}

// Keeps writing `line` until the peer goes away, or until `total` bytes
// went out when given, never queueing much.
void feedEndlessly(QSslSocket* socket, const QByteArray& line, std::optional<qint64> total = std::nullopt) {
    // Whole copies are joined up to at least 64 KiB, so a chunk never ends inside a line: 25 bytes
    // repeat 2622 times to 65550. An empty line would loop forever.
    QByteArray chunk;
    while (chunk.size() < kEndlessChunk) chunk += line;
    // -1 means no limit. The count is shared because connect() keeps its own copy of the lambda,
    // and both copies must lower the same number.
    auto left = std::make_shared<qint64>(total.value_or(-1));
    const auto feed = [socket, chunk, left] {
        if (socket->state() != QAbstractSocket::ConnectedState) return;
        // Counts plain and encrypted bytes still waiting, so a slow reader holds up the feed at
        // about 256 KiB instead of filling memory.
        while (*left != 0 && socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * kEndlessChunk) {
            // The last piece is cut to fit: 100,000,000 bytes in chunks of 65,536 are 1525 full
            // ones and one of 57,600.
            const qint64 size = *left < 0 ? chunk.size() : std::min<qint64>(*left, chunk.size());
            socket->write(chunk.constData(), size);
            if (*left > 0) *left -= size;
        }
    };
    // Each time encrypted bytes leave, the queue is topped up; with the socket as context the
    // connection ends with it.
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
    feed();
}

// Bits of a deflate stream, first bit lowest.
class BitWriter {
public:
    // Plain numbers go out from the lowest bit: bits(1, 2) sends 1, then 0.
    void bits(quint32 value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1u);
    }
    // A Huffman code goes out from its highest bit.
    void code(quint32 value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1u);
    }
    // Pads a partly filled last byte with zero bits. The writer is spent afterwards, as its bytes
    // are moved out and m_byte is not reset.
    QByteArray take() {
        if (m_used > 0) m_bytes += char(m_byte);
        return std::move(m_bytes);
    }

private:
    void bit(quint32 value) {
        // m_used is the next free position, 0 to 7; value must be 0 or 1.
        m_byte |= quint8(value << m_used);
        if (++m_used == 8) {
            m_bytes += char(m_byte);
            m_byte = 0;
            m_used = 0;
        }
    }
    QByteArray m_bytes;
    quint8 m_byte = 0;
    int m_used = 0;
};

// A gzip member of zeros without end: one literal zero, then copies of 258
// bytes at distance 1 in one block of fixed codes that never closes (13
// bits for 258 bytes). `start` is the member's head and its first nine
// copies, which end on a byte boundary; every eight copies after them are
// the same 13 bytes, `unit`.
struct GzipBomb {
    QByteArray start;
    QByteArray unit;
};

// Block head and literal take 3 + 8 bits, and nine copies of 13 bits bring that to 128, exactly 16
// bytes. A unit has 8 × 13 = 104 bits, so it can be repeated without shifting any bits, and
// unpacks to 8 × 258 = 2064 zeros.
GzipBomb gzipOfZeros() {
    const auto copies = [](BitWriter& deflate, int count) {
        for (int i = 0; i < count; ++i) {
            deflate.code(0xC5, 8);   // length 258 (code 285)
            deflate.code(0, 5);      // distance 1 (code 0)
        }
    };
    BitWriter start;
    start.bits(0, 1);          // not the last block
    start.bits(1, 2);          // fixed codes
    start.code(0x30, 8);       // literal 0
    copies(start, 9);
    BitWriter unit;
    copies(unit, 8);
    // The length is given because the literal contains zero bytes, where a plain C string would
    // end.
    return {QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + start.take(), unit.take()};
}

// The first match wins. A missing header gives a null array, which respond() uses to decide on a
// default Content-Type.
QByteArray findHeader(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

QFile* logFile = nullptr;

}  // namespace

// Both kinds of quote are replaced, so the result fits element text and attribute values in either
// quote style.
QByteArray escapedHtml(const QByteArray& text) {
    QByteArray escaped;
    for (const char c : text) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

QByteArray quoted(const QByteArray& text) {
    return QByteArray::fromStdString(JsonValue::quoted(text.toStdString()));
}

// Accepts null, so the result of find() can be passed straight in; a missing or non-string value
// gives an empty array.
QByteArray textOf(const JsonValue* value) {
    return value && value->isString() ? QByteArray::fromStdString(std::string(*value->stringView())) : QByteArray();
}

ScriptedRules::ScriptedRules(const JsonValue* rules) {
    if (!rules) return;
    for (const auto& rule : rules->elements()) {
        const JsonValue* times = rule.find("times");
        // -1 stands for unlimited use and also covers a "times" that is not an integer; a rule
        // with 0 never answers.
        m_rules.push_back(Rule{rule, times ? static_cast<int>(times->toInt64().value_or(-1)) : -1});
    }
}

// Only the rule that answers is counted down: "times": 2 goes 2, 1, 0, and from then on later
// rules get their turn.
JsonValue ScriptedRules::take(const std::function<bool(const JsonValue& rule)>& accepts) {
    for (auto& rule : m_rules) {
        if (rule.remaining == 0 || (accepts && !accepts(rule.scripted))) continue;
        if (rule.remaining > 0) --rule.remaining;
        return rule.scripted;
    }
    // With no match the empty object makes each find() miss, so the caller falls back to its
    // defaults.
    return JsonValue::object({});
}

QByteArray HttpRequest::header(const QByteArray& name) const { return findHeader(headers, name); }

// An unknown or empty name returns false and leaves the response untouched, so a caller may ignore
// the result when a shape is optional.
bool applyShape(const QByteArray& name, HttpResponse& response) {
    if (name == "endless") {
        response.endless = true;
    } else if (name == "endless-chunked") {
        response.endless = true;
        response.chunked = true;
    } else if (name == "trickle") {
        response.trickleMs = 1000;
    } else if (name == "large") {
        response.fillerSize = 100'000'000;
    } else if (name == "gzip-bomb") {
        response.gzipBomb = true;
        response.headers.append(std::pair<QByteArray, QByteArray>("Content-Encoding", "gzip"));
    } else if (name == "half-stall") {
        if (response.body.isEmpty()) response.body = QByteArray(2048, 'x');
        // Twice the real size is announced, 4096 for the 2048-byte filler, and stall keeps the
        // connection open, so the peer waits for a second half that does not come.
        response.contentLength = 2 * response.body.size();
        response.stall = true;
    } else if (name == "header-flood") {
        response.endlessHeaders = true;
    } else if (name == "interim-flood") {
        response.endlessInterim = true;
    } else if (name == "head-cut") {
        response.headCut = true;
    } else {
        return false;
    }
    response.shape = name;
    return true;
}

std::optional<HttpResponse> shapedAnswer(const HttpRequest& request) {
    const QList<QByteArray> parts = request.target.split('/');
    // "/shape/200/trickle" splits into "", "shape", "200" and "trickle". Anything else returns
    // nothing, which leaves the request to other routes.
    if (request.method != "GET" || parts.size() != 4 || !parts[0].isEmpty() || parts[1] != "shape") return std::nullopt;
    HttpResponse response;
    bool number = false;
    response.status = parts[2].toInt(&number);
    // applyShape() stands last, so it runs only once the status is known to be valid.
    if (!number || response.status < 100 || response.status > 599 || !applyShape(parts[3], response)) {
        return HttpResponse{404, {}, "no such shape\n"};
    }
    return response;
}

QByteArray HttpResponse::header(const QByteArray& name) const { return findHeader(headers, name); }

namespace {
// The current directory serves as hold folder until setHoldFolder() is called.
QString& heldFolder() {
    static QString folder = QStringLiteral(".");
    return folder;
}
}  // namespace

void setHoldFolder(const QString& path) { heldFolder() = path; }
QString holdFolder() { return heldFolder(); }

// A second call closes the earlier file and switches to the new one. If opening fails, logging
// goes on to stdout alone.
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
    // Stdout into a pipe is normally block-buffered; the flush lets a reader see each event at
    // once.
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
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (m_server.hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection());
            if (!socket) continue;
            const int id = ++m_connections;
            logLine(R"({"event":"connection","connection":)" + QByteArray::number(id) + "}");
            onConnection(socket, id);
        }
    });
    // Reports errors from the handshake, before onConnection() has attached its own clean-up to
    // the socket.
    connect(&m_server, &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
        socket->deleteLater();
    });
}

bool HttpsServer::listen(quint16 port) {
    // With port 0 the system chooses a free port, which port() reports afterwards.
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 HttpsServer::port() const {
    return m_server.serverPort();
}

void HttpsServer::onConnection(QSslSocket* socket, int id) {
    // Holds bytes not yet used up, as one readyRead may bring part of a request or several; the
    // lambda keeps it alive as long as the connection.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, [socket, id] {
        logLine(R"({"event":"closed","connection":)" + QByteArray::number(id) + "}");
        socket->deleteLater();
    });
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, id, buffer] {
        *buffer += socket->readAll();
        while (true) {
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0) {
                // Without this limit a client that never ends its head could grow the buffer
                // without bound.
                if (buffer->size() > kMaxHead) socket->abort();
                return;
            }
            HttpRequest request;
            request.connection = id;
            // Splitting at the newline leaves a carriage return on each line, which trimmed()
            // removes.
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Splits at the first colon, so "Host: localhost:8443" keeps its port in the
                // value; lines without a name are dropped.
                if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // A missing or unreadable length counts as 0, so such a request has an empty body.
            const qint64 length = request.header("Content-Length").toLongLong();
            if (length < 0 || length > kMaxBody) {
                socket->abort();
                return;
            }
            // Nothing is removed until the request is complete, so the head is parsed again on the
            // next data. A head ending at 100 with a 50-byte body needs 154 bytes, 4 of them the
            // blank line.
            if (buffer->size() < headEnd + 4 + length) return;
            request.body = buffer->mid(headEnd + 4, length);
            buffer->remove(0, headEnd + 4 + length);

            const HttpResponse response = m_handler(request);
            // A held response ignores delayMs.
            if (!response.heldUntil.isEmpty()) {
                // Held until the test releases it by creating the file; the
                // connection may go meanwhile.
                QPointer<QSslSocket> guarded(socket);
                // The timer belongs to the server, not the socket, so it outlives a closed
                // connection and must delete itself when the guard turns null.
                auto* poll = new QTimer(this);
                connect(poll, &QTimer::timeout, this, [this, guarded, response, poll] {
                    if (!guarded) {
                        poll->deleteLater();
                        return;
                    }
                    if (!QFileInfo::exists(response.heldUntil)) return;
                    // deleteLater() acts only back in the event loop; stopping first rules out a
                    // second answer.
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

// The first form that applies wins, in the order of the branches below; fields of later forms are
// then ignored, so "endless" hides "chunked" bodies and contentLength.
void HttpsServer::respond(QSslSocket* socket, const HttpResponse& response) {
    if (response.drop) {
        socket->abort();
        return;
    }
    if (!response.shape.isEmpty()) {
        logLine(R"({"event":"shaped","shape":)" + quoted(response.shape) + R"(,"status":)" +
                QByteArray::number(response.status) + "}");
    }
    if (response.endlessInterim) {
        // Interim answers repeat forever and no final status line follows.
        feedEndlessly(socket, "HTTP/1.1 100 Continue\r\n\r\n");
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (response.headCut) {
        // The head breaks off inside a header value; disconnectFromHost() still sends the waiting
        // bytes before it closes.
        socket->write(head + "Content-Type: application/js");
        socket->disconnectFromHost();
        return;
    }
    // The interim answer has its own blank line, so the real status line starts a new head right
    // after it.
    if (response.interim) head.prepend("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n");
    if (response.endlessHeaders) {
        socket->write(head);
        // No blank line is ever sent, so the peer never sees the end of the head.
        feedEndlessly(socket, "X-Filler: " + QByteArray(1000, 'f') + "\r\n");
        return;
    }
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (response.header("Content-Type").isNull()) head += "Content-Type: application/json\r\n";
    if (response.gzipBomb) {
        head += "Connection: close\r\n\r\n";
        // Built on first use and shared by later responses, as the bytes are the same each time.
        static const GzipBomb bomb = gzipOfZeros();
        socket->write(head + bomb.start);
        feedEndlessly(socket, bomb.unit);
        return;
    }
    if (response.endless || response.trickleMs > 0) {
        head += response.chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
        socket->write(head);
        const QByteArray piece = response.trickleMs > 0 ? QByteArray("x") : QByteArray(1024, 'x');
        // The size is written in hexadecimal: 1024 bytes go out after "400", a trickled "x" after
        // "1".
        const QByteArray framed =
            response.chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece;
        if (response.trickleMs == 0) {
            feedEndlessly(socket, framed);
            return;
        }
        // As a child of the socket the timer is deleted along with it.
        auto* trickle = new QTimer(socket);
        connect(trickle, &QTimer::timeout, socket, [socket, framed] {
            if (socket->state() == QAbstractSocket::ConnectedState) socket->write(framed);
        });
        trickle->start(response.trickleMs);
        return;
    }
    if (response.fillerSize > 0) {
        socket->write(head + "Content-Length: " + QByteArray::number(response.fillerSize) + "\r\n\r\n");
        feedEndlessly(socket, QByteArray(1024, 'x'), response.fillerSize);
        return;
    }
    if (response.chunked) {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        // Small pieces with an extension, plus the trailer below, exercise a client's chunk
        // parser: 20 bytes go out as 7, 7 and 6. An empty body sends only the closing chunk.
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
    // When more is announced than sent, closing makes the body end early, for example 10 bytes of
    // a promised 20; with stall the connection stays open instead.
    if ((response.contentLength && *response.contentLength > response.body.size() && !response.stall) ||
        response.closeAfter) {
        socket->disconnectFromHost();
    }
}

}  // namespace tessiv::testserver
