#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace tessiv {

// The HTTP session of remote-configuration downloads: each on a connection
// of its own (HttpFetch), no cookies, no credentials, no cache, redirects
// never followed (the 3xx is the answer), 10 s without data or 12 s in all
// ends a transfer. Used on the thread that runs its calls; the shared one
// belongs to the main thread.
class RemoteConfigurationSession {
public:
    explicit RemoteConfigurationSession(std::chrono::milliseconds idleTimeout = std::chrono::seconds(10),
                                        std::chrono::milliseconds totalTimeout = std::chrono::seconds(12));

    static RemoteConfigurationSession& shared();

    // TLS settings of every request, for a deployment's or a test's own CA.
    void setSslConfiguration(const QSslConfiguration& configuration) { m_ssl = configuration; }

    // GET with "Accept: application/json". Status exactly 200, else
    // unavailable; a declared or actual body over the limit, or one in a
    // content coding, is invalidDocument, refused before or while reading; a
    // transport failure, time-out or an answer that is no HTTP within bounds
    // is unavailable. A requested stop ends the transfer and
    // throws tessiv::Cancelled. Errors are RemoteConfigurationError.
    QCoro::Task<QByteArray> readJSON(QUrl url, qsizetype limit, std::stop_token stop);

private:
    // Unset means the default TLS settings, looked up by the first request:
    // reading them loads the TLS back end, which the window's start need not wait for.
    std::optional<QSslConfiguration> m_ssl;
    std::chrono::milliseconds m_idleTimeout;
    std::chrono::milliseconds m_totalTimeout;
};

}  // namespace tessiv
