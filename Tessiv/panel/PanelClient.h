#pragma once

#include "panel/PanelNode.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelRegistrationRequirements.h"
#include "panel/PanelSubscription.h"
#include "service/AccountSession.h"
#include "service/EncryptedGateway.h"
#include "service/JsonValue.h"
#include "service/RemoteConfiguration.h"

#include <QList>

#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tessiv {

// The application's view of the panel: the account website and the encrypted
// gateway. Every operation is one gateway request, made by call(); the
// operation families each add their paths, parameters and records on top,
// reading reply data with PanelObjectReader. An immutable value; like the
// gateway it holds, it must outlive the calls made on it, which run on the
// GUI thread.
class PanelClient {
public:
    // The reply limit of most operations: 2 MiB.
    static constexpr qint64 kDefaultResponseLimit = 2'097'152;

    // One panel request. An operation that acts for a signed-in account names
    // its session; the token rule then decides, before anything is sent,
    // whether the session's token may travel with it.
    struct Request {
        QString method;
        QString path;
        // A JSON object; text values in the sign-in family, integers in some
        // later operations.
        nlohmann::json parameters = nlohmann::json::object();
        std::optional<AccountSession> session = std::nullopt;
        qint64 responseLimit = kDefaultResponseLimit;
    };

    PanelClient(QUrl websiteURL, EncryptedGateway gateway);

    const QUrl& websiteURL() const { return m_websiteURL; }
    const EncryptedGateway& gateway() const { return m_gateway; }

    // Whether the session's panel origin is the gateway's first origin, by
    // encoded text.
    bool isOwnSession(const AccountSession& session) const;
    // The token rule: the session's token, unchanged, while its panel origin
    // equals the gateway's first origin and the token is not empty; otherwise
    // PanelError::signInRequired. Sends nothing.
    QString authorization(const AccountSession& session) const;

    // The operation pattern: the token (by the token rule, when the request
    // has a session), then the gateway request, whose reply data `decode`
    // turns into the result (a throw of PanelDecodingError, or of anything
    // else, makes the reply an invalid response). `decode` takes the data as
    // a JsonValue tree, or as JsonText to read a list element by element.
    // Errors of the gateway and of the token rule reach the caller unchanged.
    // Checks of an operation's own arguments come before the call.
    template <typename Decode>
    auto call(Request request, Decode decode, std::stop_token stop = {}) const -> QCoro::Task<DecodedData<Decode>> {
        using Result = DecodedData<Decode>;
        std::optional<QString> token;
        if (request.session) token = authorization(*request.session);
        std::optional<Result> result;
        EncryptedGateway::DataReader read = [&result, &decode](const JsonText& data) {
            result.emplace(decodedData(decode, data));
        };
        // Every argument is made before the call is awaited: this compiler may
        // destroy a temporary of a co_await expression twice.
        auto reply = m_gateway.request(request.path, request.method, request.parameters, token, request.responseLimit,
                                       std::move(read), stop);
        co_await std::move(reply);
        co_return std::move(*result);
    }
    // call() for a record with a static fromJson(const JsonValue&).
    template <typename T>
    QCoro::Task<T> call(Request request, std::stop_token stop = {}) const {
        return call(
            std::move(request), [](const JsonValue& data) { return T::fromJson(data); }, stop);
    }
    // call() for a reply whose data is a list of records, read one element at a time.
    template <typename T>
    QCoro::Task<QList<T>> callList(Request request, std::stop_token stop = {}) const {
        return call(
            std::move(request), [](const JsonText& data) { return PanelObjectReader::decodeList(data, T::fromJson); },
            stop);
    }
    // The Boolean rule of operations that only succeed or fail: the data must
    // be a JSON Boolean; false fails with PanelError::rejected(rejection),
    // the operation's Chinese text.
    QCoro::Task<void> confirm(Request request, QString rejection, std::stop_token stop = {}) const;

    // Sign-in: POST "passport/auth/login" with the e-mail and password as
    // given; the session carries the e-mail unchanged, the token exactly as
    // received and the gateway's first origin.
    QCoro::Task<AccountSession> login(QString email, QString password, std::stop_token stop = {}) const;
    // The sign-in routine that registration shares: POST to `path` without a
    // token; the reply's "auth_data" must be a usable token.
    QCoro::Task<AccountSession> authorize(QString path, QString email, nlohmann::json parameters,
                                          std::stop_token stop = {}) const;
    // Confirms a restored session: same origin (else invalidAddress), a token
    // of gateway shape and the panel's e-mail equal to the session's, letter
    // case aside (else invalidResponse).
    QCoro::Task<void> validateSession(AccountSession session, std::stop_token stop = {}) const;
    QCoro::Task<PanelRegistrationRequirements> registrationRequirements(std::stop_token stop = {}) const;
    // "recaptcha_data" is sent whenever a captcha token is given, even empty.
    QCoro::Task<void> sendEmailCode(QString email, std::optional<QString> captchaToken,
                                    std::stop_token stop = {}) const;
    QCoro::Task<void> resetPassword(QString email, QString password, QString code, std::stop_token stop = {}) const;
    QCoro::Task<PanelSubscription> subscription(AccountSession session, std::stop_token stop = {}) const;
    QCoro::Task<QList<PanelNode>> nodes(AccountSession session, std::stop_token stop = {}) const;
    // The panel's published release; a refused session is retried once
    // without a token.
    QCoro::Task<std::optional<RemoteConfiguration::MacOSUpdate>> macOSRelease(std::optional<AccountSession> session,
                                                                              std::stop_token stop = {}) const;

    // The token as the gateway would send it is of usable shape: trimmed,
    // one "bearer " dropped in any case, 1 to 8192 bytes of 0x21 to 0x7E.
    static bool hasCredentialShape(const QString& token);

    friend bool operator==(const PanelClient& a, const PanelClient& b);

private:
    QUrl m_websiteURL;
    EncryptedGateway m_gateway;
};

}  // namespace tessiv
