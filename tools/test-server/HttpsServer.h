#pragma once

#include "service/JsonValue.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslServer>

#include <functional>
#include <utility>
#include <vector>

class QSslSocket;

namespace tessiv::testserver {

struct HttpRequest {
    int connection = 0;
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers;  // in the order received
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
};

// What a route answers. Scripted misbehaviour lives here too.
struct HttpResponse {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool drop = false;                  // close without answering
    bool endless = false;               // body never ends (no length, close-delimited)
    bool endlessHeaders = false;        // header fields never end
    bool endlessInterim = false;        // "100 Continue" heads without end, never a final one
    bool headCut = false;               // half a head, then the connection closes
    bool chunked = false;               // body sent in chunks of 7 bytes
    bool interim = false;               // a "100 Continue" goes first
    bool closeAfter = false;            // close the kept-alive connection once answered
    std::optional<qint64> contentLength; // announce this instead of the real length
    bool stall = false;                 // with a longer contentLength: silence after the body, not a close
    int trickleMs = 0;                  // one body byte every so often, without end
    qint64 fillerSize = 0;              // a body of this many filler bytes, with its length
    bool gzipBomb = false;              // a gzip body of zeros without end
    QString heldUntil;                  // answered only once this file exists
    QByteArray shape;                   // a named misbehaviour (applyShape), logged once its head is out

    QByteArray header(const QByteArray& name) const;
};

// HTTP/1.1 over TLS on 127.0.0.1 with keep-alive. Logs one JSON line per
// connection on stdout so that tests can count them.
class HttpsServer final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpsServer(const QSslConfiguration& tls, Handler handler, QObject* parent = nullptr);
    bool listen(quint16 port);
    quint16 port() const;

private:
    void onConnection(QSslSocket* socket, int id);
    void respond(QSslSocket* socket, const HttpResponse& response);

    QSslServer m_server;
    Handler m_handler;
    int m_connections = 0;
};

// Prints one JSON line on stdout, and appends it to the log file when one is set.
void logLine(const QByteArray& json);
void setLogFile(const QString& path);
// Where a held reply's release file is looked for (default: the current folder).
void setHoldFolder(const QString& path);
QString holdFolder();
// The bytes as one JSON string literal, for log lines and bodies.
QByteArray quoted(const QByteArray& text);
// The bytes with <, >, &, " and ' written as HTML character references.
QByteArray escapedHtml(const QByteArray& text);
// A string member's bytes; empty when absent or not a string.
QByteArray textOf(const JsonValue* value);

// Makes `response` misbehave as `name` says, whatever its status:
// "endless" and "endless-chunked" (a body without end), "trickle" (one byte
// a second, without end), "large" (100 MB announced and sent),
// "gzip-bomb" (a gzip body of zeros without end, 159 to 1), "half-stall" (half
// the announced body, then silence), "header-flood" (header fields without
// end), "interim-flood" ("100 Continue" heads without end) or "head-cut" (the
// head cut off in the middle of a field by the connection's close). False for
// an unknown name.
bool applyShape(const QByteArray& name, HttpResponse& response);

// GET /shape/<status>/<name>: the named misbehaviour with that status, for
// the roads that fetch an address of their own; nothing for other requests.
std::optional<HttpResponse> shapedAnswer(const HttpRequest& request);

// A route set's scripted answers, used in order: a rule with "times": n
// answers n requests, one without answers every request.
class ScriptedRules {
public:
    explicit ScriptedRules(const JsonValue* rules);

    // The first rule that `accepts` and whose times are not used up, with one
    // use counted; an empty object when there is none.
    JsonValue take(const std::function<bool(const JsonValue& rule)>& accepts = {});

private:
    struct Rule {
        JsonValue scripted;
        int remaining = -1;  // -1: unlimited
    };
    std::vector<Rule> m_rules;
};

}  // namespace tessiv::testserver
