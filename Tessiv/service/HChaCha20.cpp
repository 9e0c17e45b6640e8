/*
 * Derives a 32-byte subkey by mixing a key and a nonce in a 16-word state. Words are read and
 * written little-endian, so the result is the same on any host.
 */
#include "service/HChaCha20.h"

#include <QtEndian>

#include <cstdint>
#include <stdexcept>

namespace tessiv {

namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) {
    // n must be 1 to 31; a shift by 32 would be undefined.
    return (v << n) | (v >> (32 - n));
}

// Each step uses the result of the one before, so the order is fixed, and the four indexes must
// differ.
constexpr void quarterRound(std::uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 16);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 12);
    x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 8);
    x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 7);
}

}  // namespace

QByteArray HChaCha20::derive(QByteArrayView key, QByteArrayView nonce) {
    // The reads below go through raw pointers, so this check is what bounds them.
    if (key.size() != 32 || nonce.size() != 16) throw std::invalid_argument("HChaCha20 needs a 32-byte key and 16-byte nonce");
    std::uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) x[4 + i] = qFromLittleEndian<std::uint32_t>(key.data() + 4 * i);
    for (int i = 0; i < 4; ++i) x[12 + i] = qFromLittleEndian<std::uint32_t>(nonce.data() + 4 * i);
    // Each pass is two rounds, first columns, then diagonals; ten passes make 20.
    for (int round = 0; round < 10; ++round) {
        quarterRound(x, 0, 4, 8, 12);
        quarterRound(x, 1, 5, 9, 13);
        quarterRound(x, 2, 6, 10, 14);
        quarterRound(x, 3, 7, 11, 15);
        quarterRound(x, 0, 5, 10, 15);
        quarterRound(x, 1, 6, 11, 12);
        quarterRound(x, 2, 7, 8, 13);
        quarterRound(x, 3, 4, 9, 14);
    }
    // Left unfilled because the two loops write all of it: bytes 0-15, then 16-31.
    QByteArray out(32, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) qToLittleEndian<std::uint32_t>(x[i], out.data() + 4 * i);
    for (int i = 0; i < 4; ++i) qToLittleEndian<std::uint32_t>(x[12 + i], out.data() + 16 + 4 * i);
    return out;
}

}  // namespace tessiv
