#pragma once

#include "codesign/CodeSignature.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessiv::platform {

// What a signed program must be, in four clauses joined by "and":
//   anchor tessiv                        signed by the checker's built-in key
//   certificate leaf = H"<40 hex>"       the signing key's SHA-1 digest
//   identifier "<identifier>"
//   info[CFBundleVersion] = "<version>"
class CodeRequirement {
public:
    // Nothing when the text is not of that form or the anchor is not a key.
    static std::optional<CodeRequirement> compile(const QString& text, const QByteArray& anchorKey);

    // The leaf digest of a public key: SHA-1 of its 32 bytes, 40 hex digits.
    static QString leafDigest(const QByteArray& publicKey);

    // Whether the signature names what is required, signed by the anchor:
    // everything but the file's digest, so a mismatch needs no hashing.
    bool accepts(const CodeSignature& signature) const;
    bool isSatisfiedBy(const CodeSignature& signature, const QByteArray& sha256) const;
    // Checks an open executable against the signature file at a path.
    bool check(int executableFd, const QString& signaturePath) const;

    const QString& identifier() const { return m_identifier; }
    const QString& version() const { return m_version; }

private:
    QByteArray m_anchorKey;
    QString m_leafDigest;
    QString m_identifier;
    QString m_version;
};

}  // namespace tessiv::platform
