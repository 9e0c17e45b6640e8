#include "panel/WebsiteHandoff.h"

#include "panel/PanelObjectReader.h"
#include "panel/PanelText.h"
#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "service/PrivateNetwork.h"
#include "ui/Cancellation.h"

#include <QNetworkAccessManager>

namespace tessiv {

namespace {

const QString kProofPrefix = QStringLiteral("/login?verify=");
const QString kProofSuffix = QStringLiteral("&redirect=dashboard");

using GivenUp = privatenetwork::Transfer::GivenUp;

// Exactly 200, the same address, a JSON type, an announced size in bounds.
bool headAcceptable(const QNetworkReply& reply, const QUrl& requestURL) {
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return false;
    if (reply.url() != requestURL) return false;
    const QByteArray type = reply.rawHeader("Content-Type");
    const QByteArray mime = type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed().toLower();
    if (mime != "application/json") return false;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return !length.isValid() || length.toLongLong() <= WebsiteHandoff::kReplyLimit;
}

}  // namespace

WebsiteHandoffTransportError::WebsiteHandoffTransportError(QNetworkReply::NetworkError error) : m_error(error) {}

QString WebsiteHandoffTransportError::text(const std::optional<QLocale>& locale) const {
    // The network layer's own texts are English only.
    return EncryptedGatewayError(EncryptedGatewayError::Kind::unavailable).text(locale);
}

const char* WebsiteHandoffTransportError::what() const noexcept {
    return m_error == QNetworkReply::TimeoutError ? "website hand-off: timed out" : "website hand-off: network failure";
}

WebsiteHandoffSession::WebsiteHandoffSession(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_manager(new QNetworkAccessManager(this)) {
    privatenetwork::seal(*m_manager);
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

    QNetworkRequest request = privatenetwork::request(address, session.options().sslConfiguration);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    const QByteArray body = "{\"proof\":" + QByteArray::fromStdString(JsonValue::quoted(proof.toStdString())) + "}";

    throwIfCancelled(stop);
    // Whatever ends the call, leaving this scope stops the transfer first.
    privatenetwork::Transfer transfer(
        session.manager()->post(request, body),
        {session.options().idleTimeout, session.options().transferTimeout, kReplyLimit}, stop,
        [&address](const QNetworkReply& reply) { return headAcceptable(reply, address); });
    while (!transfer.isOver()) co_await transfer.news();
    if (transfer.givenUp() == GivenUp::cancelled || stop.stop_requested()) throw Cancelled();
    switch (transfer.givenUp()) {
        case GivenUp::refused:
        case GivenUp::tooLarge:
            throw PanelError::invalidResponse();
        case GivenUp::timedOut:
            throw WebsiteHandoffTransportError(QNetworkReply::TimeoutError);
        case GivenUp::cancelled:
        case GivenUp::no:
            break;
    }
    if (transfer.failure() != QNetworkReply::NoError) {
        // A body that fails after an accepted head is no answer either; a
        // transfer that never got an answer has no head to judge.
        if (transfer.answered()) throw PanelError::invalidResponse();
        throw WebsiteHandoffTransportError(transfer.failure());
    }
    if (!transfer.answered()) throw WebsiteHandoffTransportError(QNetworkReply::ProtocolFailure);
    const QByteArray received = transfer.takeBody();

    const QString ticket = PanelObjectReader(JsonValue::parse(received)).requiredText("ticket");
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
