/*
 * Downloads one package into a newly created file, following redirects one hop at a time. download
 * owns the file descriptor and the deadline for the whole transfer, and loops over fetchInto,
 * which runs a single request and reports its end as a Step. Within a request, the head check
 * decides whether the answer is wanted, the body sink writes each chunk to the descriptor, and the
 * Ending from wait is then turned into a Step. The loop and the callbacks share `cause`, the
 * latest reason for failure, which goes to the log while the caller gets an exception.
 */
#include "update/UpdateTransfer.h"

#include "update/MacOSUpdateError.h"

#include "service/HttpFetch.h"
#include "service/UrlComponents.h"
#include "service/UpdateVersion.h"
#include "ui/Cancellation.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessiv {

namespace {

Q_LOGGING_CATEGORY(lcTransfer, "tessiv.update.transfer")

constexpr int kMaximumRedirects = 5;

using Ending = GatewayExchange::Ending;

// Writes all of `bytes`; the error number when it cannot.
int writeAll(int fd, const QByteArray& bytes) {
    // write may take only part of the data: if it takes 4 of 10 bytes, the next round offers the
    // remaining 6. Empty input skips the loop and counts as success.
    for (const char* p = bytes.constData(); p < bytes.constData() + bytes.size();) {
        const auto n = ::write(fd, p, size_t(bytes.constData() + bytes.size() - p));
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so ENOSPC stands in; returning errno could hand
        // back 0, which means success here.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        p += n;
    }
    return 0;
}

// Why a connection ended without an accepted answer in full, for the log;
// the user only ever sees the one download text.
QString connectionCause(const HttpFetch& fetch, const GatewayExchange& exchange) {
    if (!exchange.tlsErrors().isEmpty()) {
        return QStringLiteral("TLS error: %1").arg(exchange.tlsErrors().join(QStringLiteral("; ")));
    }
    switch (fetch.socketError()) {
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return QStringLiteral("TLS error: %1").arg(exchange.socketErrorText());
        // Qt sockets also hold this value before any error has occurred, so the text speaks of the
        // answer rather than the connection.
        case QAbstractSocket::UnknownSocketError:
            return QStringLiteral("no acceptable answer");
        default:
            return QStringLiteral("connection error: %1")
                .arg(exchange.socketErrorText().isEmpty() ? QStringLiteral("no connection could be made")
                                                          : exchange.socketErrorText());
    }
}

}  // namespace

UpdateTransfer::UpdateTransfer(Progress onProgress, std::optional<QSslConfiguration> ssl, Timeouts timeouts,
                               qint64 sizeLimit)
    : m_onProgress(std::move(onProgress)), m_ssl(std::move(ssl)), m_timeouts(timeouts), m_sizeLimit(sizeLimit) {}

bool UpdateTransfer::isHTTPS(const QUrl& url) {
    const auto components = UrlComponents::parse(url.toString(QUrl::FullyEncoded));
    return components && isUpdateDownloadURL(*components);
}

void UpdateTransfer::download(const QUrl& url, const QString& path, std::stop_token stop) {
    throwIfCancelled(stop);
    // O_EXCL makes a leftover file at this path an error, so a partial download must be removed
    // before the same path is tried again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        qCInfo(lcTransfer, "Update download failed: cannot create the package file (%s)", std::strerror(errno));
        throw MacOSUpdateError(MacOSUpdateError::Kind::download);
    }

    // These starting values stand when the first address is refused and the loop body never runs.
    Step outcome = Step::failure;
    QString cause = QStringLiteral("not an acceptable HTTPS address");
    // The limit on the whole transfer covers every hop.
    const QDeadlineTimer deadline(m_timeouts.whole);
    QUrl address = url;
    // Hop 0 is the original address, so five redirects allow six requests; a redirect answered at
    // hop 5 ends the loop as a failure.
    for (int hop = 0; isHTTPS(address); ++hop) {
        outcome = fetchInto(address, fd, deadline, stop, cause);
        if (outcome != Step::redirect) break;
        outcome = Step::failure;
        if (hop == kMaximumRedirects) {
            cause = QStringLiteral("more than %1 redirects").arg(kMaximumRedirects);
            break;
        }
    }

    // Closing comes before any throw below, so none of them leaks the descriptor. The result
    // counts because some file systems report a failed write only at close.
    const bool closed = ::close(fd) == 0;
    if (outcome == Step::cancelled) throw Cancelled();
    if (outcome == Step::success && !closed) cause = QStringLiteral("cannot close the package file");
    if (outcome != Step::success || !closed) {
        qCInfo(lcTransfer, "Update download failed: %s", qUtf8Printable(cause));
        throw MacOSUpdateError(MacOSUpdateError::Kind::download);
    }
}

