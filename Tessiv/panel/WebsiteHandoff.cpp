/*
 * Turns the panel's quick sign-in address into a website address that opens signed in. The caller
 * first gets the proof from WebsiteHandoff::proof, then awaits browserURL, which posts it to the
 * website and puts the returned ticket in the address for the browser. Both steps apply the same
 * origin, character and token checks, so a value that fails them is neither sent nor returned. The
 * session supplies only the time limits and TLS settings; each call makes its own HttpFetch.
 */
#include "panel/WebsiteHandoff.h"

#include "panel/PanelObjectReader.h"
#include "panel/PanelText.h"
#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "service/HttpFetch.h"
#include "ui/Cancellation.h"

namespace tessiv {

namespace {

const QString kProofPrefix = QStringLiteral("/login?verify=");
const QString kProofSuffix = QStringLiteral("&redirect=dashboard");

using Ending = GatewayExchange::Ending;

// Exactly 200 (no redirect is followed, so the address is the one asked),
// a JSON type, the content as is, an announced size in bounds.
bool headAcceptable(const GatewayResponseReader& head) {
    if (head.status() != 200) return false;
    const QByteArray type = head.field("Content-Type");
    // Parameters after the first semicolon are cut off, so "application/json; charset=utf-8"
    // passes as "application/json".
    const QByteArray mime = type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed().toLower();
    if (mime != "application/json" || !HttpFetch::isIdentity(head)) return false;
    return head.contentLength() <= WebsiteHandoff::kReplyLimit;
}

}  // namespace

WebsiteHandoffTransportError::WebsiteHandoffTransportError(QNetworkReply::NetworkError error) : m_error(error) {}

QString WebsiteHandoffTransportError::text(const std::optional<QLocale>& locale) const {
    // The network layer's own texts are English only.
    return EncryptedGatewayError(EncryptedGatewayError::Kind::unavailable).text(locale);
}

// Time-outs are told apart only here and in error(); the text shown to the user is the same for
// every network failure.
const char* WebsiteHandoffTransportError::what() const noexcept {
    return m_error == QNetworkReply::TimeoutError ? "website hand-off: timed out" : "website hand-off: network failure";
}

WebsiteHandoffSession::WebsiteHandoffSession(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {}

WebsiteHandoffSession::WebsiteHandoffSession(QObject* parent) : WebsiteHandoffSession(Options(), parent) {}

WebsiteHandoffSession::~WebsiteHandoffSession() = default;

WebsiteHandoffSession& WebsiteHandoffSession::requestSession() {
    // Allocated once and never deleted, so it is not destroyed during static teardown at process
    // exit.
    static WebsiteHandoffSession* session = new WebsiteHandoffSession();
    return *session;
}

// Path, query and fragment are not looked at here. proof() tests the query and fragment itself,
// and browserURL() takes only the host and port from the origin.
bool WebsiteHandoff::isHTTPSOrigin(const QUrl& url) {
    if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty()) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
    const int port = url.port();
    // QUrl gives -1 when the address names no port. An explicit port 0 is refused.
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
    // Every text contains the empty string, so without the first test an empty token would make
    // each proof and ticket fail.
    return !token.isEmpty() && text.contains(token);
}

QString WebsiteHandoff::proof(const QString& quickLoginAddress, const QString& authorization) {
    // Strict parsing leaves a malformed address invalid, and isHTTPSOrigin then refuses it.
    const QUrl url(quickLoginAddress, QUrl::StrictMode);
    if (!isHTTPSOrigin(url) || url.hasQuery() || !url.hasFragment()) throw PanelError::invalidResponse();
    // The fragment exactly as written, escapes and all.
    const QString fragment = quickLoginAddress.mid(quickLoginAddress.indexOf(u'#') + 1);
    if (!fragment.startsWith(kProofPrefix)) throw PanelError::invalidResponse();
    QString proof = fragment.mid(kProofPrefix.size());
    // Only one suffix is removed. Any other parameter, or a second copy, leaves "&" and "=" in the
    // proof, which isSecret refuses.
    if (proof.endsWith(kProofSuffix)) proof.chop(kProofSuffix.size());
    if (!isSecret(proof, 16, 128) || containsAuthorization(proof, authorization)) throw PanelError::invalidResponse();
    return proof;
}

// The session is held by reference across the suspension and must outlive the task. The other
// arguments are taken by value, so they live in the coroutine's frame.
QCoro::Task<QUrl> WebsiteHandoff::browserURL(QUrl origin, QString proof, QString authorization,
                                             WebsiteHandoffSession& session, std::stop_token stop) {
    // Checked again because the proof can come from any caller, not just from proof().
    if (!isHTTPSOrigin(origin) || !isSecret(proof, 16, 128) || containsAuthorization(proof, authorization)) {
        throw PanelError::invalidResponse();
    }
    // Built from nothing but host and port: an origin with port 8443 and a path keeps the port and
    // loses the path. A port of -1 leaves the address without one.
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(origin.host(QUrl::FullyEncoded));
    address.setPort(origin.port());
    address.setPath(QStringLiteral("/api/mobileHandoff"));
    if (!address.isValid()) throw PanelError::invalidResponse();

    HttpFetch::Request request;
    request.url = address;
    request.method = "POST";
    request.fields = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = "{\"proof\":" + QByteArray::fromStdString(JsonValue::quoted(proof.toStdString())) + "}";

    throwIfCancelled(stop);
    // Whatever ends the call, leaving this scope ends the transfer first.
    const WebsiteHandoffSession::Options& options = session.options();
    HttpFetch fetch(request, {options.idleTimeout, options.transferTimeout, kReplyLimit}, options.sslConfiguration);
    // Set before the run, which carries out the whole transfer, so that the head can be judged
    // before the body is accepted.
    fetch.exchange().setHeadCheck(headAcceptable);
    const Ending ending = co_await fetch.run(stop);
    // A stop request wins over every outcome, even a complete reply that arrived at the same
    // moment.
    if (ending == Ending::cancelled || stop.stop_requested()) throw Cancelled();
    const GatewayResponseReader& reader = fetch.exchange().reader();
    // Every ending but complete throws, so the body is taken only from a finished transfer.
    switch (ending) {
        case Ending::complete:
            break;
        case Ending::redirect:
        case Ending::refused:
            throw PanelError::invalidResponse();
        case Ending::timedOut:
            throw WebsiteHandoffTransportError(QNetworkReply::TimeoutError);
        case Ending::failed:
            // A body that fails after an accepted head is no answer either; a
            // transfer that never got a whole head has none to judge.
            if (reader.headRead()) throw PanelError::invalidResponse();
            throw WebsiteHandoffTransportError(fetch.networkError());
        case Ending::cancelled:
        case Ending::none:
            throw Cancelled();
    }
    const QByteArray received = fetch.exchange().reader().takeBody();

    const QString ticket = PanelObjectReader(JsonValue::parse(received)).requiredText("ticket");
    // The same minimum and maximum demand exactly 43 characters.
    if (!isSecret(ticket, kTicketSize, kTicketSize) || ticket == proof || containsAuthorization(ticket, authorization)) {
        throw PanelError::invalidResponse();
    }
    // The copy keeps scheme, host and port while path and fragment are replaced. Browsers do not
    // send the fragment in the HTTP request, so the ticket stays out of the request line.
    QUrl browser = address;
    browser.setPath(QStringLiteral("/"));
    browser.setFragment(QStringLiteral("app-login/") + ticket);
    if (!browser.isValid()) throw PanelError::invalidResponse();
    // A stop requested while the reply was being read still prevents the address from being handed
    // out.
    throwIfCancelled(stop);
    co_return browser;
}

}  // namespace tessiv
