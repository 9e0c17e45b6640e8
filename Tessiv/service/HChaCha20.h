#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tessiv {

// The subkey derivation of XChaCha20: ChaCha20's 20 rounds over the key and a
// 16-byte nonce, without the final addition, keeping words 0-3 and 12-15.
// OpenSSL does not expose it, so it is written here.
class HChaCha20 {
public:
    // key: 32 bytes, nonce: 16 bytes; returns the 32-byte subkey.
    static QByteArray derive(QByteArrayView key, QByteArrayView nonce);
};

}  // namespace tessiv
