/*
 * Carries a gateway POST over a kept or new socket and turns the way the exchange ended into a
 * response or an exception. read() builds the request bytes, gets a socket from connection() by
 * origin, and hands it to a GatewayExchange that holds it while in use. After a complete answer a
 * reusable socket goes through keep() into m_idle, the map connection() draws from. A socket in
 * m_idle is a child of the session with its signals tied to a drop handler; taking it out undoes
 * both.
 */
#include "service/GatewaySession.h"

#include "service/EncryptedGatewayError.h"
#include "service/GatewayOutcome.h"
#include "ui/Cancellation.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <qcoro/qcorosignal.h>

#include <optional>
#include <utility>

namespace tessiv {

namespace {

// Kept connections per origin; more calls at once open more, and close them after.
constexpr qsizetype kMaxKeptConnections = 6;

// A failure while the body streams: final when the gateway said 429.
[[noreturn]] void failWhileReading(int status, EncryptedGatewayError::Kind kind) {
    // A 429 leaves as a bare EncryptedGatewayError, other statuses wrapped in
    // GatewayRetryableFailure, so a caller has to handle both types. The flag is false because the
    // request had already gone out.
    if (status == 429) throw EncryptedGatewayError(kind);
    throw GatewayRetryableFailure(std::make_exception_ptr(EncryptedGatewayError(kind)), false);
}

// Pass true only when the request cannot have reached the gateway; the flag travels inside the
// failure.
[[noreturn]] void failBeforeReply(bool notSent) {
    throw GatewayRetryableFailure(
        std::make_exception_ptr(EncryptedGatewayError(EncryptedGatewayError::Kind::unavailable)), notSent);
}

}  // namespace

GatewaySession::GatewaySession(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

GatewaySession::GatewaySession(QObject* parent) : GatewaySession(Options(), parent) {}

GatewaySession::~GatewaySession() {
    // The QObject base deletes these child sockets after m_idle is destroyed. Cutting their
    // signals first keeps the drop handler from touching a map that no longer exists.
    for (QSslSocket* socket : std::as_const(m_idle)) socket->disconnect(this);
}

GatewaySession& GatewaySession::shared() {
    // Never deleted, so no socket is torn down during static destruction at exit.
    static GatewaySession* session = new GatewaySession();
    return *session;
}

GatewayTransport GatewaySession::transport() {
    return [this](GatewayHttpRequest request, qint64 limit, std::stop_token stop) {
        return read(std::move(request), limit, std::move(stop));
    };
}

std::pair<GatewaySocket, bool> GatewaySession::connection(const QString& key) {
    // Each pass removes one entry before testing it, so the loop ends even when all the kept
    // sockets turn out unusable. Waiting bytes disqualify a socket: they would be read as the
    // start of the next response. A rejected socket is dropped at the end of its pass.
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
    // The response reader understands HTTP/1.1 text only, so TLS negotiation must not offer
    // another protocol.
    tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    socket->setSslConfiguration(tls);
    return {std::move(socket), false};
}

void GatewaySession::keep(const QString& key, QSslSocket* socket) {
    // The caller has already released ownership, so a socket over the limit must be disposed of
    // here. With six kept for an origin, the seventh is closed.
    if (m_idle.count(key) >= kMaxKeptConnections) {
        socket->disconnectFromHost();
        socket->deleteLater();
        return;
    }
    // A kept connection that the server closes, or that says anything unasked, is dropped.
    socket->setParent(this);
    // One closing connection can raise several of these signals. Removing the entry first makes a
    // second call return at once, and disconnecting before abort() stops abort() from calling back
    // in. Deletion is deferred because the socket is still emitting when this runs.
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
    const auto target = GatewayExchange::targetOf(request.url);
    const auto bytes =
        target ? GatewayExchange::requestBytes("POST", request.url, *target, request.headers, request.body) : std::nullopt;
    // Nothing has been sent yet, hence true. Past this line target is known to hold a value, since
    // bytes exist only when it does.
    if (!bytes) failBeforeReply(true);
    const QString key = request.url.scheme().toLower() + QLatin1String("://") + target->host + u':' +
                        QString::number(target->port);

    // At most two tries: only attempt 0 may go round again, and only for a stale kept connection.
    // The second try may draw a kept socket too, but a failure there is reported.
    for (int attempt = 0;; ++attempt) {
        auto [socket, reused] = connection(key);
        GatewayExchange exchange(std::move(socket), reused, *bytes, limit, m_options.idleTimeout,
                                 m_options.transferTimeout);
        exchange.cancelOn(stop);
        exchange.start(*target);
        // The exchange can end inside start(); awaiting a signal already emitted would never
        // resume.
        if (!exchange.isFinished()) co_await qCoro(&exchange, &GatewayExchange::finished);

        // A requested stop wins over the outcome, so even a complete answer is discarded here.
        if (exchange.ending() == GatewayExchange::Ending::cancelled || stop.stop_requested()) throw Cancelled();
        // A kept connection the server had closed meanwhile: the request never reached it.
        if (attempt == 0 && exchange.endedOnStaleConnection()) continue;
        const GatewayResponseReader& reader = exchange.reader();
        const int status = reader.status();
        switch (exchange.ending()) {
            case GatewayExchange::Ending::complete:
                // The body is returned whatever the status, so a 500 read to its end arrives as a
                // response, not an exception.
                if (GatewaySocket kept = exchange.takeReusableConnection()) keep(key, kept.release());
                co_return GatewayHttpResponse{exchange.reader().takeBody(), status};
            case GatewayExchange::Ending::redirect:
                failBeforeReply(false);
            case GatewayExchange::Ending::failed:
                if (reader.failure() == GatewayResponseReader::Failure::bodyTooLarge) {
                    failWhileReading(status, EncryptedGatewayError::Kind::responseTooLarge);
                }
                if (reader.headRead()) failWhileReading(status, EncryptedGatewayError::Kind::unavailable);
                // With the host not found or the connection refused there was no connection to
                // send on, so these two count as not sent. Other errors may have struck after the
                // request left.
                failBeforeReply(exchange.socketError() == QAbstractSocket::HostNotFoundError ||
                                exchange.socketError() == QAbstractSocket::ConnectionRefusedError);
            case GatewayExchange::Ending::timedOut:
                if (reader.headRead()) failWhileReading(status, EncryptedGatewayError::Kind::unavailable);
                // A timeout without a head leaves open whether the gateway got the request, hence
                // false.
                failBeforeReply(false);
            case GatewayExchange::Ending::cancelled:
            case GatewayExchange::Ending::refused:
            case GatewayExchange::Ending::none:
                break;
        }
        throw Cancelled();
    }
}

}  // namespace tessiv
