#pragma once

#include "update/ExecutableRequirements.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace tessiv {

// Decides whether a downloaded application directory (the candidate) may
// replace the installed one: both are signed trees intact under a trusted
// key with a well-formed identity; they share the identifier and the
// signing key; the candidate carries exactly the announced version and is
// newer; and it runs on this computer. Throws MacOSUpdateError; changes
// nothing on disk.
class MacOSUpdateSignature {
public:
    // The build's trusted update keys (raw 32-byte Ed25519 public keys).
    static std::vector<QByteArray> trustedKeys();

    static void validate(const QString& candidate, const QString& installed, const QString& expectedVersion);
    static void validate(const QString& candidate, const QString& installed, const QString& expectedVersion,
                         const std::vector<QByteArray>& trustedKeys);

    // Whether a minimum-system value is a version text the running kernel
    // satisfies.
    static bool supportsOperatingSystem(const QVariant& value);
    static bool supportsOperatingSystem(const QVariant& value, const update::SystemVersion& running);
};

}  // namespace tessiv
