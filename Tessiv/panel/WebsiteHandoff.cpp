#include "panel/WebsiteHandoff.h"

#include "panel/PanelObjectReader.h"
#include "panel/PanelText.h"
#include "service/EncryptedGateway.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "service/PrivateNetwork.h"
#include "ui/Cancellation.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace tessiv {

namespace {

const QString kProofPrefix = QStringLiteral("/login?verify=");
const QString kProofSuffix = QStringLiteral("&redirect=dashboard");

// Why the transfer was ended before the network layer finished it.
enum class EndedBy { nothing, refusedHead, tooLarge, timedOut, cancelled };

struct Transfer {
    QPointer<QNetworkReply> reply;
    QUrl requestURL;
    EndedBy ended = EndedBy::nothing;
    bool headChecked = false;
    QByteArray body;

    void end(EndedBy why) {
        if (ended != EndedBy::nothing) return;
        ended = why;
        // Never abort re-entrantly from inside the reply's own signal.
        if (reply) {
            QMetaObject::invokeMethod(
                reply, [stopped = reply] { privatenetwork::stop(stopped); }, Qt::QueuedConnection);
        }
    }
    // Exactly 200, the same address, a JSON type, an announced size in bounds.
    bool headAcceptable() const {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return false;
        if (reply->url() != requestURL) return false;
        const QByteArray type = reply->rawHeader("Content-Type");
        const QByteArray mime = type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed().toLower();
        if (mime != "application/json") return false;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return !length.isValid() || length.toLongLong() <= WebsiteHandoff::kReplyLimit;
    }
    void checkHead() {
        if (headChecked || !reply) return;
        headChecked = true;
        if (!headAcceptable()) end(EndedBy::refusedHead);
    }
    void take() {
        if (!reply || ended != EndedBy::nothing) return;
        checkHead();
        if (ended != EndedBy::nothing) return;
        const QByteArray chunk = reply->read(WebsiteHandoff::kReplyLimit + 1 - body.size());
        body += chunk;
        if (body.size() > WebsiteHandoff::kReplyLimit) end(EndedBy::tooLarge);
    }
};

}  // namespace

WebsiteHandoffTransportError::WebsiteHandoffTransportError(QNetworkReply::NetworkError error, const QString& text)
    : m_error(error), m_what(text.toStdString()) {}

WebsiteHandoffSession::WebsiteHandoffSession(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_manager(new QNetworkAccessManager(this)) {
    privatenetwork::seal(*m_manager, m_options.idleTimeout);
}

WebsiteHandoffSession::WebsiteHandoffSession(QObject* parent) : WebsiteHandoffSession(Options(), parent) {}

WebsiteHandoffSession::~WebsiteHandoffSession() = default;

WebsiteHandoffSession& WebsiteHandoffSession::requestSession() {
    static WebsiteHandoffSession* session = new WebsiteHandoffSession();
    return *session;
}

bool WebsiteHandoff::isHTTPSOrigin(const QUrl& url) {
    if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty()) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
    const int port = url.port();
    return port == -1 || (port >= 1 && port <= 65535);
}

bool WebsiteHandoff::isSecret(QStringView text, qsizetype minimum, qsizetype maximum) {
    // Every allowed character is one ASCII byte, so characters count bytes.
    if (text.size() < minimum || text.size() > maximum) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                             u == '_' || u == '-';
        if (!allowed) return false;
    }
    return true;
}

bool WebsiteHandoff::containsAuthorization(QStringView text, const QString& authorization) {
    const QString token = EncryptedGateway::tokenAsSent(authorization);
    return !token.isEmpty() && text.contains(token);
}

