#pragma once

#include "service/GatewayExchange.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// One request of a road that fetches an address of its own (the website
// hand-off, the remote configuration, the update download), carried as the
// gateway's are: by a GatewayExchange and its bounded reader, so that every
// answer, whatever its status, is read under the same rules (a head of at
// most 64 KiB with its interim answers, the road's body limit checked as the
// bytes arrive, its idle and whole limits, nothing more read once it is
// given up). The request goes once, on a connection of its own that closes
// behind it: nothing is ever sent again on its own, and no cookie, cache or
// credential is kept or offered. A 3xx answer ends it (redirect); a road
// that follows redirects does so by its own rule, with a new fetch.
//
// The connection goes through the proxy the application's settings give the
// address as a URL of its scheme (QNetworkProxyFactory), tunnelled; TLS uses
// the caller's settings or the default ones, with the build's extra trusted
// authority added when it has one; verification is never switched off.
class HttpFetch final {
public:
    struct Request {
        QUrl url;
        QByteArray method = "GET";
        // Sent in order after Host; the body's length follows when there is one.
        GatewayExchange::Fields fields;
        QByteArray body;
    };
    struct Limits {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds whole;
        qint64 body;
    };

    HttpFetch(const Request& request, const Limits& limits, const std::optional<QSslConfiguration>& ssl);
    ~HttpFetch();
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;

    // Set up the exchange's head check and body sink here, before it runs.
    GatewayExchange& exchange() { return *m_exchange; }

    // Sends the request and resumes once the exchange ended; a requested
    // stop, on any thread, cancels it.
    QCoro::Task<GatewayExchange::Ending> run(std::stop_token stop);
    // The same for a thread that may block (never the interface's): it runs
    // an event loop of its own until the end.
    GatewayExchange::Ending wait(std::stop_token stop);

    // Why the connection failed: an address that cannot be sent to or a
    // proxy that cannot carry it, or the socket's own error.
    QAbstractSocket::SocketError socketError() const;
    // The same in the terms of the network layer's replies.
    QNetworkReply::NetworkError networkError() const;

    // Whether the answer's content comes as is (no content coding, or
    // identity): the only form ever asked for.
    static bool isIdentity(const GatewayResponseReader& reader);

private:
    std::optional<GatewayExchange::Target> m_target;
    std::unique_ptr<GatewayExchange> m_exchange;
    QAbstractSocket::SocketError m_setupError = QAbstractSocket::UnknownSocketError;
    bool m_waited = false;
};

}  // namespace tessiv
