#pragma once

#include <QLocale>
#include <QNetworkReply>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>

namespace tessiv {

// The network failure of a hand-off request (no answer, time-out, TLS), with
// the network layer's code (TimeoutError for either time limit) and a text of
// the application's own.
class WebsiteHandoffTransportError final : public std::exception {
public:
    explicit WebsiteHandoffTransportError(QNetworkReply::NetworkError error);
    QNetworkReply::NetworkError error() const { return m_error; }
    // The text to show in the locale (none: the interface language).
    QString text(const std::optional<QLocale>& locale = std::nullopt) const;
    const char* what() const noexcept override;

private:
    QNetworkReply::NetworkError m_error;
};

// The one network session of all hand-off requests, on the GUI thread: each
// request on a connection of its own (HttpFetch), no cookies kept, no cache,
// no credentials answered, redirects not followed, 5 s without data and 8 s
// for the whole transfer.
class WebsiteHandoffSession final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Tests add their loopback CA here; verification is never switched off.
        std::optional<QSslConfiguration> sslConfiguration;
        std::chrono::milliseconds idleTimeout{5'000};
        std::chrono::milliseconds transferTimeout{8'000};
    };

    explicit WebsiteHandoffSession(QObject* parent = nullptr);
    explicit WebsiteHandoffSession(Options options, QObject* parent = nullptr);
    ~WebsiteHandoffSession() override;

    // The process-wide session, made on first use (GUI thread only).
    static WebsiteHandoffSession& requestSession();

    const Options& options() const { return m_options; }

private:
    Options m_options;
};

// Opening the website signed in: the panel's quick sign-in address yields a
// one-time proof, which the website swaps for a ticket; the browser then goes
// to the website with the ticket in the fragment. Neither the proof nor the
// ticket may hold the session's token.
class WebsiteHandoff {
public:
    static constexpr qsizetype kReplyLimit = 4096;
    static constexpr qsizetype kTicketSize = 43;

    // The proof in the quick sign-in address: an https origin without query
    // whose fragment is "/login?verify=" and the proof (one trailing
    // "&redirect=dashboard" removed); 16 to 128 bytes of [A-Za-z0-9_-], not
    // holding the token. Anything else throws PanelError::invalidResponse.
    static QString proof(const QString& quickLoginAddress, const QString& authorization);

    // Swaps the proof at the website's "/api/mobileHandoff" for a ticket and
    // returns https://host[:port]/#app-login/<ticket>. Throws
    // PanelError::invalidResponse for a refused origin or proof and for a
    // reply that is not exactly 200 at the same address, JSON, within 4096
    // bytes, with a 43-character ticket that differs from the proof and holds
    // no token; JsonParseError or PanelDecodingError for a body that is not an
    // object with a text "ticket"; WebsiteHandoffTransportError for network
    // failures and time-outs; Cancelled. The transfer is always ended first.
    static QCoro::Task<QUrl> browserURL(QUrl origin, QString proof, QString authorization,
                                        WebsiteHandoffSession& session, std::stop_token stop = {});

    // https (any case), a host, no user information, no port or 1 to 65535.
    static bool isHTTPSOrigin(const QUrl& url);
    // Every UTF-8 byte a letter, digit, "_" or "-", and the size in range.
    static bool isSecret(QStringView text, qsizetype minimum, qsizetype maximum);
    // Whether the text holds the token (trimmed, one "bearer " prefix in any
    // case removed); an empty token is held nowhere.
    static bool containsAuthorization(QStringView text, const QString& authorization);
};

}  // namespace tessiv