UpdateTransfer::Step UpdateTransfer::fetchInto(QUrl& address, int fd, const QDeadlineTimer& deadline, const std::stop_token& stop,
                              QString& cause) {
    using namespace std::chrono;
    // Each hop gets what earlier ones left: after 20,000 of 900,000 ms, 880,000 remain. An expired
    // deadline still yields 1 ms, never zero.
    const auto left = std::max(duration_cast<milliseconds>(deadline.remainingTimeAsDuration()), milliseconds(1));
    HttpFetch fetch({address}, {m_timeouts.idle, left, m_sizeLimit}, m_ssl);
    GatewayExchange& exchange = fetch.exchange();
    bool accepted = false;
    std::optional<qint64> expected;
    qint64 received = 0;
    double lastProgress = 0;
    const auto report = [&](double fraction) {
        if (m_onProgress) m_onProgress(fraction);
        lastProgress = fraction;
    };
    // A redirect is a hop, judged when it is followed; this judges the final answer.
    exchange.setHeadCheck([&](const GatewayResponseReader& head) {
        const qint64 announced = head.contentLength();
        if (head.status() != 200) {
            cause = QStringLiteral("HTTP status %1").arg(head.status());
        } else if (!HttpFetch::isIdentity(head)) {
            // The header is the server's text, so only its first 64 bytes reach the log.
            cause = QStringLiteral("content coding %1 was not asked for")
                        .arg(QString::fromLatin1(head.field("Content-Encoding").left(64)));
        } else if (announced > m_sizeLimit) {
            cause = QStringLiteral("announced length %1 bytes is over the size limit of %2")
                        .arg(announced)
                        .arg(m_sizeLimit);
        } else {
            accepted = true;
            // Without a positive announced length `expected` stays empty, and no fraction is
            // reported until the body is complete.
            if (announced > 0) {
                expected = announced;
                report(0);
            }
        }
        return accepted;
    });
    // The network is read only as fast as the file is written: the package
    // is never held in memory.
    exchange.setBodySink([&](const QByteArray& chunk) {
        if (const int error = writeAll(fd, chunk); error != 0) {
            cause = QStringLiteral("cannot write the package file (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
        received += chunk.size();
        if (expected) {
            const double fraction = std::min(1.0, double(received) / double(*expected));
            // Small steps are held back: with 1,000,000 bytes expected and 4,096-byte chunks, the
            // third chunk (0.0123) is the first reported. The second test lets the final step
            // through even when it is below 0.01.
            if (fraction - lastProgress >= kProgressStep || (fraction == 1.0 && lastProgress < 1.0)) report(fraction);
        }
        return true;
    });

    const GatewayResponseReader& reader = exchange.reader();
    switch (fetch.wait(stop)) {
        case Ending::complete:
            if (received == 0) {
                cause = QStringLiteral("empty body");
                return Step::failure;
            }
            report(1);
            return Step::success;
        case Ending::redirect: {
            const QByteArray location = reader.field("Location");
            const QUrl target = address.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
            // A relative Location resolves against this hop's address. An empty one would resolve
            // to that same address and look valid, hence its own test.
            if (location.isEmpty() || !target.isValid()) {
                cause = QStringLiteral("redirect without a usable address");
            } else if (!isHTTPS(target)) {
                // User name and password are stripped to keep them out of the log.
                cause = QStringLiteral("redirect to an address that is not acceptable: %1")
                            .arg(target.toDisplayString(QUrl::RemoveUserInfo));
            } else {
                address = target;
                return Step::redirect;
            }
            return Step::failure;
        }
        // The callback that turned the answer down has already stored the cause.
        case Ending::refused:
            return Step::failure;
        case Ending::timedOut:
            cause = exchange.ranOutOfTime()
                        ? QStringLiteral("not complete after %1 ms (overall deadline)").arg(m_timeouts.whole.count())
                        : QStringLiteral("no data for %1 ms (idle deadline)").arg(m_timeouts.idle.count());
            return Step::failure;
        case Ending::failed:
            if (reader.failure() == GatewayResponseReader::Failure::bodyTooLarge) {
                cause = QStringLiteral("more than the size limit of %1 bytes arrived").arg(m_sizeLimit);
            } else if (accepted && expected && received > 0 && received < *expected) {
                // A body shorter than its announced length is not a download.
                cause = QStringLiteral("body ended after %1 of %2 announced bytes").arg(received).arg(*expected);
            } else {
                // This also covers an accepted answer that broke off before its first body byte.
                cause = connectionCause(fetch, exchange);
            }
            return Step::failure;
        // Both become Step::cancelled, which download turns into Cancelled without logging a
        // cause.
        case Ending::cancelled:
        case Ending::none:
            break;
    }
    return Step::cancelled;
}

}  // namespace tessiv
