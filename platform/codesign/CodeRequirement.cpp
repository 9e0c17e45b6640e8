/*
 * Parses a requirement text into its parts and tests signatures against them. check() loads the
 * signature file, hashes the open executable and passes both to isSatisfiedBy(), which compares
 * the named fields before verifying the signature itself.
 */
#include "codesign/CodeRequirement.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace tessiv::platform {

std::optional<CodeRequirement> CodeRequirement::compile(const QString& text, const QByteArray& anchorKey) {
    // Anchored at both ends, so extra clauses or another order fail to match; quoted values must
    // be non-empty and hold no quote or backslash.
    static const QRegularExpression pattern(QStringLiteral(
        R"re(^\s*anchor tessiv\s+and\s+certificate leaf = H"([0-9a-fA-F]{40})"\s+and\s+identifier "([^"\\]+)")re"
        R"re(\s+and\s+info\[CFBundleVersion\] = "([^"\\]+)"\s*$)re"));
    if (anchorKey.size() != 32) return std::nullopt;
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    CodeRequirement requirement;
    requirement.m_anchorKey = anchorKey;
    // Lower case, because leafDigest() yields lower-case hex and accepts() compares exactly.
    requirement.m_leafDigest = match.captured(1).toLower();
    requirement.m_identifier = match.captured(2);
    requirement.m_version = match.captured(3);
    return requirement;
}

QString CodeRequirement::leafDigest(const QByteArray& publicKey) {
    return QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha1).toHex());
}

bool CodeRequirement::accepts(const CodeSignature& signature) const {
    return signature.publicKey == m_anchorKey && leafDigest(signature.publicKey) == m_leafDigest &&
           signature.identifier == m_identifier && signature.version == m_version;
}

bool CodeRequirement::isSatisfiedBy(const CodeSignature& signature, const QByteArray& sha256) const {
    return accepts(signature) && signature.verify(sha256);
}

bool CodeRequirement::check(int executableFd, const QString& signaturePath) const {
    const auto signature = CodeSignature::load(signaturePath);
    if (!signature) return false;
    // Hashes through the descriptor, so the digest belongs to the file the caller opened even if
    // its path now names another.
    const auto digest = CodeSignature::digestOf(executableFd);
    return digest && isSatisfiedBy(*signature, *digest);
}

}  // namespace tessiv::platform
