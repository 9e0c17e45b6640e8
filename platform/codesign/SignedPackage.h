#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tessiv::platform {

// The signed update package: "TSVPKG1\n", the header's length as a 32-bit
// big-endian number (1 to 16,384), the JSON header {format, identifier,
// version, payload_size, payload_sha256, key_id}, an Ed25519 signature over
// everything before it, then the payload (a tar archive holding the
// application directory). The signature and the payload's digest are checked
// before anything reads the payload.
struct PackageHeader {
    QString identifier;
    QString version;
    qint64 payloadSize = 0;
    QByteArray payloadSha256;  // 32 bytes
    QString keyId;
};

class SignedPackage {
public:
    static constexpr char kMagic[] = "TSVPKG1\n";
    static constexpr qsizetype kMagicSize = 8;
    static constexpr quint32 kMaximumHeaderSize = 16'384;
    static inline const QString kFormat = QStringLiteral("tessiv-package-1");

    // Names a signing key in headers: the hex SHA-256 of its 32 raw bytes.
    static QString keyId(const QByteArray& publicKey);

    // Writes a package around a payload file, signed with a PEM private key.
    static bool write(const QString& output, const QString& payload, const QString& identifier, const QString& version,
                      const QByteArray& privateKeyPem, QString* error);

    enum class Failure { none, unreadable, malformed, untrusted, digestMismatch };
    struct Opened {
        Failure failure = Failure::unreadable;
        QString problem;
        PackageHeader header;
        qint64 payloadOffset = 0;
        QByteArray signerKey;
    };
    // Checks an open package: its frame, a signature by one of the trusted
    // keys, then the header and the payload's length and digest.
    static Opened open(int fd, const std::vector<QByteArray>& trustedKeys);
};

}  // namespace tessiv::platform
