#include "service/RemoteConfigurationSession.h"

#include "service/PrivateNetwork.h"
#include "service/RemoteConfigurationError.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <optional>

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
    std::optional<Kind> refusal;
    privatenetwork::Transfer transfer(
        m_manager.get(request), {m_idleTimeout, m_totalTimeout, limit}, stop,
        [&refusal, limit](const QNetworkReply& reply) {
            const QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
            if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
                refusal = Kind::unavailable;
            } else if (declared.isValid() && declared.toLongLong() > limit) {
                refusal = Kind::invalidDocument;
            }
            return !refusal;
        });
    while (!transfer.isOver()) co_await transfer.news();
    throwIfCancelled(stop);
    switch (transfer.givenUp()) {
        case GivenUp::cancelled:
            throw Cancelled();
        case GivenUp::refused:
            throw RemoteConfigurationError(refusal.value_or(Kind::unavailable));
        case GivenUp::tooLarge:
            throw RemoteConfigurationError(Kind::invalidDocument);
        case GivenUp::timedOut:
            throw RemoteConfigurationError(Kind::unavailable);
        case GivenUp::no:
            break;
    }
    // An end without an HTTP status is no answer of a server.
    if (!transfer.answered() || transfer.failure() != QNetworkReply::NoError) {
        throw RemoteConfigurationError(Kind::unavailable);
    }
    co_return transfer.takeBody();
}

}  // namespace tessiv
