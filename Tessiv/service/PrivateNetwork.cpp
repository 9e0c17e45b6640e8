#include "service/PrivateNetwork.h"

#include "TessivDeployment.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QMetaMethod>
#include <QSslCertificate>

#include <utility>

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

void seal(QNetworkAccessManager& manager) {
    manager.setCookieJar(new NoCookies(&manager));
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager.setStrictTransportSecurityEnabled(false);
}

QNetworkRequest request(const QUrl& url, const std::optional<QSslConfiguration>& ssl) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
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
    if (reply == nullptr) return;
    // Every signal a reply shows its users goes quiet, and with it whatever
    // the network thread had queued for them. Qt's own links to that thread
    // are signals of the implementing class, past these, and stay: the
    // deletion below goes through one of them.
    const QMetaObject& shown = QNetworkReply::staticMetaObject;
    for (int i = QObject::staticMetaObject.methodCount(); i < shown.methodCount(); ++i) {
        const QMetaMethod method = shown.method(i);
        if (method.methodType() == QMetaMethod::Signal) QObject::disconnect(reply, method, nullptr, QMetaMethod());
    }
    // Closed to its reader (the plain device close, without the reply's own
    // failure): what still arrives is dropped and what it held is freed. An
    // abort would fail the reply, and a failure the network thread has
    // already queued, an error status's or a decompression's, would then be
    // a second one.
    reply->QNetworkReply::close();
    // Its destruction tells the network thread to abort the request.
    reply->deleteLater();
}

Transfer::Transfer(QNetworkReply* reply, std::chrono::milliseconds idleTimeout, std::chrono::milliseconds wholeTimeout,
                   std::stop_token stop)
    : m_reply(reply), m_idleTimeout(idleTimeout) {
    m_idle.setSingleShot(true);
    m_whole.setSingleShot(true);
    QObject::connect(&m_idle, &QTimer::timeout, &m_context, [this] { giveUp(GivenUp::timedOut); });
    QObject::connect(&m_whole, &QTimer::timeout, &m_context, [this] { giveUp(GivenUp::timedOut); });
    // Anything the reply does is progress; the head of a reply is no data, so
    // a head that never ends runs into the idle limit.
    const auto progress = [this] {
        if (m_givenUp == GivenUp::no) m_idle.start(m_idleTimeout);
        note();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context, progress);
    QObject::connect(reply, &QNetworkReply::readyRead, &m_context, progress);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &m_context, progress);
    QObject::connect(reply, &QNetworkReply::redirected, &m_context, progress);
    QObject::connect(reply, &QNetworkReply::finished, &m_context, [this] {
        m_idle.stop();
        m_whole.stop();
        note();
    });
    m_idle.start(idleTimeout);
    m_whole.start(wholeTimeout);
    // A stop may be requested on any thread; the reply is stopped on its own.
    m_onStop.emplace(std::move(stop), [this] {
        QMetaObject::invokeMethod(&m_context, [this] { giveUp(GivenUp::cancelled); }, Qt::QueuedConnection);
    });
}

Transfer::~Transfer() {
    m_onStop.reset();
    stop(m_reply);
}

void Transfer::giveUp(GivenUp why) {
    if (m_givenUp != GivenUp::no || why == GivenUp::no) return;
    m_givenUp = why;
    m_idle.stop();
    m_whole.stop();
    stop(m_reply);
    m_reply.clear();
    note();
}

void Transfer::note() {
    m_news = true;
    if (!m_waiting || m_resumeQueued) return;
    m_resumeQueued = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_resumeQueued = false;
            if (const auto waiting = std::exchange(m_waiting, {})) waiting.resume();
        },
        Qt::QueuedConnection);
}

}  // namespace tessiv::privatenetwork