QString WebsiteHandoff::proof(const QString& quickLoginAddress, const QString& authorization) {
    const QUrl url(quickLoginAddress, QUrl::StrictMode);
    if (!isHTTPSOrigin(url) || url.hasQuery() || !url.hasFragment()) throw PanelError::invalidResponse();
    // The fragment exactly as written, escapes and all.
    const QString fragment = quickLoginAddress.mid(quickLoginAddress.indexOf(u'#') + 1);
    if (!fragment.startsWith(kProofPrefix)) throw PanelError::invalidResponse();
    QString proof = fragment.mid(kProofPrefix.size());
    if (proof.endsWith(kProofSuffix)) proof.chop(kProofSuffix.size());
    if (!isSecret(proof, 16, 128) || containsAuthorization(proof, authorization)) throw PanelError::invalidResponse();
    return proof;
}

QCoro::Task<QUrl> WebsiteHandoff::browserURL(QUrl origin, QString proof, QString authorization,
                                             WebsiteHandoffSession& session, std::stop_token stop) {
    if (!isHTTPSOrigin(origin) || !isSecret(proof, 16, 128) || containsAuthorization(proof, authorization)) {
        throw PanelError::invalidResponse();
    }
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(origin.host(QUrl::FullyEncoded));
    address.setPort(origin.port());
    address.setPath(QStringLiteral("/api/mobileHandoff"));
    if (!address.isValid()) throw PanelError::invalidResponse();

    QNetworkRequest request =
        privatenetwork::request(address, session.options().idleTimeout, session.options().sslConfiguration);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    const QByteArray body = "{\"proof\":" + QByteArray::fromStdString(JsonValue::quoted(proof.toStdString())) + "}";

    throwIfCancelled(stop);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(session.manager()->post(request, body),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    auto transfer = std::make_shared<Transfer>();
    transfer->reply = reply.get();
    transfer->requestURL = address;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [transfer] { transfer->checkHead(); });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [transfer] { transfer->take(); });
    QTimer overall;
    overall.setSingleShot(true);
    QObject::connect(&overall, &QTimer::timeout, reply.get(), [transfer] { transfer->end(EndedBy::timedOut); });
    overall.start(session.options().transferTimeout);
    QThread* const owner = session.thread();
    std::stop_callback onStop(stop, [transfer, owner] {
        if (QThread::currentThread() == owner) {
            transfer->end(EndedBy::cancelled);
        } else if (transfer->reply) {
            QMetaObject::invokeMethod(transfer->reply, [transfer] { transfer->end(EndedBy::cancelled); },
                                      Qt::QueuedConnection);
        }
    });

    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    overall.stop();
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // The rest of the body, and the head of a reply without one; a transfer
    // that never got an answer has no head to judge.
    if (transfer->ended == EndedBy::nothing && answered) transfer->take();
    // Whatever ended it, the transfer is over before anything is reported.
    privatenetwork::stop(reply.get());

    if (transfer->ended == EndedBy::cancelled || stop.stop_requested()) throw Cancelled();
    switch (transfer->ended) {
        case EndedBy::refusedHead:
        case EndedBy::tooLarge:
            throw PanelError::invalidResponse();
        case EndedBy::timedOut:
            throw WebsiteHandoffTransportError(QNetworkReply::TimeoutError, QStringLiteral("The hand-off timed out."));
        case EndedBy::cancelled:
        case EndedBy::nothing:
            break;
    }
    if (!answered) throw WebsiteHandoffTransportError(reply->error(), reply->errorString());
    // An HTTP error status is a refused head, whatever the network layer adds.
    if (reply->error() != QNetworkReply::NoError) throw PanelError::invalidResponse();

    const QString ticket = PanelObjectReader(JsonValue::parse(transfer->body)).requiredText("ticket");
    if (!isSecret(ticket, kTicketSize, kTicketSize) || ticket == proof || containsAuthorization(ticket, authorization)) {
        throw PanelError::invalidResponse();
    }
    QUrl browser = address;
    browser.setPath(QStringLiteral("/"));
    browser.setFragment(QStringLiteral("app-login/") + ticket);
    if (!browser.isValid()) throw PanelError::invalidResponse();
    throwIfCancelled(stop);
    co_return browser;
}

}  // namespace tessiv
