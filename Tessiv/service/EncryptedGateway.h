#pragma once

#include "service/GatewayReplyRecord.h"
#include "service/GatewaySession.h"
#include "service/JsonValue.h"
#include "service/TessivCrypto.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace tessiv {

// The panel transport: every call is one encrypted, signed POST to a fresh
// random address under one gateway origin, tried at the origins in order.
// A value; equal when its origins and cipher key are equal. Calls run on the
// GUI thread and the gateway must outlive them.
class EncryptedGateway {
public:
    static constexpr qint64 kMaxResponseLimit = 8'389'632;
    static constexpr qsizetype kMaxBodySize = 2'097'152;
    static constexpr qsizetype kMaxPayloadSize = 2'097'152;
    static constexpr qint64 kPreflightResponseLimit = 2'097'152;
    static constexpr qint64 kTicketResponseLimit = 131'072;

    // What a gateway needs from its surroundings; tests replace parts.
    struct Environment {
        GatewayTransport transport;                // default: the shared session
        std::function<qint64()> unixTime;          // default: the system clock, whole seconds
        std::optional<QString> userAgent;          // default: GatewayUserAgent::current()
    };

    // Every origin must pass the panel-origin rule (one refused origin refuses
    // the list); repeats are dropped; nothing when none remains.
    static std::optional<EncryptedGateway> make(const QList<QUrl>& origins, const TessivCrypto& crypto,
                                                Environment environment = {});

    const QUrl& origin() const { return m_origins.front(); }
    const QList<QUrl>& origins() const { return m_origins; }
    const TessivCrypto& crypto() const { return m_crypto; }

    // Decodes a reply's data, checked but still text (a view into the reply
    // that lasts while the reader runs); throwing anything means the data is
    // unusable (PanelError::invalidResponse for the caller).
    using DataReader = std::function<void(const JsonText& data)>;

    // One panel call: logical path ("user/info"), method, the caller's
    // parameters (a JSON object), the session token if any, and the largest
    // reply body accepted. Throws EncryptedGatewayError, PanelError,
    // GatewayCryptoError or Cancelled.
    QCoro::Task<void> request(QString path, QString method, nlohmann::json parameters,
                              std::optional<QString> authorization, qint64 responseLimit, DataReader read,
                              std::stop_token stop = {}) const;

    // The same with the data decoded by `decode` (see decodedData).
    template <typename Decode>
        requires(!std::is_void_v<DecodedData<Decode>>)
    auto request(QString path, QString method, nlohmann::json parameters, std::optional<QString> authorization,
                 qint64 responseLimit, Decode decode, std::stop_token stop = {}) const
        -> QCoro::Task<DecodedData<Decode>>;

    // The reply's data as it came.
    QCoro::Task<JsonValue> requestData(QString path, QString method, nlohmann::json parameters,
                                       std::optional<QString> authorization, qint64 responseLimit,
                                       std::stop_token stop = {}) const;

    // The subscription profile: a ticket for the session, then the profile for
    // the ticket; `onTicketReady` runs on the GUI thread in between. Returns the
    // profile text's bytes exactly as sent. Throws PanelProxyProfileError and
    // the request routine's other errors.
    QCoro::Task<QByteArray> fetchProfile(QString authorization, std::function<void()> onTicketReady = {},
                                         std::stop_token stop = {}) const;

    static bool isLogicalPath(const QString& path);
    // A session's token as it goes to the gateway: trimmed, and one "bearer "
    // in any letter case dropped together with the spaces after it (a line
    // break there is kept, so that the token's shape fails).
    static QString tokenAsSent(const QString& authorization);
    // 1 to `limit` bytes, each visible ASCII (0x21-0x7E).
    static bool isCredential(const QString& text, qsizetype limit);
    // {"v":1,"ts":"…","nonce":"…","payload":"…"}, the body and the signed text.
    static QByteArray canonicalEnvelope(QByteArrayView timestamp, QByteArrayView nonce, QByteArrayView payload);
    // SHA-256 of that text, without building it.
    static QByteArray canonicalEnvelopeDigest(QByteArrayView timestamp, QByteArrayView nonce, QByteArrayView payload);
    static QByteArray randomIdentifier(int bytes);
    // "POST\n<request path>\n<timestamp>\n<nonce>": what a call's payload and
    // its reply's payload are sealed to.
    static QString binding(const QString& requestPath, QByteArrayView timestamp, QByteArrayView nonce);
    // Checks a reply body against the request path and opens its payload;
    // every failure is EncryptedGatewayError::untrustedResponse.
    static QByteArray open(QByteArrayView body, const QString& requestPath, const TessivCrypto& crypto);

    friend bool operator==(const EncryptedGateway& a, const EncryptedGateway& b) {
        return a.m_origins == b.m_origins && a.m_crypto == b.m_crypto;
    }

private:
    EncryptedGateway(QList<QUrl> origins, TessivCrypto crypto, Environment environment);

    QCoro::Task<void> attempt(QUrl base, QString path, nlohmann::json payload, QByteArray encoded,
                              bool authenticated, qint64 responseLimit, DataReader read, std::stop_token stop) const;

    QList<QUrl> m_origins;
    TessivCrypto m_crypto;
    Environment m_environment;
};

template <typename Decode>
    requires(!std::is_void_v<DecodedData<Decode>>)
auto EncryptedGateway::request(QString path, QString method, nlohmann::json parameters,
                               std::optional<QString> authorization, qint64 responseLimit, Decode decode,
                               std::stop_token stop) const -> QCoro::Task<DecodedData<Decode>> {
    using Result = DecodedData<Decode>;
    std::optional<Result> result;
    // GCC 12 may destroy a temporary made inside a co_await expression twice,
    // so the reader and the task are named values awaited on their own.
    DataReader read([&result, &decode](const JsonText& data) { result.emplace(decodedData(decode, data)); });
    auto task = request(std::move(path), std::move(method), std::move(parameters), std::move(authorization),
                        responseLimit, std::move(read), std::move(stop));
    co_await std::move(task);
    co_return std::move(*result);
}

}  // namespace tessiv
