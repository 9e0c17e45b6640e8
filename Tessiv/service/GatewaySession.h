#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;

namespace tessiv {

// One POST of the gateway: URL, body and headers in the order they are sent.
struct GatewayHttpRequest {
    QUrl url;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

struct GatewayHttpResponse {
    QByteArray body;
    int status = 0;
};

// Sends a request and reads at most `limit` body bytes. Throws
// GatewayRetryableFailure, EncryptedGatewayError or Cancelled.
using GatewayTransport =
    std::function<QCoro::Task<GatewayHttpResponse>(GatewayHttpRequest request, qint64 limit, std::stop_token stop)>;

// The one network session of all gateway traffic, on the GUI thread: no
// cookies kept, no cache, no credentials answered, redirects handed to the
// reader instead of followed, a 12 s idle limit and an 18 s limit on the
// whole transfer.
class GatewaySession final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Tests add their loopback CA here; verification is never switched off.
        std::optional<QSslConfiguration> sslConfiguration;
        std::chrono::milliseconds idleTimeout{12'000};
        std::chrono::milliseconds transferTimeout{18'000};
    };

    explicit GatewaySession(QObject* parent = nullptr);
    explicit GatewaySession(Options options, QObject* parent = nullptr);
    ~GatewaySession() override;

    // The process-wide session, made on first use (GUI thread only).
    static GatewaySession& shared();

    QCoro::Task<GatewayHttpResponse> read(GatewayHttpRequest request, qint64 limit, std::stop_token stop);
    // read() bound to this session; the session must outlive the transport's calls.
    GatewayTransport transport();

private:
    Options m_options;
    QNetworkAccessManager* m_manager;
};

}  // namespace tessiv
