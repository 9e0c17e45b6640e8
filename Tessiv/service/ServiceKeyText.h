#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessiv {

// The text rules of the two service keys, shared by the key import, the
// sealed keys, the master-key search and the remote document.
class ServiceKeyText {
public:
    // Trimmed, canonical unpadded Base64URL of exactly 32 bytes (43
    // characters); anything else throws RemoteConfigurationError::invalidKey.
    static QByteArray validatedMasterKey(const QString& text);
    // Trimmed, 1 to 512 bytes of UTF-8, no control or format character (Cc,
    // Cf); the trimmed text, or nothing.
    static std::optional<QString> validatedGatewaySiteKey(const QString& text);
};

}  // namespace tessiv
