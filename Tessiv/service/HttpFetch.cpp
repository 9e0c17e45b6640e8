/*
 * Runs a single HTTP request through a GatewayExchange, either awaited with run() or blocking with
 * wait(). The constructor does the work that can fail before any connection: target, request
 * bytes, proxy and TLS settings. A failure there is kept in m_setupError and clears m_target,
 * which makes run() and wait() return failed without starting. Callers then read the cause from
 * socketError() or networkError(), which cover setup and connection errors alike.
 */
#include "service/HttpFetch.h"

#include "TessivDeployment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QThread>

#include <qcoro/qcorosignal.h>

namespace tessiv {

namespace {

using Ending = GatewayExchange::Ending;

// The build's extra trusted authority (end-to-end builds only; none by default).
const QList<QSslCertificate>& deploymentCertificates() {
    static const auto certificates = QSslCertificate::fromData(QByteArray(deployment::kExtraTrustedCaPem), QSsl::Pem);
    return certificates;
}

// The first proxy the application's settings give for the address that can
// carry a connection of its own (a tunnel), or a direct connection.
std::optional<QNetworkProxy> tunnelFor(const QUrl& url) {
    // The list is in order of preference. A proxy that can only relay HTTP requests is passed
    // over, because the exchange needs a raw connection to the host; if nothing fits, the fetch
    // fails instead of going direct.
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        if (proxy.type() == QNetworkProxy::NoProxy ||
            proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability)) {
            return proxy;
        }
    }
    return std::nullopt;
}

}  // namespace

// Does not throw for a bad address or proxy. The exchange is created even then, with empty bytes
// and an unused socket, so exchange() is always valid to call.
HttpFetch::HttpFetch(const Request& request, const Limits& limits, const std::optional<QSslConfiguration>& ssl)
    : m_target(GatewayExchange::targetOf(request.url)) {
    GatewayExchange::Fields fields = request.fields;
    // Only the content as is: a coded one would be one more thing to bound.
    fields += {{"Accept-Encoding", "identity"}, {"User-Agent", "Mozilla/5.0"}, {"Connection", "close"}};
    std::optional<QByteArray> bytes;
    if (m_target) bytes = GatewayExchange::requestBytes(request.method, request.url, *m_target, fields, request.body);
    GatewaySocket socket(new QSslSocket());
    // The proxy is looked up only for an address that can be sent to, so the address error takes
    // precedence over a proxy error.
    const auto proxy = bytes ? tunnelFor(request.url) : std::nullopt;
    if (!bytes) {
        m_setupError = QAbstractSocket::UnsupportedSocketOperationError;
    } else if (!proxy) {
        m_setupError = QAbstractSocket::ProxyNotFoundError;
    } else {
        socket->setProxy(*proxy);
        if (m_target->encrypted) {
            QSslConfiguration tls = ssl.value_or(QSslConfiguration::defaultConfiguration());
            // The extra authority is added to a local copy, next to those already in the settings,
            // and changes neither the caller's nor the default configuration.
            if (!deploymentCertificates().isEmpty()) tls.addCaCertificates(deploymentCertificates());
            tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
            socket->setSslConfiguration(tls);
        }
    }
    // UnknownSocketError, the initial value, stands for "no setup error".
    if (m_setupError != QAbstractSocket::UnknownSocketError) m_target.reset();
    m_exchange = std::make_unique<GatewayExchange>(std::move(socket), false, bytes.value_or(QByteArray()), limits.body,
                                                   limits.idle, limits.whole);
}

HttpFetch::~HttpFetch() {
    // The exchange must go first: the flush below can only deliver deletions already posted.
    m_exchange.reset();
    // A worker thread that waited has no event loop left to delete the connection.
    if (m_waited && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Delivers the pending deferred deletions for objects of this thread, not just this
        // connection's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The coroutine uses members after it resumes, so this object must outlive the task.
QCoro::Task<GatewayExchange::Ending> HttpFetch::run(std::stop_token stop) {
    if (!m_target) co_return Ending::failed;
    m_exchange->cancelOn(std::move(stop));
    m_exchange->start(*m_target);
    if (!m_exchange->isFinished()) co_await qCoro(m_exchange.get(), &GatewayExchange::finished);
    co_return m_exchange->ending();
}

GatewayExchange::Ending HttpFetch::wait(std::stop_token stop) {
    if (!m_target) return Ending::failed;
    m_waited = true;
    QEventLoop loop;
    // Connected before start() so that the end is not missed. A quit() that comes before exec()
    // has no effect, however, so isFinished() must still be checked or the loop would wait
    // forever.
    QObject::connect(m_exchange.get(), &GatewayExchange::finished, &loop, &QEventLoop::quit);
    m_exchange->cancelOn(std::move(stop));
    m_exchange->start(*m_target);
    if (!m_exchange->isFinished()) loop.exec();
    return m_exchange->ending();
}

QAbstractSocket::SocketError HttpFetch::socketError() const {
    // A setup error takes precedence, as the exchange was never started and has no error of its
    // own to tell.
    return m_setupError != QAbstractSocket::UnknownSocketError ? m_setupError : m_exchange->socketError();
}

QNetworkReply::NetworkError HttpFetch::networkError() const {
    // Setup errors pass through here too: an address that cannot be sent to becomes
    // ProtocolUnknownError, and a missing tunnel ProxyNotFoundError.
    switch (socketError()) {
        case QAbstractSocket::ConnectionRefusedError:
            return QNetworkReply::ConnectionRefusedError;
        case QAbstractSocket::RemoteHostClosedError:
            return QNetworkReply::RemoteHostClosedError;
        case QAbstractSocket::HostNotFoundError:
            return QNetworkReply::HostNotFoundError;
        case QAbstractSocket::SocketTimeoutError:
            return QNetworkReply::TimeoutError;
        // Three TLS failures become one reply error; callers needing the difference must ask
        // socketError().
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return QNetworkReply::SslHandshakeFailedError;
        case QAbstractSocket::ProxyAuthenticationRequiredError:
            return QNetworkReply::ProxyAuthenticationRequiredError;
        case QAbstractSocket::ProxyConnectionRefusedError:
            return QNetworkReply::ProxyConnectionRefusedError;
        case QAbstractSocket::ProxyConnectionClosedError:
            return QNetworkReply::ProxyConnectionClosedError;
        case QAbstractSocket::ProxyConnectionTimeoutError:
            return QNetworkReply::ProxyTimeoutError;
        case QAbstractSocket::ProxyNotFoundError:
            return QNetworkReply::ProxyNotFoundError;
        case QAbstractSocket::ProxyProtocolError:
            return QNetworkReply::UnknownProxyError;
        case QAbstractSocket::UnsupportedSocketOperationError:
            return QNetworkReply::ProtocolUnknownError;
        // No error of the connection: what came was no HTTP answer within bounds.
        case QAbstractSocket::UnknownSocketError:
            return QNetworkReply::ProtocolFailure;
        // Socket errors without a case above, such as NetworkError, lose their detail here.
        default:
            return QNetworkReply::UnknownNetworkError;
    }
}

bool HttpFetch::isIdentity(const GatewayResponseReader& reader) {
    // An absent field reads as empty and counts as identity. The value is compared whole, so
    // "Identity" passes while "gzip" and "identity, gzip" do not.
    const QByteArray coding = reader.field("Content-Encoding").trimmed();
    return coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0;
}

}  // namespace tessiv
