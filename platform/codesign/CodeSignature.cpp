/*
 * Creates, stores and checks detached signatures. Signing hashes the file, builds message() from
 * identifier, version and digest, signs it and writes the encoded JSON beside the file. For
 * checking, load() reads and decodes the JSON, digestOf() hashes the executable and verify()
 * rebuilds the same message. Both directions share message(), so a change to it invalidates
 * signatures already written.
 */
#include "codesign/CodeSignature.h"

#include "codesign/Ed25519.h"
#include "files/AtomicFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessiv::platform {

namespace {

const QString kFormat = QStringLiteral("tessiv-codesign-1");

}  // namespace

// Covers identifier and version besides the digest, so editing either in the JSON makes
// verification fail. A 32-byte digest enters as 64 lower-case hex digits.
QByteArray CodeSignature::message(const QByteArray& sha256) const {
    return kFormat.toUtf8() + '\n' + identifier.toUtf8() + '\n' + version.toUtf8() + '\n' + sha256.toHex();
}

bool CodeSignature::verify(const QByteArray& sha256) const {
    return sha256.size() == 32 && Ed25519::verify(publicKey, message(sha256), signature);
}

QByteArray CodeSignature::encode() const {
    const QJsonObject object{{QStringLiteral("format"), kFormat},
                             {QStringLiteral("identifier"), identifier},
                             {QStringLiteral("version"), version},
                             {QStringLiteral("key"), QString::fromLatin1(publicKey.toHex())},
                             {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<CodeSignature> CodeSignature::decode(const QByteArray& bytes) {
    if (bytes.size() > kMaximumFileSize) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const auto object = document.object();
    // toString() turns a missing or non-string value into an empty string, so the types are
    // checked first.
    for (const auto* key : {"format", "identifier", "version", "key", "signature"}) {
        if (!object.value(QLatin1String(key)).isString()) return std::nullopt;
    }
    if (object.value(QStringLiteral("format")).toString() != kFormat) return std::nullopt;
    CodeSignature result;
    result.identifier = object.value(QStringLiteral("identifier")).toString();
    result.version = object.value(QStringLiteral("version")).toString();
    result.publicKey = QByteArray::fromHex(object.value(QStringLiteral("key")).toString().toLatin1());
    const auto decoded = QByteArray::fromBase64Encoding(object.value(QStringLiteral("signature")).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The decoded lengths are checked here, so callers get a 32-byte key and a 64-byte signature,
    // or nothing.
    if (!decoded || result.publicKey.size() != 32 || decoded.decoded.size() != 64) return std::nullopt;
    result.signature = decoded.decoded;
    return result;
}

std::optional<CodeSignature> CodeSignature::load(const QString& path) {
    int status = 0;
    const auto bytes = AtomicFile::read(path, kMaximumFileSize, status);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

std::optional<QByteArray> CodeSignature::digestOf(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset and leaves the descriptor's position alone, so the hash
        // starts at byte 0 wherever the caller had read to. A 70000-byte file typically comes in
        // as 65536 and 4464 bytes, then 0 ends the loop; a shorter read does no harm, since offset
        // moves by n.
        const auto n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer, n));
        offset += n;
    }
    return hash.result();
}

bool CodeSignature::signFile(const QString& file, const QByteArray& privateKeyPem, const QString& identifier,
                             const QString& version, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    const auto publicKey = Ed25519::publicKeyOf(privateKeyPem);
    if (!publicKey) return fail(QStringLiteral("not an Ed25519 private key"));
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(QStringLiteral("cannot open ") + file);
    // The descriptor is closed before the digest is tested, so a failed read does not leak it.
    const auto digest = digestOf(fd);
    ::close(fd);
    if (!digest) return fail(QStringLiteral("cannot read ") + file);

    // The signature field stays empty at first; message() does not read it.
    CodeSignature result{identifier, version, *publicKey, {}};
    const auto signature = Ed25519::sign(privateKeyPem, result.message(*digest));
    if (!signature) return fail(QStringLiteral("signing failed"));
    result.signature = *signature;
    const QFileInfo info(pathFor(file));
    int status = 0;
    if (!AtomicFile::replace(info.absolutePath(), info.fileName(), result.encode(), status, 0644)) {
        return fail(QStringLiteral("cannot write ") + info.filePath());
    }
    return true;
}

}  // namespace tessiv::platform
