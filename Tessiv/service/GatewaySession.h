#pragma once

#include "service/GatewayExchange.h"

#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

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

// The one network session of all gateway traffic, on the GUI thread: HTTP/1.1
// over its own connections, kept open between calls to the same origin. No
// cookies, no cache, no credentials answered, redirects refused, a 12 s idle
// limit and an 18 s limit on the whole transfer. A response is read within
// fixed bounds as it arrives (GatewayResponseReader): header fields at most
// 64 KiB, the body at most the caller's limit, so a server sending endless
// headers or an endless body costs no more memory than that.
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
    // A kept connection to the origin `key` when one is open, else a new socket.
    std::pair<GatewaySocket, bool> connection(const QString& key);
    void keep(const QString& key, QSslSocket* socket);

    Options m_options;
    QMultiHash<QString, QSslSocket*> m_idle;
};

}  // namespace tessiv
