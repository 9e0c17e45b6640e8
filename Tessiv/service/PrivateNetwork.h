#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tessiv::privatenetwork {

// Makes `manager` keep no cookie and no cache, follow no redirect and honour
// no remembered HSTS entry; a transfer gives up after `idleTimeout` without data.
void seal(QNetworkAccessManager& manager, std::chrono::milliseconds idleTimeout);

// A request that reads from and leaves behind no cache entry, cookie or
// remembered credential, follows no redirect and gives up after
// `idleTimeout` without data. `ssl` replaces the default TLS settings (tests
// add their loopback CA there); the build's extra trusted authority, when it
// has one, is added to either; verification is never switched off.
QNetworkRequest request(const QUrl& url, std::chrono::milliseconds idleTimeout,
                        const std::optional<QSslConfiguration>& ssl);

// Stops a transfer that is still under way. A reply that has already failed
// (a broken connection), or whose head carries an HTTP error status, is left
// to finish by itself: aborting it would fail it a second time. Deleting
// such a reply ends its transfer without a word.
void stop(QNetworkReply* reply);

}  // namespace tessiv::privatenetwork
