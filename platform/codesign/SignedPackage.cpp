/*
 * Writes and checks a single-file package: a magic, a header length, a JSON header, an Ed25519
 * signature, then the payload. The signature covers only the bytes before it; the payload is bound
 * to it through the size and SHA-256 in the header. Writing therefore digests the payload first,
 * builds and signs the frame, and copies the payload last. Opening goes the other way and stops at
 * the first check that fails: frame, signature, header fields, payload size, payload digest. Both
 * sides share keyId and digestFrom, so the two must stay in step.
 */
#include "codesign/SignedPackage.h"

#include "codesign/Ed25519.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::platform {

namespace {

// Loops because pread may return fewer bytes than asked for. Reaching the end of the file before
// size bytes is a failure, the same as a read error. The descriptor's own position is not moved.
bool readExactly(int fd, qint64 offset, char* into, qint64 size) {
    while (size > 0) {
        const auto n = ::pread(fd, into, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        offset += n;
        size -= n;
    }
    return true;
}

// SHA-256 of a descriptor's bytes from an offset to its end, with their count.
std::optional<std::pair<QByteArray, qint64>> digestFrom(int fd, qint64 offset) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[1 << 16];
    qint64 total = 0;
    for (;;) {
        const auto n = ::pread(fd, buffer, sizeof buffer, off_t(offset + total));
        // A signal interrupting the read is no error; the same position is read again because
        // total has not advanced.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return std::make_pair(hash.result(), total);
        hash.addData(QByteArrayView(buffer, n));
        total += n;
    }
}

}  // namespace

QString SignedPackage::keyId(const QByteArray& publicKey) {
    return QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).toHex());
}

bool SignedPackage::write(const QString& output, const QString& payload, const QString& identifier,
                          const QString& version, const QByteArray& privateKeyPem, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    const auto publicKey = Ed25519::publicKeyOf(privateKeyPem);
    if (!publicKey) return fail(QStringLiteral("not an Ed25519 private key"));
    QFile source(payload);
    if (!source.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read ") + payload);
    // The header precedes the payload in the file and carries its size and digest, so the payload
    // has to be read through once before anything can be written.
    const auto digest = digestFrom(source.handle(), 0);
    if (!digest) return fail(QStringLiteral("cannot read ") + payload);

    const nlohmann::json header{{"format", kFormat.toStdString()},
                                {"identifier", identifier.toStdString()},
                                {"version", version.toStdString()},
                                {"payload_size", digest->second},
                                {"payload_sha256", digest->first.toHex().toStdString()},
                                {"key_id", keyId(*publicKey).toStdString()}};
    const QByteArray text = QByteArray::fromStdString(header.dump());
    // The same bounds as in open, so a header that open would refuse for its length is never
    // written.
    if (text.isEmpty() || text.size() > qsizetype(kMaximumHeaderSize)) return fail(QStringLiteral("header too long"));
    QByteArray frame(kMagic, kMagicSize);
    char length[4];
    // Most significant byte first: a header of 300 bytes gives 00 00 01 2C.
    qToBigEndian(quint32(text.size()), length);
    frame.append(length, 4).append(text);
    // At this point the frame holds magic, length and header, which is exactly the range open
    // passes to verify. Append nothing more before signing.
    const auto signature = Ed25519::sign(privateKeyPem, frame);
    if (!signature) return fail(QStringLiteral("signing failed"));
    frame.append(*signature);

    // QSaveFile writes to a temporary file and puts it in place on commit, so each early return
    // below leaves an existing output as it was.
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly) || out.write(frame) != frame.size()) {
        return fail(QStringLiteral("cannot write ") + output);
    }
    // This is a second pass over the payload, so the file must not change after the digest was
    // taken; otherwise open reports a mismatch.
    source.seek(0);
    while (!source.atEnd()) {
        const auto chunk = source.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) return fail(QStringLiteral("cannot copy ") + payload);
    }
    if (!out.commit()) return fail(QStringLiteral("cannot write ") + output);
    return true;
}

