/*
 * Carries a panel call as a sealed, signed POST to a random path under one of several origins, and
 * opens the signed reply. request() normalizes and checks the call, adds path, method and token to
 * its JSON, and hands it to attempt() for one origin after another. attempt() seals, signs and
 * sends it, then opens the reply and runs the caller's reader on the data. GatewayRetryableFailure
 * is the signal that another origin may be tried, and request() decides whether repeating is
 * acceptable; other exceptions leave its loop at once. fetchProfile() chains two such requests,
 * the ticket from the first being a parameter of the second.
 */
#include "service/EncryptedGateway.h"

#include "service/Base64URL.h"
#include "service/EncryptedGatewayError.h"
#include "service/GatewayCryptoError.h"
#include "service/GatewayOutcome.h"
#include "service/GatewayUserAgent.h"
#include "service/PanelError.h"
#include "service/PanelOrigin.h"
#include "service/PanelProxyProfileError.h"
#include "ui/Cancellation.h"
#include "ui/TextMeasures.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <array>

namespace tessiv {

Q_LOGGING_CATEGORY(gatewayLogin, "gateway-login")

namespace {

using Kind = EncryptedGatewayError::Kind;

[[noreturn]] void fail(Kind kind) {
    throw EncryptedGatewayError(kind);
}

// Final when the gateway said 429, else another origin may be tried.
template <typename Error>
[[noreturn]] void failAtStatus(int status, const Error& error, std::optional<int> unverified = std::nullopt) {
    if (status == 429) throw error;
    // The error is stored under its own type, which is why this is a template: request() can later
    // rethrow it and callers still catch PanelError or EncryptedGatewayError. `unverified` is set
    // only when a reply arrived but could not be opened.
    throw GatewayRetryableFailure(std::make_exception_ptr(error), false, unverified);
}

// Only [A-Za-z0-9_-]: the Base64URL alphabet, and the characters of a path segment.
bool isBase64URLText(std::string_view text) {
    return Base64URL::isAlphabet(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// True for an empty text as well, so open() tests for emptiness separately.
bool isDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QByteArrayView view(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

// Finite numbers only: the writer would turn NaN and infinities into null.
bool hasOnlyFiniteNumbers(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    // dump() would write binary data as an object of byte numbers rather than fail, so it is
    // refused here.
    if (value.is_binary()) return false;
    // Arrays and objects are searched to any depth; one bad number inside refuses the whole value.
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!hasOnlyFiniteNumbers(element)) return false;
        }
    }
    return true;
}

std::optional<QByteArray> encodeJSON(const nlohmann::json& value) {
    if (!hasOnlyFiniteNumbers(value)) return std::nullopt;
    try {
        const std::string text = value.dump();
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;  // text that is not UTF-8
    }
}

// Trims spaces and tabs but not line breaks.
std::optional<QString> normalizedToken(const QString& token) {
    QString text = EncryptedGateway::tokenAsSent(token);
    // An empty token, one over 8192 bytes, or one with a space, control or non-ASCII character
    // left inside gives nullopt, which request() reports as signInRequired.
    if (!EncryptedGateway::isCredential(text, 8192)) return std::nullopt;
    return text;
}

// Built outside the coroutines: GCC 12 refuses string-literal arrays in
// braced lists inside a coroutine body.
QList<std::pair<QByteArray, QByteArray>> requestHeaders(const QByteArray& userAgent, const QByteArray& timestamp,
                                                        const QByteArray& nonce, const QByteArray& signature) {
    // Timestamp and nonce repeat the values in the body's envelope and in the binding, so all of
    // them must come from the same attempt.
    return {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", userAgent},
        {"X-Tessiv-Encrypted", "1"},
        {"X-Tessiv-Timestamp", timestamp},
        {"X-Tessiv-Nonce", nonce},
        {"X-Tessiv-Signature", signature},
    };
}

// The content of the preflight call: a guest read without auth_data, in the same form request()
// gives a real call, with path and method inside the sealed payload. Each inner pair begins with a
// string, so nlohmann builds an object and not an array.
nlohmann::json availabilityPayload() {
    return {{"_path", "guest/comm/config"}, {"_method", "GET"}};
}

// The ticket travels as an ordinary parameter and not as auth_data, which request() would refuse
// from a caller.
nlohmann::json profileParameters(const QString& ticket) {
    return {{"token", ticket.toStdString()}};
}

// The comparison is case-sensitive; request() converts the method to upper case beforehand.
bool isLogicalMethod(const QString& method) {
    static const QStringList methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    return methods.contains(method);
}

// {"v":1,"ts":"…","nonce":"…","payload":"…"} in the pieces it is made of.
std::array<QByteArrayView, 7> canonicalPieces(QByteArrayView timestamp, QByteArrayView nonce, QByteArrayView payload) {
    // Nothing is escaped here, so the three values must be free of quotes and backslashes. open()
    // checks that before it calls for a digest. The array holds views only, so the arguments must
    // outlive it.
    return {"{\"v\":1,\"ts\":\"", timestamp, "\",\"nonce\":\"", nonce, "\",\"payload\":\"", payload, "\"}"};
}

// A missing member and a null one both give nullptr, while any other type than text is an invalid
// response. The pointer leads into `object` and is valid no longer than it.
const JsonValue* optionalText(const JsonValue& object, std::string_view name) {
    const JsonValue* value = object.find(name);
    if (!value || value->isNull()) return nullptr;
    if (!value->isString()) throw PanelError::invalidResponse();
    return value;
}

}  // namespace

// make() is the way in: it ensures at least one origin, which origin() relies on, and a clock,
// which attempt() calls without a test.
EncryptedGateway::EncryptedGateway(QList<QUrl> origins, TessivCrypto crypto, Environment environment)
    : m_origins(std::move(origins)), m_crypto(std::move(crypto)), m_environment(std::move(environment)) {}

std::optional<EncryptedGateway> EncryptedGateway::make(const QList<QUrl>& origins, const TessivCrypto& crypto,
                                                       Environment environment) {
    QList<QUrl> kept;
    for (const QUrl& origin : origins) {
        const auto validated = validatedPanelURL(origin.toString(QUrl::FullyEncoded));
        if (!validated) return std::nullopt;
        // Compared after validation, so two spellings that validate to one URL count once. The
        // count matters: request() sends preflights only when there are two or more origins.
        if (!kept.contains(*validated)) kept.append(*validated);
    }
    if (kept.isEmpty()) return std::nullopt;
    if (!environment.unixTime) {
        environment.unixTime = [] { return QDateTime::currentSecsSinceEpoch(); };
    }
    return EncryptedGateway(std::move(kept), crypto, std::move(environment));
}

QString EncryptedGateway::tokenAsSent(const QString& authorization) {
    QStringView token = QStringView(authorization).trimmed();
    // The seven characters include the space, so "bearerabc" is not taken as a prefix and comes
    // back whole. For "  Bearer   abc " the trimmed text is "Bearer   abc", cutting seven
    // characters leaves "  abc", and the loops below reduce that to "abc".
    if (token.left(7).compare(u"bearer ", Qt::CaseInsensitive) != 0) return token.toString();
    token = token.mid(7);
    // White space only: a line break stays.
    const auto isSpace = [](QChar c) { return c.isSpace() && !isLineBreak(c.unicode()); };
    while (!token.isEmpty() && isSpace(token.front())) token = token.mid(1);
    while (!token.isEmpty() && isSpace(token.back())) token.chop(1);
    return token.toString();
}

bool EncryptedGateway::isLogicalPath(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 256) return false;
    // A leading, trailing or doubled slash yields an empty piece and fails, as does a dot:
    // "user/info" passes, "user//info" and "../info" do not.
    for (const QByteArray& piece : bytes.split('/')) {
        if (piece.isEmpty() || !isBase64URLText(std::string_view(piece.constData(), static_cast<size_t>(piece.size())))) {
            return false;
        }
    }
    return true;
}

