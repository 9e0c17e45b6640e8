#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tessiv {

// Opens a downloaded update package and unpacks its application directory.
// Nothing of the archive is read before the package's signature (by one of
// the trusted keys) and its payload's digest hold. Unpacking creates only
// directories, regular files and links that stay inside the target folder
// once resolved (a link's target never passes through another link), through
// descriptors that never follow a link, with modes 0755 or 0644.
class UpdatePackage {
public:
    struct Limits {
        int entries = 100'000;
        qint64 bytes = qint64(2) << 30;
        int depth = 64;
    };

    // Unpacks into `volume`, a folder created here with mode 0700 (it must not
    // exist). Throws MacOSUpdateError: invalidSignature when no trusted key
    // signed the package, invalidImage for anything malformed, truncated,
    // tampered with, unsafe or over the limits. A partly unpacked folder is
    // left for the caller to remove.
    static void extract(const QString& package, const QString& volume, const std::vector<QByteArray>& trustedKeys,
                        const Limits& limits);
    static void extract(const QString& package, const QString& volume, const std::vector<QByteArray>& trustedKeys) {
        extract(package, volume, trustedKeys, Limits{});
    }
};

}  // namespace tessiv
