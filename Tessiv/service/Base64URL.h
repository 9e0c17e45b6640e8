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

    // True when every character is one of [A-Za-z0-9_-] (an empty text too).
    static bool isAlphabet(QByteArrayView text);

    // The text's length for that many bytes.
    static constexpr qsizetype encodedSize(qsizetype bytes) { return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1); }
    // Encodes the first `bytes` bytes of `data` where they are; `data` has
    // room for encodedSize(bytes) characters.
    static void encodeInPlace(char* data, qsizetype bytes);
    // The strict decoder writing to `out`, which has room for the decoded
    // bytes and may be the text itself or lie before it (decoding in place);
    // the number of bytes, or nothing when the text is not canonical.
    static std::optional<qsizetype> decodeInto(QByteArrayView text, char* out);
};

}  // namespace tessiv
