#include "update/UpdateTransfer.h"

#include "update/MacOSUpdateError.h"

#include "service/PrivateNetwork.h"
#include "service/UrlComponents.h"
#include "service/UpdateVersion.h"
#include "ui/Cancellation.h"

#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessiv {

namespace {

Q_LOGGING_CATEGORY(lcTransfer, "tessiv.update.transfer")

constexpr int kMaximumRedirects = 10;
constexpr std::chrono::milliseconds kStopPoll{50};
constexpr qint64 kReadBuffer = 1 << 20;

enum class Outcome { pending, success, failure, cancelled };

// What ended a reply that finished without being accepted in full, for the
// log; the user only ever sees the one download text.
QString replyCause(const QNetworkReply& reply, const QStringList& tlsErrors) {
    const auto error = reply.error();
    if (!tlsErrors.isEmpty()) return QStringLiteral("TLS error: %1").arg(tlsErrors.join(QStringLiteral("; ")));
    if (error == QNetworkReply::SslHandshakeFailedError) {
        return QStringLiteral("TLS error: %1").arg(reply.errorString());
    }
    return QStringLiteral("connection error: %1").arg(reply.errorString());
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
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        qCWarning(lcTransfer, "Update download failed: cannot create the package file (%s)", std::strerror(errno));
        throw MacOSUpdateError(MacOSUpdateError::Kind::download);
    }

    Outcome outcome = Outcome::pending;
    bool accepted = false;
    std::optional<qint64> expected;
    qint64 received = 0;
    double lastProgress = 0;
    QString cause;
    QStringList tlsErrors;
    QEventLoop loop;
    QNetworkAccessManager manager;
    privatenetwork::seal(manager);
    auto request = privatenetwork::request(url, m_ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaximumRedirects);
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = isHTTPS(url) ? manager.get(request) : nullptr;
    // The network is read only as fast as the file is written: the package is
    // never held in memory.
    if (reply) reply->setReadBufferSize(kReadBuffer);

    const auto end = [&](Outcome result, const QString& why = {}) {
        if (outcome != Outcome::pending) return;
        outcome = result;
        cause = why;
        privatenetwork::stop(reply);
        loop.quit();
    };
    const auto report = [&](double fraction) {
        if (m_onProgress) m_onProgress(fraction);
        lastProgress = fraction;
    };

    QTimer whole;
    whole.setSingleShot(true);
    QTimer idle;
    idle.setSingleShot(true);
    QTimer stopPoll;
    if (reply) {
        // No credential is ever offered: the request simply fails.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
            if (isHTTPS(target)) {
                Q_EMIT reply->redirectAllowed();
            } else {
                end(Outcome::failure, QStringLiteral("redirect to an address that is not acceptable: %1")
                                          .arg(target.toDisplayString(QUrl::RemoveUserInfo)));
            }
        });
        QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&](const QList<QSslError>& errors) {
            for (const QSslError& error : errors) tlsErrors << error.errorString();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
            if (accepted || outcome != Outcome::pending) return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A redirect is a hop, judged when it is followed; one that is not
            // followed ends without an accepted answer.
            if (status >= 300 && status < 400) return;
            const auto length = reply->header(QNetworkRequest::ContentLengthHeader);
            bool known = false;
            const qint64 announced = length.isValid() ? length.toLongLong(&known) : 0;
            if (status != 200) {
                end(Outcome::failure, QStringLiteral("HTTP status %1").arg(status));
                return;
            }
            if (!isHTTPS(reply->url())) {
                end(Outcome::failure, QStringLiteral("answer from an address that is not acceptable"));
                return;
            }
            if (known && (announced < 0 || announced > m_sizeLimit)) {
                end(Outcome::failure,
                    QStringLiteral("announced length %1 bytes is over the size limit of %2").arg(announced).arg(m_sizeLimit));
                return;
            }
            accepted = true;
            if (known && announced > 0) {
                expected = announced;
                report(0);
            }
        });
        // Anything the reply does is progress; a head is no data, so a head
        // that never ends runs into the idle limit.
        const auto progress = [&] {
            if (outcome == Outcome::pending) idle.start(m_timeouts.idle);
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, progress);
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, progress);
        QObject::connect(reply, &QNetworkReply::redirected, &loop, progress);
        const auto drain = [&] {
            if (!accepted || outcome != Outcome::pending || !reply->isOpen()) return;
            const QByteArray chunk = reply->readAll();
            if (chunk.size() > m_sizeLimit - received) {
                end(Outcome::failure, QStringLiteral("more than the size limit of %1 bytes arrived").arg(m_sizeLimit));
                return;
            }
            for (const char* p = chunk.constData(); p < chunk.constData() + chunk.size();) {
                const auto n = ::write(fd, p, size_t(chunk.constData() + chunk.size() - p));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    end(Outcome::failure, QStringLiteral("cannot write the package file (%1)")
                                              .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))));
                    return;
                }
                p += n;
            }
            received += chunk.size();
            if (expected) {
                const double fraction = std::min(1.0, double(received) / double(*expected));
                if (fraction - lastProgress >= kProgressStep || (fraction == 1.0 && lastProgress < 1.0)) report(fraction);
            }
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
            drain();
            if (outcome != Outcome::pending) return;
            // A body shorter than its announced length is not a download.
            const bool complete = reply->error() == QNetworkReply::NoError && accepted && received > 0 &&
                                  (!expected || received == *expected);
            if (complete) {
                report(1);
                end(Outcome::success);
            } else if (accepted && expected && received > 0 && received < *expected) {
                end(Outcome::failure,
                    QStringLiteral("body ended after %1 of %2 announced bytes").arg(received).arg(*expected));
            } else if (reply->error() != QNetworkReply::NoError) {
                end(Outcome::failure, replyCause(*reply, tlsErrors));
            } else if (!accepted) {
                end(Outcome::failure, QStringLiteral("no acceptable answer"));
            } else {
                end(Outcome::failure, QStringLiteral("empty body"));
            }
        });
        QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
            end(Outcome::failure, QStringLiteral("not complete after %1 ms (overall deadline)").arg(m_timeouts.whole.count()));
        });
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
            end(Outcome::failure, QStringLiteral("no data for %1 ms (idle deadline)").arg(m_timeouts.idle.count()));
        });
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
            if (stop.stop_requested()) end(Outcome::cancelled);
        });
        whole.start(m_timeouts.whole);
        idle.start(m_timeouts.idle);
        stopPoll.start(kStopPoll);
        loop.exec();
    } else {
        outcome = Outcome::failure;
        cause = QStringLiteral("not an acceptable HTTPS address");
    }
    if (reply) reply->deleteLater();

    const bool closed = ::close(fd) == 0;
    if (outcome == Outcome::cancelled) throw Cancelled();
    if (outcome == Outcome::success && !closed) cause = QStringLiteral("cannot close the package file");
    if (outcome != Outcome::success || !closed) {
        qCWarning(lcTransfer, "Update download failed: %s", qUtf8Printable(cause));
        throw MacOSUpdateError(MacOSUpdateError::Kind::download);
    }
}

}  // namespace tessiv
