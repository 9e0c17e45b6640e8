#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "service/PlainBlocks.h"

#include <optional>

namespace tessiv {

// Unpadded URL-safe Base64 (RFC 4648 section 5) with a strict decoder: only
// the canonical encoding of some bytes is accepted, so one byte string has
// exactly one text.
class Base64URL {
public:
    // The instruction sets the codec runs on. The best one the CPU has is
    // used unless another is chosen; all give the same bytes and refuse the
    // same texts.
    enum class Path { scalar, avx2, avx512vbmi };
    static Path path();
    static bool supports(Path path);
    // Runs the codec on `path` from now on, in every thread: for benchmarks
    // and tests that compare the paths. False, and no change, when the CPU
    // lacks it.
    static bool usePath(Path path);
    static const char* pathName(Path path);

    static QByteArray encode(QByteArrayView bytes);
    // Non-empty, only [A-Za-z0-9_-], length mod 4 not 1, no leftover bits;
    // anything else throws GatewayCryptoError::invalidEncoding.
    // With `plain`, it notes the blocks of the bytes a JSON reader must look at.
    static QByteArray decode(QByteArrayView text, PlainBlocks* plain = nullptr);
    static QByteArray decode(const QByteArray& text) { return decode(QByteArrayView(text)); }
    static QByteArray decode(const char* text) { return decode(QByteArrayView(text)); }
    static QByteArray decode(const QString& text);
    // The same rule, answering nothing instead of throwing.
    static std::optional<QByteArray> decodeIfCanonical(QByteArrayView text);

    // True when every character is one of [A-Za-z0-9_-] (an empty text too).
    static bool isAlphabet(QByteArrayView text);
    // The decoder's rule, checked without decoding.
    static bool isCanonical(QByteArrayView text);
    // True when the text is whole groups of four characters whose decoded
    // bytes are all of the alphabet: the form of a Base64URL text inside a
    // Base64URL text, checked in one pass without writing the inner text out.
    static bool decodesToAlphabet(QByteArrayView text);

    // The text's length for that many bytes.
    static constexpr qsizetype encodedSize(qsizetype bytes) { return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1); }
    // The bytes a text of that length decodes to, or nothing for a length
    // no text of the decoder can have (0, or 1 mod 4).
    static constexpr std::optional<qsizetype> decodedSize(qsizetype textSize) {
        if (textSize <= 0 || textSize % 4 == 1) return std::nullopt;
        return textSize / 4 * 3 + (textSize % 4 == 0 ? 0 : textSize % 4 - 1);
    }
    // Encodes the first `bytes` bytes of `data` where they are; `data` has
    // room for encodedSize(bytes) characters.
    static void encodeInPlace(char* data, qsizetype bytes);
    // The strict decoder writing to `out`, which has room for the decoded
    // bytes and may be the text itself or lie before it (decoding in place);
    // the number of bytes, or nothing when the text is not canonical.
    // With `plain`, it notes the blocks of bytes a JSON reader must look at.
    static std::optional<qsizetype> decodeInto(QByteArrayView text, char* out, PlainBlocks* plain = nullptr);
};

}  // namespace tessiv
