#pragma once

#include "service/RemoteConfiguration.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace tessiv {

// The JSON document inside the sealed remote configuration, and its rules.
// A document that breaks any rule is refused as a whole.
class RemoteConfigurationDocument {
public:
    // The opened plaintext to the validated configuration. Anything that is
    // not JSON, repeats a member, has a wrong type or breaks a rule throws
    // RemoteConfigurationError::invalidDocument.
    static RemoteConfiguration configuration(QByteArrayView json);

    // Trimmed, at most 2,048 bytes, https with a host, no user or password,
    // a port from 1 to 65535; nothing otherwise.
    static std::optional<QUrl> validateHTTPS(const QString& text);
    // At most 64 bytes and matching the release-version pattern (any Unicode
    // digit counts as a digit).
    static bool isVersion(const QString& text);
};

}  // namespace tessiv
