#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tessiv {

// Unpadded URL-safe Base64 (RFC 4648 section 5) with a strict decoder: only
// the canonical encoding of some bytes is accepted, so one byte string has
// exactly one text.
class Base64URL {
public:
    static QByteArray encode(QByteArrayView bytes);
    // Non-empty, only [A-Za-z0-9_-], length mod 4 not 1, no leftover bits;
    // anything else throws GatewayCryptoError::invalidEncoding.
    static QByteArray decode(QByteArrayView text);
    static QByteArray decode(const QByteArray& text) { return decode(QByteArrayView(text)); }
    static QByteArray decode(const char* text) { return decode(QByteArrayView(text)); }
    static QByteArray decode(const QString& text);
    // The same rule, answering nothing instead of throwing.
    static std::optional<QByteArray> decodeIfCanonical(QByteArrayView text);
};

}  // namespace tessiv
