#include "service/GatewaySession.h"

#include "service/EncryptedGatewayError.h"
#include "service/GatewayOutcome.h"
#include "service/PrivateNetwork.h"
#include "ui/Cancellation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <memory>

namespace tessiv {

namespace {

constexpr qint64 kReadBufferSize = 64 * 1024;

enum class EarlyEnd { none, tooLarge, redirect, cancelled, timedOut };

// What the reply's handlers share with the waiting coroutine; shared so that
// a late stop request never reaches a finished frame.
struct ReadState {
    QPointer<QNetworkReply> reply;
    EarlyEnd end = EarlyEnd::none;
    QByteArray buffer;
    qint64 limit = 0;
    int status = 0;
    bool headersSeen = false;

    void stop(EarlyEnd why) {
        if (end != EarlyEnd::none) return;
        end = why;
        // Aborting from inside the reply's own signal would finish it re-entrantly.
        if (reply) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    void take(const QByteArray& chunk) {
        if (end != EarlyEnd::none) return;
        const qint64 needed = buffer.size() + chunk.size();
        if (needed > limit) {
            stop(EarlyEnd::tooLarge);
            return;
        }
        // Grow by doubling but never past the limit, so a body near the limit
        // costs the limit and not twice it.
        if (needed > buffer.capacity()) buffer.reserve(std::min(limit, std::max(needed, 2 * buffer.capacity())));
        buffer += chunk;
    }
};

// Qt reports an HTTP error status as a reply error too (400 as an invalid
// operation, 5xx as server errors); only the network and proxy ranges mean
// the transfer itself failed.
bool isHttpLevelError(QNetworkReply::NetworkError error) {
    return error >= QNetworkReply::ContentAccessDenied;
}

// A failure while the body streams: final when the gateway said 429.
[[noreturn]] void failWhileReading(int status, EncryptedGatewayError::Kind kind) {
    if (status == 429) throw EncryptedGatewayError(kind);
    throw GatewayRetryableFailure(std::make_exception_ptr(EncryptedGatewayError(kind)), false);
}

[[noreturn]] void failBeforeReply(bool notSent) {
    throw GatewayRetryableFailure(
        std::make_exception_ptr(EncryptedGatewayError(EncryptedGatewayError::Kind::unavailable)), notSent);
}

}  // namespace

GatewaySession::GatewaySession(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_manager(new QNetworkAccessManager(this)) {
    privatenetwork::seal(*m_manager, m_options.idleTimeout);
}

GatewaySession::GatewaySession(QObject* parent) : GatewaySession(Options(), parent) {}

GatewaySession::~GatewaySession() = default;

GatewaySession& GatewaySession::shared() {
    static GatewaySession* session = new GatewaySession();
    return *session;
}

GatewayTransport GatewaySession::transport() {
    return [this](GatewayHttpRequest request, qint64 limit, std::stop_token stop) {
        return read(std::move(request), limit, std::move(stop));
    };
}

QCoro::Task<GatewayHttpResponse> GatewaySession::read(GatewayHttpRequest request, qint64 limit,
                                                      std::stop_token stop) {
    throwIfCancelled(stop);
    QNetworkRequest networkRequest =
        privatenetwork::request(request.url, m_options.idleTimeout, m_options.sslConfiguration);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_manager->post(networkRequest, request.body),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    reply->setReadBufferSize(kReadBufferSize);
    auto state = std::make_shared<ReadState>();
    state->reply = reply.get();
    state->limit = limit;

    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [state] {
        if (!state->reply || state->headersSeen) return;
        state->headersSeen = true;
        state->status = state->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (state->status >= 300 && state->status <= 399) {
            state->stop(EarlyEnd::redirect);
            return;
        }
        const QVariant length = state->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > state->limit) state->stop(EarlyEnd::tooLarge);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [state] {
        if (state->reply) state->take(state->reply->readAll());
    });
    QTimer transferTimer;
    transferTimer.setSingleShot(true);
    QObject::connect(&transferTimer, &QTimer::timeout, reply.get(), [state] { state->stop(EarlyEnd::timedOut); });
    transferTimer.start(m_options.transferTimeout);
    QThread* const owner = thread();
    std::stop_callback onStop(stop, [state, owner] {
        if (QThread::currentThread() == owner) {
            state->stop(EarlyEnd::cancelled);
        } else if (state->reply) {
            QMetaObject::invokeMethod(state->reply, [state] { state->stop(EarlyEnd::cancelled); }, Qt::QueuedConnection);
        }
    });

    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    transferTimer.stop();
    if (state->end == EarlyEnd::none && reply->bytesAvailable() > 0) state->take(reply->readAll());

    if (state->end == EarlyEnd::cancelled || stop.stop_requested()) throw Cancelled();
    switch (state->end) {
    case EarlyEnd::redirect: failBeforeReply(false);
    case EarlyEnd::tooLarge: failWhileReading(state->status, EncryptedGatewayError::Kind::responseTooLarge);
    case EarlyEnd::timedOut:
        if (state->headersSeen) failWhileReading(state->status, EncryptedGatewayError::Kind::unavailable);
        failBeforeReply(false);
    case EarlyEnd::cancelled:
    case EarlyEnd::none: break;
    }

    const auto error = reply->error();
    if (error == QNetworkReply::NoError || (state->headersSeen && state->status > 0 && isHttpLevelError(error))) {
        if (state->status <= 0) failBeforeReply(false);  // not an HTTP answer
        co_return GatewayHttpResponse{std::move(state->buffer), state->status};
    }
    if (state->headersSeen) failWhileReading(state->status, EncryptedGatewayError::Kind::unavailable);
    failBeforeReply(error == QNetworkReply::HostNotFoundError || error == QNetworkReply::ConnectionRefusedError);
}

}  // namespace tessiv
