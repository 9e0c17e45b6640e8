#include "DelayProbe.h"

#include "HttpResponseHead.h"

#include <QNetworkProxy>
#include <QRegularExpression>

namespace tessiv::core {
namespace {

// The answer's heads, interim ones included, as the forwarding path bounds
// one answer head: an endless run of them ends the probe instead.
constexpr qint64 kMaxAnswerHeads = 64 * 1024;

// "GET <path> HTTP/1.1" with Host and Connection: close and nothing more.
QByteArray requestFor(const QUrl& url) {
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) host += ':' + QByteArray::number(url.port());
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::optional<ExpectedStatus> ExpectedStatus::parse(const QString& text) {
    ExpectedStatus result;
    if (text.isEmpty()) return result;
    static const QRegularExpression piece(QStringLiteral("^([1-5][0-9][0-9])(?:-([1-5][0-9][0-9]))?$"));
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[/,]")))) {
        const auto match = piece.match(part);
        if (!match.hasMatch()) return std::nullopt;
        const int low = match.captured(1).toInt();
        const int high = match.captured(2).isEmpty() ? low : match.captured(2).toInt();
        if (high < low) return std::nullopt;
        result.m_ranges.append({low, high});
    }
    return result;
}

bool ExpectedStatus::accepts(int status) const {
    if (m_ranges.isEmpty()) return true;
    for (const auto& [low, high] : m_ranges) {
        if (status >= low && status <= high) return true;
    }
    return false;
}

DelayProbe::DelayProbe(QString server, int port, QUrl url, ExpectedStatus expected, int timeoutMs, QObject* parent)
    : QObject(parent),
      m_server(std::move(server)),
      m_port(port),
      m_url(std::move(url)),
      m_expected(std::move(expected)),
      m_timeoutMs(timeoutMs) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(504); });
}

void DelayProbe::start(std::function<void(Outcome)> done) {
    m_done = std::move(done);
    m_clock.start();
    m_timer.start(m_timeoutMs);
    if (m_server.isEmpty()) return fetch();
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.disconnect(this);
        m_socket.abort();
        fetch();
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QAbstractSocket::ConnectedState) finish(503);
    });
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_socket.connectToHost(m_server, quint16(m_port));
}

void DelayProbe::fetch() {
    if (!m_done) return;
    // Sent once: a connection that ends before the final head fails the
    // probe, and a redirect is an answer like any other.
    const QByteArray request = requestFor(m_url);
    connect(&m_origin, &QSslSocket::readyRead, this, &DelayProbe::readHeads);
    connect(&m_origin, &QSslSocket::disconnected, this, [this] {
        readHeads();
        finish(503);
    });
    connect(&m_origin, &QSslSocket::errorOccurred, this, [this] {
        readHeads();
        finish(503);
    });
    m_origin.setProxy(QNetworkProxy::NoProxy);
    // The socket holds no more than the heads may take.
    m_origin.setReadBufferSize(kMaxAnswerHeads);
    const QString host = m_url.host(QUrl::FullyEncoded);
    if (m_url.scheme() == QLatin1String("https")) {
        connect(&m_origin, &QSslSocket::encrypted, this, [this, request] { m_origin.write(request); });
        m_origin.connectToHostEncrypted(host, quint16(m_url.port(443)));
    } else {
        connect(&m_origin, &QSslSocket::connected, this, [this, request] { m_origin.write(request); });
        m_origin.connectToHost(host, quint16(m_url.port(80)));
    }
}

void DelayProbe::readHeads() {
    while (m_done) {
        const qsizetype end = m_heads.indexOf("\r\n\r\n", std::max<qsizetype>(m_scanned - 3, 0));
        if (end < 0) {
            m_scanned = m_heads.size();
            if (m_headBytes >= kMaxAnswerHeads) return finish(503);
            const QByteArray bytes = m_origin.read(kMaxAnswerHeads - m_headBytes);
            if (bytes.isEmpty()) return;  // the rest is to come
            m_headBytes += bytes.size();
            m_heads += bytes;
            continue;
        }
        const auto head = HttpResponseHead::parse(QByteArrayView(m_heads).first(end));
        // No upgrade was asked for, so a switch of protocols is no answer.
        if (!head || head->status == 101) return finish(503);
        if (!head->interim()) return finish(m_expected.accepts(head->status) ? 200 : 503);
        m_heads.remove(0, end + 4);
        m_scanned = 0;
    }
}

void DelayProbe::finish(int status) {
    if (!m_done) return;
    Outcome outcome;
    outcome.status = status;
    // Loopback answers within a millisecond; 0 would read as a failure.
    outcome.delayMs = std::max<qint64>(1, (m_clock.nsecsElapsed() + 999'999) / 1'000'000);
    auto done = std::move(m_done);
    m_done = nullptr;
    m_timer.stop();
    m_socket.abort();
    // Whatever the origin still sends is never read.
    m_origin.disconnect(this);
    m_origin.abort();
    done(outcome);
    deleteLater();
}

}  // namespace tessiv::core
