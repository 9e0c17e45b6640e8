#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tessiv::platform {

// A detached Ed25519 signature over an executable, kept beside it as
// "<file>.sig": a small JSON document naming the signed identifier and
// version, the signing public key and the signature over
// "tessiv-codesign-1\n<identifier>\n<version>\n<SHA-256 of the file, hex>".
struct CodeSignature {
    static constexpr qsizetype kMaximumFileSize = 4096;

    QString identifier;
    QString version;
    QByteArray publicKey;  // 32 bytes
    QByteArray signature;  // 64 bytes

    static QString pathFor(const QString& file) { return file + QStringLiteral(".sig"); }

    // The text that is signed for a file digest.
    QByteArray message(const QByteArray& sha256) const;
    // Whether the signature is valid for a file with this SHA-256 digest.
    bool verify(const QByteArray& sha256) const;

    QByteArray encode() const;
    static std::optional<CodeSignature> decode(const QByteArray& bytes);
    // Reads and decodes a signature file; nothing when missing or malformed.
    static std::optional<CodeSignature> load(const QString& path);

    // Signs a file with an Ed25519 private key (PEM) and writes its signature
    // file; false with a reason in error otherwise.
    static bool signFile(const QString& file, const QByteArray& privateKeyPem, const QString& identifier,
                         const QString& version, QString* error);

    // SHA-256 of everything readable from an open descriptor (from offset 0).
    static std::optional<QByteArray> digestOf(int fd);
    // The same, giving up (nothing) once more than maximumBytes turn out to be
    // readable or when `stop` answers true, which it is asked between blocks.
    static std::optional<QByteArray> digestOf(int fd, qint64 maximumBytes, const std::function<bool()>& stop);
};

}  // namespace tessiv::platform
