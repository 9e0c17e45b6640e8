/*
 * Turns the panel operations into gateway requests and checks the replies before handing them on.
 * An operation fills a Request with the method, path, parameters and, for a signed-in account, the
 * session, then gives it to call(), which settles the token, awaits the gateway and decodes the
 * data into a record. Sign-in runs through authorize() and the operations that only succeed or
 * fail through confirm(), so their reply checks live in one place. The session that authorize()
 * produces carries the origin which isOwnSession() compares before a later request may use its
 * token.
 */
#include "panel/PanelClient.h"

#include "panel/PanelText.h"
#include "panel/RegistrationPayload.h"
#include "panel/SameOrigin.h"
#include "service/GatewayUpdateConfiguration.h"
#include "service/PanelError.h"

namespace tessiv {

namespace {

// The data of a sign-in reply.
struct Authorization {
    QString token;
    static Authorization fromJson(const JsonValue& data) { return {PanelObjectReader(data).requiredText("auth_data")}; }
};

// The data of the session check.
struct Identity {
    QString email;
    static Identity fromJson(const JsonValue& data) { return {PanelObjectReader(data).requiredText("email")}; }
};

// Exactly one "@", neither first nor last, and no white space, line break or
// control character anywhere.
bool isPlainEmail(const QString& email) {
    // split() keeps empty pieces, so "a@" gives two pieces with an empty second one and "a@b@c"
    // gives three. The size test must stay first, because it guards both index accesses.
    const auto pieces = email.split(QLatin1Char('@'));
    if (pieces.size() != 2 || pieces[0].isEmpty() || pieces[1].isEmpty()) return false;
    if (hasControlCharacter(email) || containsLineBreak(email)) return false;
    // Walking whole code points instead of UTF-16 units lets the white space test see a character
    // outside the basic plane as one value, not as two surrogates.
    for (const char32_t c : email.toUcs4()) {
        if (QChar::isSpace(c)) return false;
    }
    return true;
}

// toStdString() yields UTF-8, the encoding nlohmann::json expects of its strings. Should a key be
// listed twice, the later value replaces the earlier one.
nlohmann::json textParameters(std::initializer_list<std::pair<QString, QString>> entries) {
    nlohmann::json parameters = nlohmann::json::object();
    for (const auto& [key, value] : entries) parameters[key.toStdString()] = value.toStdString();
    return parameters;
}

}  // namespace

PanelClient::PanelClient(QUrl websiteURL, EncryptedGateway gateway)
    : m_websiteURL(std::move(websiteURL)), m_gateway(std::move(gateway)) {}

bool operator==(const PanelClient& a, const PanelClient& b) {
    // Equality covers the website address, the first origin, the list of origins and the key. Two
    // clients whose gateways differ in anything else still compare equal.
    return a.m_websiteURL == b.m_websiteURL && a.m_gateway.origin() == b.m_gateway.origin() &&
           a.m_gateway.origins() == b.m_gateway.origins() && a.m_gateway.crypto().key() == b.m_gateway.crypto().key();
}

bool PanelClient::isOwnSession(const AccountSession& session) const {
    return sameOrigin(session.panelURL, m_gateway.origin());
}

QString PanelClient::authorization(const AccountSession& session) const {
    if (!isOwnSession(session) || session.authorization.isEmpty()) throw PanelError::signInRequired();
    return session.authorization;
}

bool PanelClient::hasCredentialShape(const QString& token) {
    return EncryptedGateway::isCredential(EncryptedGateway::tokenAsSent(token), 8192);
}

QCoro::Task<void> PanelClient::confirm(Request request, QString rejection, std::stop_token stop) const {
    // The task gets its own statement before it is awaited, for the reason given in call() about
    // temporaries in a co_await expression.
    auto reply = call(std::move(request), panelBoolean, stop);
    const bool accepted = co_await std::move(reply);
    if (!accepted) throw PanelError::rejected(rejection);
}

QCoro::Task<AccountSession> PanelClient::authorize(QString path, QString email, nlohmann::json parameters,
                                                   std::stop_token stop) const {
    // The local variable hides the member template of the same name, so this-> is needed to reach
    // it. The request names no session, which makes call() skip the token rule and pass no token.
    auto call = this->call<Authorization>({QStringLiteral("POST"), path, std::move(parameters)}, stop);
    const Authorization reply = co_await std::move(call);
    // A token the gateway will not send would only look like a sign-in that
    // expires at once; refuse it here, but keep it exactly as received.
    if (reply.token.isEmpty() || containsLineBreak(reply.token) || !hasCredentialShape(reply.token)) {
        throw PanelError::invalidResponse();
    }
    co_return AccountSession{email, reply.token, m_gateway.origin()};
}

QCoro::Task<AccountSession> PanelClient::login(QString email, QString password, std::stop_token stop) const {
    // This is not a coroutine; it hands back the task of authorize(), which takes its parameters
    // by value and so does not depend on this function's locals after the return.
    return authorize(QStringLiteral("passport/auth/login"), email,
                     textParameters({{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}), stop);
}

QCoro::Task<void> PanelClient::validateSession(AccountSession session, std::stop_token stop) const {
    // Both checks come before call(), so a bad session is reported without a request. With a
    // foreign origin, call() alone would fail with signInRequired instead of invalidAddress.
    if (!isOwnSession(session)) throw PanelError::invalidAddress();
    if (!hasCredentialShape(session.authorization)) throw PanelError::invalidResponse();
    auto call = this->call<Identity>(
        {QStringLiteral("GET"), QStringLiteral("user/info"), nlohmann::json::object(), session}, stop);
    const Identity identity = co_await std::move(call);
    // A well-formed address is not enough: the reply must name the same account as the stored
    // session, or the token belongs to somebody else.
    if (!isPlainEmail(identity.email) || identity.email.compare(session.email, Qt::CaseInsensitive) != 0) {
        throw PanelError::invalidResponse();
    }
}

QCoro::Task<PanelRegistrationRequirements> PanelClient::registrationRequirements(std::stop_token stop) const {
    // RegistrationPayload serves as the decoding type for call(); callers receive only the
    // requirements it holds.
    auto call = this->call<RegistrationPayload>({QStringLiteral("GET"), QStringLiteral("guest/comm/config")}, stop);
    const RegistrationPayload payload = co_await std::move(call);
    co_return payload.value;
}

QCoro::Task<void> PanelClient::sendEmailCode(QString email, std::optional<QString> captchaToken,
                                             std::stop_token stop) const {
    auto parameters = textParameters({{QStringLiteral("email"), email}});
    if (captchaToken) parameters["recaptcha_data"] = captchaToken->toStdString();
    return confirm({QStringLiteral("POST"), QStringLiteral("passport/comm/sendEmailVerify"), std::move(parameters)},
                   QStringLiteral("验证码发送失败，请稍后重试。"), stop);
}

QCoro::Task<void> PanelClient::resetPassword(QString email, QString password, QString code,
                                             std::stop_token stop) const {
    // No session is named here, so the request goes out without a token; the e-mailed code travels
    // in the parameters instead.
    return confirm({QStringLiteral("POST"), QStringLiteral("passport/auth/forget"),
                    textParameters({{QStringLiteral("email"), email},
                                    {QStringLiteral("password"), password},
                                    {QStringLiteral("email_code"), code}})},
                   QStringLiteral("重设密码失败，请稍后重试。"), stop);
}

QCoro::Task<PanelSubscription> PanelClient::subscription(AccountSession session, std::stop_token stop) const {
    // The token rule inside call() is the only check of the session here: a foreign origin or an
    // empty token ends in signInRequired before the gateway is asked.
    return call<PanelSubscription>(
        {QStringLiteral("GET"), QStringLiteral("user/getSubscribe"), nlohmann::json::object(), session}, stop);
}

QCoro::Task<QList<PanelNode>> PanelClient::nodes(AccountSession session, std::stop_token stop) const {
    return callList<PanelNode>(
        {QStringLiteral("GET"), QStringLiteral("user/server/fetch"), nlohmann::json::object(), session}, stop);
}

QCoro::Task<std::optional<RemoteConfiguration::MacOSUpdate>> PanelClient::macOSRelease(
    std::optional<AccountSession> session, std::stop_token stop) const {
    // A session of another panel is dropped, not refused, so the query goes out without a token.
    // An own session with an empty token is kept; call() then fails with signInRequired and the
    // retry below takes over.
    if (session && !isOwnSession(*session)) session.reset();
    const auto decode = [](const JsonValue& data) { return GatewayUpdateConfiguration::decode(data); };
    Request request{QStringLiteral("GET"), QStringLiteral("config"), nlohmann::json::object(), session};
    std::optional<GatewayUpdateConfiguration> record;
    try {
        auto reply = call(request, decode, stop);
        record = co_await std::move(reply);
    } catch (const PanelError& error) {
        // Only a signInRequired failure of a request that had a session is swallowed. Without a
        // session the second attempt would repeat the first, so the error goes to the caller.
        if (error.kind() != PanelError::Kind::signInRequired || !session) throw;
    }
    // C++ does not allow co_await inside a catch handler, so the handler leaves the record empty
    // and the retry happens here. The first call received a copy of the request, which is
    // therefore still whole; an error of this second attempt reaches the caller.
    if (!record) {
        request.session.reset();
        auto reply = call(request, decode, stop);
        record = co_await std::move(reply);
    }
    co_return record->macOSRelease();
}

}  // namespace tessiv
