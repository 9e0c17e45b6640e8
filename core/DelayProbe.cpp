#include "DelayProbe.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace tessiv::core {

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

DelayProbe::DelayProbe(QNetworkAccessManager& network, QString server, int port, QUrl url, ExpectedStatus expected,
                       int timeoutMs, QObject* parent)
    : QObject(parent),
      m_network(network),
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
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        finish(status.isValid() && m_expected.accepts(status.toInt()) ? 200 : 503);
    });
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
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    done(outcome);
    deleteLater();
}

}  // namespace tessiv::core
