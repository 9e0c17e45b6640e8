#include "service/GatewaySession.h"

#include "service/EncryptedGatewayError.h"
#include "service/GatewayOutcome.h"
#include "ui/Cancellation.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <qcoro/qcorosignal.h>

#include <optional>
#include <utility>

namespace tessiv {

namespace {

// Kept connections per origin; more calls at once open more, and close them after.
constexpr qsizetype kMaxKeptConnections = 6;

// A failure while the body streams: final when the gateway said 429.
[[noreturn]] void failWhileReading(int status, EncryptedGatewayError::Kind kind) {
    if (status == 429) throw EncryptedGatewayError(kind);
    throw GatewayRetryableFailure(std::make_exception_ptr(EncryptedGatewayError(kind)), false);
}

[[noreturn]] void failBeforeReply(bool notSent) {
    throw GatewayRetryableFailure(
        std::make_exception_ptr(EncryptedGatewayError(EncryptedGatewayError::Kind::unavailable)), notSent);
}

bool isSafeHeaderText(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// "POST <path> HTTP/1.1" with Host, the caller's headers in order and the
// body's length; none when the address or a header cannot be sent as is.
std::optional<QByteArray> requestBytes(const GatewayHttpRequest& request, const GatewayExchange::Target& target) {
    QByteArray path = request.url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    if (request.url.hasQuery()) path += '?' + request.url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = request.url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (target.port != (target.encrypted ? 443 : 80)) {
        host += ':' + QByteArray::number(target.port);
    }
    if (!isSafeHeaderText(path) || path.contains(' ') || !isSafeHeaderText(host)) return std::nullopt;
    QByteArray bytes;
    bytes.reserve(512 + request.body.size());
    bytes += "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (name.isEmpty() || name.contains(':') || !isSafeHeaderText(name) || !isSafeHeaderText(value)) {
            return std::nullopt;
        }
        bytes += name + ": " + value + "\r\n";
    }
    bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n\r\n";
    bytes += request.body;
    return bytes;
}

}  // namespace

GatewaySession::GatewaySession(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

GatewaySession::GatewaySession(QObject* parent) : GatewaySession(Options(), parent) {}

GatewaySession::~GatewaySession() {
    for (QSslSocket* socket : std::as_const(m_idle)) socket->disconnect(this);
}

GatewaySession& GatewaySession::shared() {
    static GatewaySession* session = new GatewaySession();
    return *session;
}

GatewayTransport GatewaySession::transport() {
    return [this](GatewayHttpRequest request, qint64 limit, std::stop_token stop) {
        return read(std::move(request), limit, std::move(stop));
    };
}

std::pair<GatewaySocket, bool> GatewaySession::connection(const QString& key) {
    for (auto it = m_idle.find(key); it != m_idle.end() && it.key() == key; it = m_idle.find(key)) {
        GatewaySocket socket(it.value());
        m_idle.erase(it);
        socket->disconnect(this);
        socket->setParent(nullptr);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            return {std::move(socket), true};
        }
    }
    // Owned by the exchange while in use, and by the session while kept.
    GatewaySocket socket(new QSslSocket());
    QSslConfiguration tls = m_options.sslConfiguration.value_or(QSslConfiguration::defaultConfiguration());
    tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    socket->setSslConfiguration(tls);
    return {std::move(socket), false};
}

void GatewaySession::keep(const QString& key, QSslSocket* socket) {
    if (m_idle.count(key) >= kMaxKeptConnections) {
        socket->disconnectFromHost();
        socket->deleteLater();
        return;
    }
    // A kept connection that the server closes, or that says anything unasked, is dropped.
    socket->setParent(this);
    const auto drop = [this, key, socket] {
        if (m_idle.remove(key, socket) == 0) return;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QSslSocket::disconnected, this, drop);
    connect(socket, &QSslSocket::readyRead, this, drop);
    connect(socket, &QSslSocket::errorOccurred, this, drop);
    m_idle.insert(key, socket);
}

QCoro::Task<GatewayHttpResponse> GatewaySession::read(GatewayHttpRequest request, qint64 limit,
                                                      std::stop_token stop) {
    throwIfCancelled(stop);
    const QString scheme = request.url.scheme().toLower();
    GatewayExchange::Target target;
    target.encrypted = scheme == QLatin1String("https");
    target.host = request.url.host();
    target.port = quint16(request.url.port(target.encrypted ? 443 : 80));
    const auto bytes = requestBytes(request, target);
    if ((!target.encrypted && scheme != QLatin1String("http")) || target.host.isEmpty() || !bytes) failBeforeReply(true);
    const QString key = scheme + QLatin1String("://") + target.host + u':' + QString::number(target.port);

    for (int attempt = 0;; ++attempt) {
        auto [socket, reused] = connection(key);
        GatewayExchange exchange(std::move(socket), reused, *bytes, limit, m_options.idleTimeout,
                                 m_options.transferTimeout);
        QThread* const owner = thread();
        std::stop_callback onStop(stop, [&exchange, owner] {
            if (QThread::currentThread() == owner) {
                exchange.cancel();
            } else {
                QMetaObject::invokeMethod(&exchange, [&exchange] { exchange.cancel(); }, Qt::QueuedConnection);
            }
        });
        exchange.start(target);
        if (!exchange.isFinished()) co_await qCoro(&exchange, &GatewayExchange::finished);

        if (exchange.ending() == GatewayExchange::Ending::cancelled || stop.stop_requested()) throw Cancelled();
        // A kept connection the server had closed meanwhile: the request never reached it.
        if (attempt == 0 && exchange.endedOnStaleConnection()) continue;
        const GatewayResponseReader& reader = exchange.reader();
        const int status = reader.status();
        switch (exchange.ending()) {
            case GatewayExchange::Ending::complete:
                if (GatewaySocket kept = exchange.takeReusableConnection()) keep(key, kept.release());
                co_return GatewayHttpResponse{exchange.reader().takeBody(), status};
            case GatewayExchange::Ending::redirect:
                failBeforeReply(false);
            case GatewayExchange::Ending::failed:
                if (reader.failure() == GatewayResponseReader::Failure::bodyTooLarge) {
                    failWhileReading(status, EncryptedGatewayError::Kind::responseTooLarge);
                }
                if (reader.headRead()) failWhileReading(status, EncryptedGatewayError::Kind::unavailable);
                failBeforeReply(exchange.socketError() == QAbstractSocket::HostNotFoundError ||
                                exchange.socketError() == QAbstractSocket::ConnectionRefusedError);
            case GatewayExchange::Ending::timedOut:
                if (reader.headRead()) failWhileReading(status, EncryptedGatewayError::Kind::unavailable);
                failBeforeReply(false);
            case GatewayExchange::Ending::cancelled:
            case GatewayExchange::Ending::none:
                break;
        }
        throw Cancelled();
    }
}

}  // namespace tessiv