bool EncryptedGateway::isCredential(const QString& text, qsizetype limit) {
    const QByteArray bytes = text.toUtf8();
    // The UTF-16 test looks at the original text because toUtf8() puts a replacement in place of a
    // lone surrogate, which the bytes alone might not reveal.
    if (bytes.isEmpty() || bytes.size() > limit || !QStringView(text).isValidUtf16()) return false;
    // Where char is signed, bytes above 0x7F are negative and fail the lower bound; where it is
    // unsigned they fail the upper one.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

QByteArray EncryptedGateway::canonicalEnvelope(QByteArrayView timestamp, QByteArrayView nonce, QByteArrayView payload) {
    QByteArray body;
    const auto pieces = canonicalPieces(timestamp, nonce, payload);
    qsizetype size = 0;
    for (const QByteArrayView piece : pieces) size += piece.size();
    // Reserving the sum lets a large body be built in one allocation. The fixed text takes 39
    // bytes, so a 10-digit timestamp and a 22-character nonce add up to 71 bytes around the
    // payload.
    body.reserve(size);
    for (const QByteArrayView piece : pieces) body += piece;
    return body;
}

QByteArray EncryptedGateway::canonicalEnvelopeDigest(QByteArrayView timestamp, QByteArrayView nonce,
                                                     QByteArrayView payload) {
    // The pieces come from the same function as the body's, so hashing them in order equals
    // hashing the joined text. A change of layout belongs in canonicalPieces(), or the two would
    // drift apart.
    const auto p = canonicalPieces(timestamp, nonce, payload);
    return TessivCrypto::sha256({p[0], p[1], p[2], p[3], p[4], p[5], p[6]});
}

// `bytes` counts random bytes, not characters. Base64 holds 6 bits in a character, so 16 bytes
// (128 bits) need 22 characters and 48 bytes need 64.
QByteArray EncryptedGateway::randomIdentifier(int bytes) {
    return Base64URL::encode(TessivCrypto::randomBytes(bytes));
}

QString EncryptedGateway::binding(const QString& requestPath, QByteArrayView timestamp, QByteArrayView nonce) {
    // The line breaks keep the parts apart, as the path, timestamp and nonce used here contain
    // none. attempt() seals with this text and open() must rebuild it exactly, or decryption
    // fails.
    return QString::fromLatin1("POST\n") + requestPath + u'\n' + QString::fromLatin1(timestamp) + u'\n' +
           QString::fromLatin1(nonce);
}

// Checks run from cheap to costly: shape, then signature, then decryption. The request path comes
// from the call and not from the reply, and enters both the signature check and the binding, while
// timestamp and nonce are the reply's own.
QByteArray EncryptedGateway::open(QByteArrayView body, const QString& requestPath, const TessivCrypto& crypto) {
    try {
        // The members are read as views into the body: the payload is not copied.
        const JsonObjectView envelope = JsonObjectView::parse(body);
        // A repeated member would leave it open which of its values the checks below had looked
        // at.
        if (!envelope.isObject() || envelope.hasDuplicateMembers()) fail(Kind::untrustedResponse);
        const auto* v = envelope.find("v");
        const auto* ts = envelope.find("ts");
        const auto* nonce = envelope.find("nonce");
        const auto* payload = envelope.find("payload");
        const auto* sig = envelope.find("sig");
        // All five members are required. The version is compared as an optional holding 1, so a v
        // that yields no integer is turned away just like a 2.
        if (!v || !ts || !nonce || !payload || !sig || !ts->isString() || !nonce->isString() ||
            !payload->isString() || !sig->isString() || v->toInt64() != std::optional<std::int64_t>(1)) {
            fail(Kind::untrustedResponse);
        }
        const auto tsText = ts->text;
        const auto nonceText = nonce->text;
        const auto payloadText = payload->text;
        if (tsText.empty() || tsText.size() > 16 || !isDigits(tsText)) fail(Kind::untrustedResponse);
        // 22 characters is the length of 16 random bytes, the same size attempt() uses for its own
        // nonce.
        if (nonceText.size() != 22 || !isBase64URLText(nonceText)) fail(Kind::untrustedResponse);
        if (payloadText.empty() || payloadText.size() > static_cast<size_t>(TessivCrypto::kMaxEnvelopeSize) ||
            !isBase64URLText(payloadText)) {
            fail(Kind::untrustedResponse);
        }
        // The digest covers the canonical text rebuilt from the three values, not the received
        // bytes, so spacing and member order in the body play no part.
        const QByteArray signedDigest = canonicalEnvelopeDigest(view(tsText), view(nonceText), view(payloadText));
        const QString timestamp = QString::fromLatin1(view(tsText));
        const QString replyNonce = QString::fromLatin1(view(nonceText));
        const QString signature = QString::fromUtf8(view(sig->text));
        if (!crypto.verifyDigestSignature(signature, QString::fromLatin1("POST"), requestPath, timestamp, replyNonce,
                                          signedDigest)) {
            fail(Kind::untrustedResponse);
        }
        return crypto.decrypt(view(payloadText), binding(requestPath, view(tsText), view(nonceText)));
    } catch (const EncryptedGatewayError&) {
        throw;
    } catch (const std::exception&) {
        // Parser and cipher errors, GatewayCryptoError among them, end up as the one kind, so a
        // caller need not know which check failed.
        fail(Kind::untrustedResponse);
    }
}

// One try at one origin. It returns normally only if the reply opened, said ok with a 2xx status,
// and `read` accepted the data. `encoded` is what gets sealed and sent; `payload` is the same call
// as JSON and serves only to work out a panel error.
QCoro::Task<void> EncryptedGateway::attempt(QUrl base, QString path, nlohmann::json payload, QByteArray encoded,
                                            bool authenticated, qint64 responseLimit, DataReader read,
                                            std::stop_token stop) const {
    // Path, timestamp and nonce are made anew for each attempt, so a retry is sealed and signed
    // again and never resends an earlier body.
    const QByteArray identifier = randomIdentifier(48);
    const QString requestPath = QString::fromLatin1("/newapi/") + QString::fromLatin1(identifier);
    const QByteArray timestamp = QByteArray::number(m_environment.unixTime());
    const QByteArray nonce = randomIdentifier(16);
    const QByteArray sealed = m_crypto.encrypt(encoded, binding(requestPath, timestamp, nonce));
    const QByteArray body = canonicalEnvelope(timestamp, nonce, sealed);
    // The limit covers the finished envelope, so JSON that passed the size check in request() can
    // still fail here. With 71 bytes around it, the sealed payload may have 2,097,081 characters.
    // This error is not retryable, as another origin would not make the body smaller.
    if (body.size() > kMaxBodySize) fail(Kind::invalidRequest);
    const QString signature = m_crypto.signature(QString::fromLatin1("POST"), requestPath, QString::fromLatin1(timestamp),
                                                 QString::fromLatin1(nonce), body);

    GatewayHttpRequest request;
    // The path is appended as text so that the address matches the sealed and signed requestPath.
    // Strict mode keeps QUrl from repairing a malformed address into a different one.
    request.url = QUrl(base.toString(QUrl::FullyEncoded) + requestPath, QUrl::StrictMode);
    request.body = body;
    request.headers = requestHeaders(m_environment.userAgent.value_or(GatewayUserAgent::current()).toUtf8(), timestamp,
                                     nonce, signature.toLatin1());

    GatewayHttpResponse response;
    try {
        const GatewayTransport& transport =
            m_environment.transport ? m_environment.transport : GatewaySession::shared().transport();
        response = co_await transport(std::move(request), responseLimit, stop);
    } catch (const GatewayRetryableFailure&) {
        // Failures that the transport has classified itself pass unchanged; the general handler at
        // the end would turn them into unavailable.
        throw;
    } catch (const EncryptedGatewayError&) {
        throw;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // A stopped transfer can surface as an ordinary error. Checking first keeps it from being
        // reported as unavailable and tried at the next origin.
        throwIfCancelled(stop);
        throw GatewayRetryableFailure(std::make_exception_ptr(EncryptedGatewayError(Kind::unavailable)), false);
    }
    throwIfCancelled(stop);
    const int status = response.status;

    QByteArray opened;
    try {
        // The reply is opened whatever its status, since refusals come sealed too. A body that is
        // no envelope, such as a plain error page with status 502, fails here; its status goes
        // along so that request() can recognize an unverified sign-in.
        opened = open(response.body, requestPath, m_crypto);
    } catch (const EncryptedGatewayError& error) {
        failAtStatus(status, error, status);
    }
    // The sealed body is of no more use; it need not stand beside the records.
    response.body = QByteArray();

    // The reply record: ok, then data or code and message.
    bool ok = false;
    std::optional<QString> code;
    std::optional<QString> message;
    try {
        GatewayReplyRecord reply = GatewayReplyRecord::read(opened);
        ok = reply.ok;
        // The data is a view into `opened`, so it must be read here. An exception from the reader
        // becomes invalidResponse below and may lead to another origin, so a reader can run more
        // than once in a call and has to replace its earlier result.
        if (ok && status >= 200 && status <= 299) read(reply.data);
        code = std::move(reply.code);
        message = std::move(reply.message);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failAtStatus(status, PanelError::invalidResponse());
    }

    if (!ok) {
        const PanelError error = GatewayOutcome::panelError(status, code, message, path, authenticated, payload);
        // Some refusals may be specific to this origin and are worth another try; the rest are the
        // panel's answer and final.
        if (GatewayOutcome::isRetryableRefusal(error, code)) {
            throw GatewayRetryableFailure(std::make_exception_ptr(error), false);
        }
        throw error;
    }
    // The record said ok but the status disagrees, so the reader was not run and there is no
    // result to return. With 429 the error is final, with 500 it is retryable.
    if (status < 200 || status > 299) failAtStatus(status, PanelError::invalidResponse());
    throwIfCancelled(stop);
}

QCoro::Task<void> EncryptedGateway::request(QString path, QString method, nlohmann::json parameters,
                                            std::optional<QString> authorization, qint64 responseLimit,
                                            DataReader read, std::stop_token stop) const {
    throwIfCancelled(stop);
    // Normalizing comes before the checks: "get" and "/user/info/" become "GET" and "user/info",
    // which isLogicalMethod() and isLogicalPath() accept.
    method = method.toUpper();
    while (path.startsWith(u'/')) path.remove(0, 1);
    while (path.endsWith(u'/')) path.chop(1);
    if (parameters.is_null()) parameters = nlohmann::json::object();
    // auth_data is reserved: a token may enter only through `authorization`, where its form is
    // checked.
    if (!isLogicalMethod(method) || !isLogicalPath(path) || responseLimit < 1 ||
        responseLimit > kMaxResponseLimit || !parameters.is_object() || parameters.contains("auth_data")) {
        fail(Kind::invalidRequest);
    }
    const bool authenticated = authorization.has_value();
    if (authorization) {
        const auto token = normalizedToken(*authorization);
        // A malformed token is treated as signed out before anything is sent.
        if (!token) throw PanelError::signInRequired();
        parameters["auth_data"] = token->toStdString();
    }
    // Written after the caller's parameters, so these values replace any members of the same
    // names.
    parameters["_path"] = path.toStdString();
    parameters["_method"] = method.toStdString();
    const auto encoded = encodeJSON(parameters);
    if (!encoded || encoded->size() > kMaxPayloadSize) fail(Kind::invalidRequest);

    // A GET can be repeated without changing anything, so it moves to the next origin after any
    // retryable failure.
    const bool isRead = method == QLatin1String("GET");
    const bool isSignIn = method == QLatin1String("POST") && path == QLatin1String("passport/auth/login");
    const nlohmann::json preflightPayload = availabilityPayload();
    // Other methods mostly cannot be repeated once sent, so each origin first has to answer a
    // guest read. With a single origin there is no alternative to choose, and the preflight is
    // left out.
    const bool preflight = !isRead && m_origins.size() >= 2;
    // The dereference holds because the payload consists of two fixed ASCII strings, which
    // encodeJSON() cannot refuse.
    const QByteArray preflightBody = preflight ? *encodeJSON(preflightPayload) : QByteArray();

    for (qsizetype i = 0; i < m_origins.size(); ++i) {
        throwIfCancelled(stop);
        const bool hasNext = i + 1 < m_origins.size();
        if (preflight) {
            try {
                // The data is ignored, but the reply must still open, verify and say ok. A final
                // error such as 429 is not caught below and ends the whole call.
                co_await attempt(m_origins[i], QString::fromLatin1("guest/comm/config"), preflightPayload, preflightBody,
                                 false, kPreflightResponseLimit, DataReader([](const JsonText&) {}), stop);
            } catch (const GatewayRetryableFailure& failure) {
                throwIfCancelled(stop);
                if (isSignIn && failure.unverifiedResponseStatus) {
                    qCInfo(gatewayLogin, "Login preflight response verification failed at gateway %lld (HTTP %d)",
                           static_cast<long long>(i + 1), *failure.unverifiedResponseStatus);
                }
                // Only the guest read has gone to this origin, so moving on cannot carry out the
                // real call twice.
                if (hasNext) continue;
                failure.rethrowUnderlying();
            }
        }
        try {
            // Arguments are copied and not moved, because the next origin may need them again.
            co_await attempt(m_origins[i], path, parameters, *encoded, authenticated, responseLimit, read, stop);
            co_return;
        } catch (const GatewayRetryableFailure& failure) {
            throwIfCancelled(stop);
            const bool unverifiedSignIn = isSignIn && failure.unverifiedResponseStatus.has_value();
            if (unverifiedSignIn) {
                qCInfo(gatewayLogin, "Login response verification failed at gateway %lld (HTTP %d)",
                       static_cast<long long>(i + 1), *failure.unverifiedResponseStatus);
            }
            // A GET that met a 502 goes on to the next origin, while another POST stops here
            // because the first gateway may already have acted on it. It goes on only if the
            // request never left, or if it was a sign-in whose reply could not be verified.
            if (!hasNext || !(failure.requestWasNotSent || unverifiedSignIn || isRead)) failure.rethrowUnderlying();
        }
    }
    // Not reached while there is at least one origin, since the last round either returns or
    // throws.
    fail(Kind::unavailable);
}

QCoro::Task<JsonValue> EncryptedGateway::requestData(QString path, QString method, nlohmann::json parameters,
                                                     std::optional<QString> authorization, qint64 responseLimit,
                                                     std::stop_token stop) const {
    // The lambda returns a value, which selects the template overload of request(). Its copy of
    // the data outlives the reply's buffer.
    co_return co_await request(std::move(path), std::move(method), std::move(parameters), std::move(authorization),
                               responseLimit, [](const JsonValue& data) { return data; }, std::move(stop));
}

QCoro::Task<QByteArray> EncryptedGateway::fetchProfile(QString authorization, std::function<void()> onTicketReady,
                                                       std::stop_token stop) const {
    using ProfileKind = PanelProxyProfileError::Kind;
    std::optional<QString> ticket;
    try {
        // A missing or null token is no decoding error: it gives nullopt and is reported as
        // invalidTicket by the check after this block, the same kind a malformed reply gets.
        ticket = co_await request(
            QString::fromLatin1("user/getSubscribe"), QString::fromLatin1("GET"), nlohmann::json::object(), authorization,
            kTicketResponseLimit,
            [](const JsonValue& data) -> std::optional<QString> {
                if (!data.isObject()) throw PanelError::invalidResponse();
                const JsonValue* token = optionalText(data, "token");
                return token ? token->toQString() : std::nullopt;
            },
            stop);
    } catch (const PanelError& error) {
        if (error.kind() == PanelError::Kind::invalidResponse) throw PanelProxyProfileError(ProfileKind::invalidTicket);
        throw;
    } catch (const EncryptedGatewayError& error) {
        if (error.kind() == Kind::responseTooLarge) throw PanelProxyProfileError(ProfileKind::responseTooLarge);
        throw;
    }
    if (!ticket || !isCredential(*ticket, 512)) throw PanelProxyProfileError(ProfileKind::invalidTicket);
    // The gateway runs on the GUI thread, so the callback already does too.
    if (onTicketReady) onTicketReady();

    std::string profile;
    try {
        // No session token is sent this time; the ticket alone identifies the subscription.
        profile = co_await request(
            QString::fromLatin1("client/app/getConfig"), QString::fromLatin1("GET"), profileParameters(*ticket),
            std::nullopt, kMaxResponseLimit,
            [](const JsonValue& data) -> std::string {
                if (data.isString()) return std::string(*data.stringView());
                // The profile may be the data itself or its "config" member. Repeated members are
                // refused, since "config" could then have two values.
                if (data.isObject() && !data.hasDuplicateMembers()) {
                    if (const JsonValue* config = data.find("config"); config && config->isString()) {
                        return std::string(*config->stringView());
                    }
                }
                throw PanelError::invalidResponse();
            },
            stop);
    } catch (const PanelError& error) {
        // As only the ticket was presented, 401 and 403 mean that it was not accepted. In the
        // first request the same statuses stay a PanelError about the session.
        if (error.kind() == PanelError::Kind::serverStatus && (error.status() == 401 || error.status() == 403)) {
            throw PanelProxyProfileError(ProfileKind::invalidTicket);
        }
        if (error.kind() == PanelError::Kind::invalidResponse) throw PanelProxyProfileError(ProfileKind::invalidProfile);
        throw;
    } catch (const EncryptedGatewayError& error) {
        if (error.kind() == Kind::responseTooLarge) throw PanelProxyProfileError(ProfileKind::responseTooLarge);
        throw;
    }

    // The reply may have up to 8,389,632 bytes because sealing and JSON escaping enlarge it; the
    // decoded profile itself is held to 2,097,152.
    if (profile.size() > static_cast<size_t>(kMaxBodySize)) throw PanelProxyProfileError(ProfileKind::responseTooLarge);
    const QByteArray bytes(profile.data(), static_cast<qsizetype>(profile.size()));
    // The trimmed text serves only the checks; the caller receives `bytes` with its white space
    // intact.
    const QString trimmed = QString::fromUtf8(bytes).trimmed();
    if (trimmed.isEmpty()) throw PanelProxyProfileError(ProfileKind::inactiveSubscription);
    // A leading '<' points to a markup page instead of a profile, and a zero byte to data that is
    // not text.
    if (trimmed.startsWith(u'<') || bytes.contains('\0')) throw PanelProxyProfileError(ProfileKind::invalidProfile);
    co_return bytes;
}

}  // namespace tessiv