// The caller keeps ownership of fd, which is neither closed nor moved. Fields are filled in as the
// checks proceed, so on failure signerKey or header may already be set; look at failure before
// using them.
SignedPackage::Opened SignedPackage::open(int fd, const std::vector<QByteArray>& trustedKeys) {
    Opened result;
    auto fail = [&](Failure failure, const QString& problem) {
        result.failure = failure;
        result.problem = problem;
        return result;
    };
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail(Failure::unreadable, QStringLiteral("not a readable file"));
    }
    const qint64 fileSize = status.st_size;
    char prefix[kMagicSize + 4];
    if (fileSize < qint64(sizeof prefix) || !readExactly(fd, 0, prefix, sizeof prefix) ||
        QByteArrayView(prefix, kMagicSize) != QByteArrayView(kMagic, kMagicSize)) {
        return fail(Failure::malformed, QStringLiteral("not a package"));
    }
    const quint32 headerSize = qFromBigEndian<quint32>(prefix + kMagicSize);
    if (headerSize == 0 || headerSize > kMaximumHeaderSize) return fail(Failure::malformed, QStringLiteral("bad header length"));
    const qint64 framed = qint64(sizeof prefix) + headerSize;
    // A header of 200 bytes makes framed 212, so the file needs at least 276 bytes. The
    // subtraction is signed and may go negative, which also counts as truncated.
    if (Ed25519::kSignatureSize > fileSize - framed) return fail(Failure::malformed, QStringLiteral("truncated"));
    QByteArray frame(framed, '\0');
    QByteArray signature(Ed25519::kSignatureSize, '\0');
    // Reads from offset 0 again so that the frame contains the magic and length too, as they were
    // signed.
    if (!readExactly(fd, 0, frame.data(), framed) || !readExactly(fd, framed, signature.data(), signature.size())) {
        return fail(Failure::unreadable, QStringLiteral("cannot read the header"));
    }
    // The first key that verifies is taken as the signer. With an empty list signerKey stays empty
    // and the package is untrusted.
    for (const auto& key : trustedKeys) {
        if (Ed25519::verify(key, frame, signature)) {
            result.signerKey = key;
            break;
        }
    }
    if (result.signerKey.isEmpty()) return fail(Failure::untrusted, QStringLiteral("signature by no trusted key"));

    // Only signed bytes reach the JSON reader.
    try {
        const auto header = nlohmann::json::parse(frame.constData() + sizeof prefix, frame.constData() + framed);
        // The count of six together with the six at() lookups means that each expected field is
        // present and no other is. A missing field or a wrong type throws and ends in the catch
        // below.
        if (!header.is_object() || header.size() != 6 || header.at("format").get<std::string>() != kFormat.toStdString()) {
            return fail(Failure::malformed, QStringLiteral("unknown header"));
        }
        result.header.identifier = QString::fromStdString(header.at("identifier").get<std::string>());
        result.header.version = QString::fromStdString(header.at("version").get<std::string>());
        result.header.payloadSize = header.at("payload_size").get<qint64>();
        result.header.payloadSha256 =
            QByteArray::fromHex(QByteArray::fromStdString(header.at("payload_sha256").get<std::string>()));
        result.header.keyId = QString::fromStdString(header.at("key_id").get<std::string>());
    } catch (const nlohmann::json::exception&) {
        return fail(Failure::malformed, QStringLiteral("unreadable header"));
    }
    // The key id is only a claim in the header; it has to name the key that really verified the
    // signature.
    if (result.header.keyId != keyId(result.signerKey)) return fail(Failure::untrusted, QStringLiteral("key id mismatch"));
    result.payloadOffset = framed + Ed25519::kSignatureSize;
    // The payload must fill the rest of the file exactly. With framed at 212 the payload starts at
    // 276, so a file of 1,276 bytes must declare 1,000; extra trailing bytes are refused too.
    if (result.header.payloadSha256.size() != 32 || result.header.payloadSize < 0 ||
        result.header.payloadSize != fileSize - result.payloadOffset) {
        return fail(Failure::malformed, QStringLiteral("payload size mismatch"));
    }
    const auto digest = digestFrom(fd, result.payloadOffset);
    if (!digest) return fail(Failure::unreadable, QStringLiteral("cannot read the payload"));
    // The count is compared again because digestFrom reads to the current end of the file, which
    // may have moved since fstat.
    if (digest->second != result.header.payloadSize || digest->first != result.header.payloadSha256) {
        return fail(Failure::digestMismatch, QStringLiteral("payload digest mismatch"));
    }
    result.failure = Failure::none;
    return result;
}

}  // namespace tessiv::platform
