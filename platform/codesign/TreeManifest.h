#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tessiv::platform {

// One thing in a signed directory tree. Modes are kept in the two forms an
// installation and an unpacked update agree on: 0755 for directories and
// executable files, 0644 for other files, 0777 for symbolic links.
struct TreeEntry {
    enum class Type { file, directory, symlink };

    QString path;  // relative, "/"-separated
    Type type = Type::file;
    int mode = 0644;
    qint64 size = 0;    // files only
    QByteArray sha256;  // files only, 32 bytes
    QByteArray target;  // symbolic links only

    bool operator==(const TreeEntry&) const = default;
};

// The signed list of everything in an application directory, kept inside it
// as CodeSignature/manifest.json (the identifier and every entry, sorted by
// path) and CodeSignature/manifest.sig (Ed25519 over the manifest's bytes,
// naming the signing key). A tree is intact when walking it without
// following links gives exactly the listed entries.
struct TreeVerification;

class TreeManifest {
public:
    static inline const QString kDirectory = QStringLiteral("CodeSignature");
    static inline const QString kManifestName = QStringLiteral("manifest.json");
    static inline const QString kSignatureName = QStringLiteral("manifest.sig");
    static constexpr int kMaximumEntries = 100'000;
    static constexpr int kMaximumDepth = 64;
    static constexpr qint64 kMaximumManifestSize = 32 * 1024 * 1024;

    QString identifier;
    std::vector<TreeEntry> entries;  // sorted by path, each path once

    // Walks a directory without following links or leaving its file system;
    // the CodeSignature folder at its root is left out. Files other than
    // regular files, directories and links, names that are not UTF-8, and
    // trees over the entry or depth limits are refused with a reason.
    static std::optional<TreeManifest> scan(const QString& directory, const QString& identifier, QString* error);

    QByteArray encode() const;
    static std::optional<TreeManifest> decode(const QByteArray& bytes);

    // Scans a directory and writes its CodeSignature folder.
    static bool sign(const QString& directory, const QString& identifier, const QByteArray& privateKeyPem,
                     QString* error);

    // Checks the signature (by whichever key it names; whether that key is
    // trusted is the caller's question) and then the tree against the list.
    static TreeVerification verify(const QString& directory);

    // The first difference between what was signed and what is there.
    static std::optional<QString> firstDifference(const std::vector<TreeEntry>& expected,
                                                  const std::vector<TreeEntry>& actual);
};

// What checking a signed tree found.
struct TreeVerification {
    enum class Status { intact, unsigned_, badSignature, mismatch };
    Status status = Status::unsigned_;
    QByteArray signerKey;  // the key that signed, once the signature holds
    std::optional<TreeManifest> manifest;
    QString problem;  // a mismatch names its entry: "changed entry: bin/Tessiv"
};

}  // namespace tessiv::platform
