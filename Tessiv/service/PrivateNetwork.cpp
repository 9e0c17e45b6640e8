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

Transfer::Transfer(QNetworkReply* reply, Limits limits, std::stop_token stop, HeadCheck headAcceptable)
    : m_reply(reply), m_headAcceptable(std::move(headAcceptable)), m_limits(limits) {
    m_idle.setSingleShot(true);
    m_whole.setSingleShot(true);
    QObject::connect(&m_idle, &QTimer::timeout, &m_context, [this] { giveUp(GivenUp::timedOut); });
    QObject::connect(&m_whole, &QTimer::timeout, &m_context, [this] { giveUp(GivenUp::timedOut); });
    // Anything the reply does is progress; the head of a reply is no data, so
    // a head that never ends runs into the idle limit.
    const auto progress = [this] {
        if (!isOver()) m_idle.start(m_limits.idle);
        note();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context, [this, progress] {
        if (!m_answered && m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            m_answered = true;
            if (m_headAcceptable && !m_headAcceptable(*m_reply)) {
                giveUp(GivenUp::refused);
                return;
            }
        }
        progress();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &m_context, [this, progress] {
        take();
        progress();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &m_context, progress);
    QObject::connect(reply, &QNetworkReply::errorOccurred, &m_context, [this](QNetworkReply::NetworkError error) {
        if (isOver()) return;
        m_failure = error;
        // Not from inside a read of the reply (a decompression failing):
        // the read ends the transfer once it is back.
        if (!m_reading) end();
    });
    QObject::connect(reply, &QNetworkReply::finished, &m_context, [this] {
        if (isOver()) return;
        take();
        if (isOver()) return;
        m_complete = true;
        m_idle.stop();
        m_whole.stop();
        note();
    });
    m_idle.start(limits.idle);
    m_whole.start(limits.whole);
    // A stop may be requested on any thread; the reply is stopped on its own.
    m_onStop.emplace(std::move(stop), [this] {
        QMetaObject::invokeMethod(&m_context, [this] { giveUp(GivenUp::cancelled); }, Qt::QueuedConnection);
    });
}

Transfer::~Transfer() {
    m_onStop.reset();
    stop(m_reply);
}

void Transfer::take() {
    if (isOver() || !m_reply || m_reply->bytesAvailable() <= 0) return;
    m_reading = true;
    m_body += m_reply->read(m_limits.body + 1 - m_body.size());
    m_reading = false;
    if (m_failure != QNetworkReply::NoError) {
        end();
    } else if (m_body.size() > m_limits.body) {
        giveUp(GivenUp::tooLarge);
    }
}

void Transfer::giveUp(GivenUp why) {
    if (isOver()) return;
    m_givenUp = why;
    end();
}

void Transfer::end() {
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
