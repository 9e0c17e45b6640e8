#pragma once

#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

// Fetches a release package over HTTPS into a file of its own, chunk by
// chunk, each request an HttpFetch of its own. Redirects are followed only
// to acceptable HTTPS addresses (at most five), only a plain 200 from an
// acceptable address is taken, no credential is offered and nothing is kept
// between runs. A body larger than the limit, or shorter than the length it
// announced, fails.
class UpdateTransfer {
public:
    static constexpr qint64 kSizeLimit = 536'870'912;
    static constexpr double kProgressStep = 0.01;

    struct Timeouts {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds whole;
    };
    static constexpr Timeouts kTimeouts{std::chrono::milliseconds(30'000), std::chrono::milliseconds(900'000)};
    // Receives the fraction done, or nothing while it is not known. Called on
    // the transfer's own thread.
    using Progress = std::function<void(std::optional<double>)>;

    explicit UpdateTransfer(Progress onProgress, std::optional<QSslConfiguration> ssl = std::nullopt,
                            Timeouts timeouts = kTimeouts, qint64 sizeLimit = kSizeLimit);

    // Whether an address may serve an update: https in any case, a host, no
    // user or password, a port (if any) from 1 to 65535.
    static bool isHTTPS(const QUrl& url);

    // Downloads into a new file (created exclusively with mode 0600, never
    // through a link) and returns once it is complete and closed. Blocks the
    // calling thread, which must not be the interface's: it runs its own
    // event loop. Throws MacOSUpdateError(download) for any failure of the
    // transfer, or Cancelled when `stop` was requested. A partly written
    // file stays for the caller to remove.
    void download(const QUrl& url, const QString& path, std::stop_token stop);

private:
    // How one request ended; after a redirect `address` is its target.
    enum class Step { success, failure, cancelled, redirect };
    Step fetchInto(QUrl& address, int fd, const QDeadlineTimer& deadline, const std::stop_token& stop, QString& cause);

    Progress m_onProgress;
    std::optional<QSslConfiguration> m_ssl;
    Timeouts m_timeouts;
    qint64 m_sizeLimit;
};

}  // namespace tessiv
