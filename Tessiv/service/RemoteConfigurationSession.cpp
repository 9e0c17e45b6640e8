#include "service/RemoteConfigurationSession.h"

#include "service/PrivateNetwork.h"
#include "service/RemoteConfigurationError.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tessiv {
namespace {

using Kind = RemoteConfigurationError::Kind;
using GivenUp = privatenetwork::Transfer::GivenUp;

}  // namespace

RemoteConfigurationSession::RemoteConfigurationSession(std::chrono::milliseconds idleTimeout,
                                                       std::chrono::milliseconds totalTimeout)
    : m_idleTimeout(idleTimeout), m_totalTimeout(totalTimeout) {
    privatenetwork::seal(m_manager);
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
    QNetworkRequest request = privatenetwork::request(url, m_ssl);
    request.setRawHeader("Accept", "application/json");
    // Whatever ends the call, leaving this scope stops the transfer.
    privatenetwork::Transfer transfer(m_manager.get(request), m_idleTimeout, m_totalTimeout, stop);

    bool headChecked = false;
    QByteArray body;
    while (true) {
        co_await transfer.news();
        throwIfCancelled(stop);
        if (transfer.givenUp() == GivenUp::cancelled) throw Cancelled();
        if (transfer.givenUp() != GivenUp::no) throw RemoteConfigurationError(Kind::unavailable);
        QNetworkReply& reply = *transfer.reply();
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!headChecked && status.isValid()) {
            headChecked = true;
            if (status.toInt() != 200) throw RemoteConfigurationError(Kind::unavailable);
            const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
            if (declared.isValid() && declared.toLongLong() > limit) throw RemoteConfigurationError(Kind::invalidDocument);
        }
        // Data or an end without an HTTP status is no answer of a server.
        if (!headChecked && (reply.isFinished() || reply.bytesAvailable() > 0)) {
            throw RemoteConfigurationError(Kind::unavailable);
        }
        if (reply.bytesAvailable() > 0) {
            body.append(reply.read(limit + 1 - body.size()));
            if (body.size() > limit) throw RemoteConfigurationError(Kind::invalidDocument);
        }
        if (reply.isFinished() && reply.bytesAvailable() == 0) {
            if (reply.error() != QNetworkReply::NoError) throw RemoteConfigurationError(Kind::unavailable);
            co_return body;
        }
    }
}

}  // namespace tessiv
