#include "service/RemoteConfigurationSession.h"

#include "service/PrivateNetwork.h"
#include "service/RemoteConfigurationError.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace tessiv {
namespace {

using Kind = RemoteConfigurationError::Kind;

// Resumes the awaiting coroutine once the reply has news: its head, data, or
// its end. Resumption goes through the event loop, never from inside a
// signal of the reply.
class ReplyActivity {
public:
    explicit ReplyActivity(QNetworkReply* reply) : m_reply(reply) {}

    bool await_ready() const { return m_reply->isFinished() || m_reply->bytesAvailable() > 0; }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto state = std::make_shared<State>();
        state->waiting = waiting;
        const auto resume = [state]() {
            if (state->resumed) return;
            state->resumed = true;
            for (const auto& connection : state->connections) QObject::disconnect(connection);
            state->waiting.resume();
        };
        state->connections = {
            QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, resume, Qt::QueuedConnection),
            QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, resume, Qt::QueuedConnection),
            QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume, Qt::QueuedConnection),
        };
    }
    void await_resume() const {}

private:
    struct State {
        std::coroutine_handle<> waiting;
        bool resumed = false;
        QList<QMetaObject::Connection> connections;
    };
    QNetworkReply* m_reply;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        privatenetwork::stop(reply);
        reply->deleteLater();
    }
};

}  // namespace

RemoteConfigurationSession::RemoteConfigurationSession(std::chrono::milliseconds idleTimeout,
                                                       std::chrono::milliseconds totalTimeout)
    : m_idleTimeout(idleTimeout), m_totalTimeout(totalTimeout) {
    privatenetwork::seal(m_manager, m_idleTimeout);
    m_manager.setAutoDeleteReplies(false);
}

RemoteConfigurationSession& RemoteConfigurationSession::shared() {
    static RemoteConfigurationSession session;
    static const bool closesAtQuit = [] {
        // The shared session outlives the application object; its kept-alive
        // TLS connections would be closed only then, by a thread ending after
        // the TLS back end is gone ("No TLS backend is available").
        if (QCoreApplication::instance() != nullptr) {
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             QCoreApplication::instance(), [] { session.closeConnections(); });
        }
        return true;
    }();
    Q_UNUSED(closesAtQuit);
    return session;
}

void RemoteConfigurationSession::closeConnections() { m_manager.clearConnectionCache(); }

QCoro::Task<QByteArray> RemoteConfigurationSession::readJSON(QUrl url, qsizetype limit, std::stop_token stop) {
    QNetworkRequest request = privatenetwork::request(url, m_idleTimeout, m_ssl);
    request.setRawHeader("Accept", "application/json");

    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_manager.get(request));
    QPointer<QNetworkReply> guarded(reply.get());
    // The whole transfer has a deadline of its own besides the idle limit.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [guarded] { privatenetwork::stop(guarded); });
    deadline.start(m_totalTimeout);
    // A stop may come from another thread: the abort runs on the reply's.
    std::stop_callback onStop(stop, [guarded]() {
        QMetaObject::invokeMethod(
            guarded, [guarded]() { privatenetwork::stop(guarded); }, Qt::QueuedConnection);
    });

    bool headChecked = false;
    const auto checkHead = [&]() {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        headChecked = true;
        if (status.toInt() != 200) throw RemoteConfigurationError(Kind::unavailable);
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limit) throw RemoteConfigurationError(Kind::invalidDocument);
    };

    QByteArray body;
    while (true) {
        co_await ReplyActivity(reply.get());
        throwIfCancelled(stop);
        if (!headChecked) checkHead();
        // Data or an end without an HTTP status is no answer of a server.
        if (!headChecked && (reply->isFinished() || reply->bytesAvailable() > 0)) break;
        if (reply->bytesAvailable() > 0) {
            body.append(reply->read(limit + 1 - body.size()));
            if (body.size() > limit) throw RemoteConfigurationError(Kind::invalidDocument);
        }
        if (reply->isFinished() && reply->bytesAvailable() == 0) break;
    }
    if (!headChecked || reply->error() != QNetworkReply::NoError) throw RemoteConfigurationError(Kind::unavailable);
    co_return body;
}

}  // namespace tessiv
