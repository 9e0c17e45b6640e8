#include "service/Base64URL.h"

#include "service/GatewayCryptoError.h"

#include <array>

namespace tessiv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr unsigned char kInvalid = 0xff;

constexpr std::array<unsigned char, 256> makeDecodeTable() {
    std::array<unsigned char, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

QByteArray Base64URL::encode(QByteArrayView bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QByteArray out((n / 3) * 4 + (n % 3 == 0 ? 0 : n % 3 + 1), Qt::Uninitialized);
    char* o = out.data();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
    } else if (n - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<QByteArray> Base64URL::decodeIfCanonical(QByteArrayView text) {
    const qsizetype n = text.size();
    if (n == 0 || n % 4 == 1) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    QByteArray out((n / 4) * 3 + (n % 4 == 0 ? 0 : n % 4 - 1), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    unsigned bad = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
        bad |= a | b | c | d;
        const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
        *o++ = static_cast<unsigned char>(v >> 16);
        *o++ = static_cast<unsigned char>(v >> 8);
        *o++ = static_cast<unsigned char>(v);
    }
    // Invalid characters map to 0xff, which sets bits above the six of a digit.
    if (bad & 0xc0) return std::nullopt;
    const qsizetype rest = n - i;
    if (rest == 2) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]];
        // A non-canonical text leaves set bits that no byte holds.
        if (((a | b) & 0xc0) || (b & 0x0f)) return std::nullopt;
        *o++ = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else if (rest == 3) {
        const unsigned a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]];
        if (((a | b | c) & 0xc0) || (c & 0x03)) return std::nullopt;
        const unsigned v = (a << 12) | (b << 6) | c;
        *o++ = static_cast<unsigned char>(v >> 10);
        *o++ = static_cast<unsigned char>(v >> 2);
    }
    return out;
}

QByteArray Base64URL::decode(QByteArrayView text) {
    auto bytes = decodeIfCanonical(text);
    if (!bytes) throw GatewayCryptoError(GatewayCryptoError::Kind::invalidEncoding);
    return std::move(*bytes);
}

QByteArray Base64URL::decode(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7f) throw GatewayCryptoError(GatewayCryptoError::Kind::invalidEncoding);
    }
    return decode(QByteArrayView(text.toLatin1()));
}

}  // namespace tessiv
