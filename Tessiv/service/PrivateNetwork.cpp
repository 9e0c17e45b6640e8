#include "service/PrivateNetwork.h"

#include "TessivDeployment.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslCertificate>

namespace tessiv::privatenetwork {
namespace {

// Keeps no cookie and sends none.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The build's extra trusted authority (end-to-end builds only; none by default).
const QList<QSslCertificate>& deploymentCertificates() {
    static const auto certificates =
        QSslCertificate::fromData(QByteArray(deployment::kExtraTrustedCaPem), QSsl::Pem);
    return certificates;
}

}  // namespace

void seal(QNetworkAccessManager& manager, std::chrono::milliseconds idleTimeout) {
    manager.setCookieJar(new NoCookies(&manager));
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false);
    manager.setTransferTimeout(static_cast<int>(idleTimeout.count()));
}

QNetworkRequest request(const QUrl& url, std::chrono::milliseconds idleTimeout,
                        const std::optional<QSslConfiguration>& ssl) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(idleTimeout.count()));
    if (!deploymentCertificates().isEmpty()) {
        auto configuration = ssl.value_or(QSslConfiguration::defaultConfiguration());
        configuration.addCaCertificates(deploymentCertificates());
        request.setSslConfiguration(configuration);
    } else if (ssl) {
        request.setSslConfiguration(*ssl);
    }
    return request;
}

void stop(QNetworkReply* reply) {
    if (reply == nullptr || !reply->isRunning() || reply->error() != QNetworkReply::NoError) return;
    // A head with an error status means the network thread fails the reply
    // by itself once the body is in, through an event that may already be
    // queued: an abort now would be a second failure when it arrives.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400) return;
    reply->abort();
}

}  // namespace tessiv::privatenetwork
