/*
 * Records a directory tree as a sorted list of entries, signs that list, and later checks the tree
 * against it. Signing scans the tree, encodes the list as JSON and stores it beside a signature
 * made over those exact bytes. Verifying checks the signature over the stored bytes first, decodes
 * them, scans the tree again and compares the two lists. Both scans go through Walker, which works
 * relative to open directory descriptors and gives up at the first problem. The comparison depends
 * on both lists being in the byte order of their UTF-8 paths, which scan establishes and decode
 * insists on.
 */
#include "codesign/TreeManifest.h"

#include "codesign/Ed25519.h"
#include "files/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::platform {

namespace {

const QByteArray kManifestFormat = "tessiv-tree-manifest-1";
const QByteArray kSignatureFormat = "tessiv-tree-signature-1";
constexpr qint64 kMaximumSignatureSize = 4096;

// Owns one file descriptor and closes it on destruction; -1 means it holds none. It cannot be
// copied, since two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Reduces permissions to what the manifest records. One execute bit of any class is enough for
// 0755, so 0700 becomes 0755 and 0600 becomes 0644; comparisons see only these reduced values.
int normalisedMode(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return 0777;
    if (S_ISDIR(status.st_mode)) return 0755;
    return (status.st_mode & 0111) ? 0755 : 0644;
}

const char* typeName(TreeEntry::Type type) {
    switch (type) {
    case TreeEntry::Type::file: return "file";
    case TreeEntry::Type::directory: return "directory";
    case TreeEntry::Type::symlink: return "symlink";
    }
    return "file";
}

// Decoding replaces invalid sequences, so bytes that were not UTF-8 do not survive the round trip:
// a lone FF comes back as EF BF BD and the name is refused.
std::optional<QString> utf8Name(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) return std::nullopt;
    return text;
}

// The size is the number of bytes actually hashed, not the one fstat reported, so size and digest
// describe the same data.
bool readAll(int fd, QCryptographicHash& hash, qint64& size) {
    char buffer[65536];
    size = 0;
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        hash.addData(QByteArrayView(buffer, n));
        size += n;
    }
}

// Walks depth first, appending to a list owned by the caller. walk lists one directory and visit
// handles one name in it, calling walk again for a subdirectory. The first failure sets error and
// returns false through all levels, leaving a partial list that scan discards.
struct Walker {
    // Device of the root directory; an entry on another one, such as a mount point, ends the walk.
    dev_t device = 0;
    std::vector<TreeEntry>& entries;
    QString error;

    bool walk(int directoryFd, const QString& prefix, int depth) {
        // The root is depth 1, so a directory 63 levels below it is at 64 and is the last one
        // accepted, even if the next is empty.
        if (depth > TreeManifest::kMaximumDepth) return fail(QStringLiteral("too deep: ") + prefix);
        // closedir closes the descriptor its stream was made from, while visit still needs
        // directoryFd after the listing. The duplicate is handed to the stream instead. It shares
        // its read position with directoryFd, so a descriptor can be listed this way just once
        // without rewinding.
        Descriptor copy(::dup(directoryFd));
        DIR* directory = copy.get() >= 0 ? ::fdopendir(copy.get()) : nullptr;
        if (!directory) return fail(QStringLiteral("cannot list ") + (prefix.isEmpty() ? QStringLiteral(".") : prefix));
        // From here the stream owns the descriptor; without the release it would be closed twice.
        copy.release();
        std::vector<QByteArray> names;
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be zero beforehand.
        errno = 0;
        while (const dirent* item = ::readdir(directory)) {
            const QByteArray name(item->d_name);
            if (name == "." || name == "..") continue;
            // Skipped only at the root, because signing writes there after the scan. A folder of
            // this name deeper in the tree is listed like any other.
            if (prefix.isEmpty() && name == TreeManifest::kDirectory.toUtf8()) continue;
            names.push_back(name);
        }
        // Taken before closedir, which may change errno.
        const bool listed = errno == 0;
        ::closedir(directory);
        if (!listed) return fail(QStringLiteral("cannot list ") + prefix);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (!visit(directoryFd, prefix, name, depth)) return false;
        }
        return true;
    }

    bool visit(int directoryFd, const QString& prefix, const QByteArray& name, int depth) {
        const auto text = utf8Name(name);
        if (!text) return fail(QStringLiteral("name is not UTF-8 in ") + prefix);
        const QString path = prefix.isEmpty() ? *text : prefix + u'/' + *text;
        // Checked before the entry is added: the 100,000th still fits and the next is refused,
        // matching the limit in decode.
        if (int(entries.size()) >= TreeManifest::kMaximumEntries) return fail(QStringLiteral("too many entries"));
        struct stat status {};
        if (::fstatat(directoryFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(QStringLiteral("cannot read ") + path);
        }
        if (status.st_dev != device) return fail(QStringLiteral("another file system: ") + path);
        TreeEntry entry{path, TreeEntry::Type::file, normalisedMode(status), 0, {}, {}};
        if (S_ISLNK(status.st_mode)) {
            entry.type = TreeEntry::Type::symlink;
            // One byte longer than the reported length, because readlinkat cuts a long target
            // without an error. For a target of 10 bytes the buffer has 11; a result of 11 means
            // the link has grown and may be cut off, so it is refused.
            QByteArray target(qsizetype(status.st_size) + 1, '\0');
            const auto n = ::readlinkat(directoryFd, name.constData(), target.data(), size_t(target.size()));
            if (n < 0 || n >= target.size()) return fail(QStringLiteral("cannot read link ") + path);
            target.truncate(n);
            // The target goes into JSON as a string, and the JSON writer throws on invalid UTF-8.
            if (!utf8Name(target)) return fail(QStringLiteral("link target is not UTF-8: ") + path);
            entry.target = target;
            entries.push_back(entry);
            return true;
        }
        if (S_ISDIR(status.st_mode)) {
            entry.type = TreeEntry::Type::directory;
            // Added before its contents, so empty directories are recorded as well.
            entries.push_back(entry);
            Descriptor child(::openat(directoryFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) return fail(QStringLiteral("cannot open ") + path);
            return walk(child.get(), path, depth + 1);
        }
        if (!S_ISREG(status.st_mode)) return fail(QStringLiteral("not a file, folder or link: ") + path);
        // The name could point to something else since fstatat. O_NOFOLLOW refuses a link,
        // O_NONBLOCK keeps the open from hanging on a FIFO, and the device and inode comparison
        // below makes sure that the file hashed is the one whose mode was recorded.
        Descriptor file(::openat(directoryFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
            opened.st_dev != status.st_dev || !S_ISREG(opened.st_mode)) {
            return fail(QStringLiteral("cannot open ") + path);
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!readAll(file.get(), hash, entry.size)) return fail(QStringLiteral("cannot read ") + path);
        entry.sha256 = hash.result();
        entries.push_back(entry);
        return true;
    }

    bool fail(const QString& reason) {
        error = reason;
        return false;
    }
};

// Prefixes the manifest with the signature format, so a signature over the bare manifest bytes
// does not verify here. sign and verify must both use this.
QByteArray signatureMessage(const QByteArray& manifest) { return kSignatureFormat + '\n' + manifest; }

// Returns the raw key and signature, or nothing for bad JSON, a missing field, another format or a
// wrong length. It only decodes; verify does the checking of the signature.
std::optional<std::pair<QByteArray, QByteArray>> decodeSignature(const QByteArray& bytes) {
    try {
        const auto object = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        const auto format = object.at("format").get<std::string>();
        const auto key = QByteArray::fromHex(QByteArray::fromStdString(object.at("key").get<std::string>()));
        const auto signature = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(object.at("signature").get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
        if (format != kSignatureFormat.toStdString() || key.size() != Ed25519::kPublicKeySize || !signature ||
            signature.decoded.size() != Ed25519::kSignatureSize) {
            return std::nullopt;
        }
        return std::make_pair(key, signature.decoded);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<TreeManifest> TreeManifest::scan(const QString& directory, const QString& identifier, QString* error) {
    TreeManifest manifest{identifier, {}};
    // O_NOFOLLOW concerns the last path component: a directory given as a symbolic link is
    // refused.
    Descriptor root(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (root.get() < 0 || ::fstat(root.get(), &status) != 0) {
        if (error) *error = QStringLiteral("cannot open the folder ") + directory;
        return std::nullopt;
    }
    Walker walker{status.st_dev, manifest.entries, {}};
    if (!walker.walk(root.get(), {}, 1)) {
        if (error) *error = walker.error;
        return std::nullopt;
    }
    // The walk sorts names within one directory, which is not the order of whole paths. With a
    // directory "a" holding "b" next to a file "a.c", the walk gives a, a/b, a.c; by bytes "."
    // comes before "/", so the list must be a, a.c, a/b.
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.path.toUtf8() < b.path.toUtf8(); });
    return manifest;
}

// JSON objects here keep their keys sorted, so equal lists encode to equal bytes. Verification
// nevertheless uses the stored bytes and never encodes again.
QByteArray TreeManifest::encode() const {
    auto list = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item{{"path", entry.path.toStdString()},
                            {"type", typeName(entry.type)},
                            {"mode", QByteArray::number(entry.mode, 8).prepend('0').toStdString()}};
        if (entry.type == TreeEntry::Type::file) {
            item["size"] = entry.size;
            item["sha256"] = entry.sha256.toHex().toStdString();
        }
        if (entry.type == TreeEntry::Type::symlink) item["target"] = entry.target.toStdString();
        list.push_back(std::move(item));
    }
    const nlohmann::json document{
        {"format", kManifestFormat.toStdString()}, {"identifier", identifier.toStdString()}, {"entries", list}};
    return QByteArray::fromStdString(document.dump(1)) + '\n';
}

// Turns the JSON back into a list and refuses it as a whole on the first entry that breaks a rule.
// Fields beyond the expected ones are ignored.
std::optional<TreeManifest> TreeManifest::decode(const QByteArray& bytes) {
    try {
        const auto document = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (document.at("format").get<std::string>() != kManifestFormat.toStdString()) return std::nullopt;
        TreeManifest manifest{QString::fromStdString(document.at("identifier").get<std::string>()), {}};
        const auto& list = document.at("entries");
        if (!list.is_array() || list.size() > size_t(kMaximumEntries)) return std::nullopt;
        for (const auto& item : list) {
            TreeEntry entry;
            entry.path = QString::fromStdString(item.at("path").get<std::string>());
            const auto type = item.at("type").get<std::string>();
            bool modeOk = false;
            entry.mode = QByteArray::fromStdString(item.at("mode").get<std::string>()).toInt(&modeOk, 8);
            if (!modeOk || entry.path.isEmpty()) return std::nullopt;
            if (type == "file") {
                entry.size = item.at("size").get<qint64>();
                entry.sha256 = QByteArray::fromHex(QByteArray::fromStdString(item.at("sha256").get<std::string>()));
                if (entry.size < 0 || entry.sha256.size() != 32) return std::nullopt;
            } else if (type == "directory") {
                entry.type = TreeEntry::Type::directory;
            } else if (type == "symlink") {
                entry.type = TreeEntry::Type::symlink;
                entry.target = QByteArray::fromStdString(item.at("target").get<std::string>());
            } else {
                return std::nullopt;
            }
            // Strictly ascending order also excludes duplicate paths. firstDifference walks both
            // lists in parallel and relies on it.
            if (!manifest.entries.empty() && manifest.entries.back().path.toUtf8() >= entry.path.toUtf8()) {
                return std::nullopt;
            }
            manifest.entries.push_back(std::move(entry));
        }
        return manifest;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Signs the tree as it is now, replacing an earlier signature. The key is checked and the tree
// scanned before anything is written, so those failures leave the directory untouched.
bool TreeManifest::sign(const QString& directory, const QString& identifier, const QByteArray& privateKeyPem,
                        QString* error) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    const auto publicKey = Ed25519::publicKeyOf(privateKeyPem);
    if (!publicKey) return fail(QStringLiteral("not an Ed25519 private key"));
    QString reason;
    const auto manifest = scan(directory, identifier, &reason);
    if (!manifest) return fail(reason);
    const auto bytes = manifest->encode();
    const auto signature = Ed25519::sign(privateKeyPem, signatureMessage(bytes));
    if (!signature) return fail(QStringLiteral("signing failed"));
    const nlohmann::json sealed{{"format", kSignatureFormat.toStdString()},
                                {"key", publicKey->toHex().toStdString()},
                                {"signature", signature->toBase64().toStdString()}};
    const QString folder = directory + u'/' + kDirectory;
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot make ") + folder);
    int status = 0;
    // The manifest goes first; if that fails, the signature file is not attempted.
    if (!AtomicFile::replace(folder, kManifestName, bytes, status, 0644) ||
        !AtomicFile::replace(folder, kSignatureName, QByteArray::fromStdString(sealed.dump(1)) + '\n', status, 0644)) {
        return fail(QStringLiteral("cannot write ") + folder);
    }
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    return true;
}

// The status follows the progress of the checks: unsigned_ until both files are read, badSignature
// until the manifest is decoded, then mismatch until the tree has been compared, and intact only
// at the end.
TreeVerification TreeManifest::verify(const QString& directory) {
    using Status = TreeVerification::Status;
    TreeVerification result;
    const QString folder = directory + u'/' + kDirectory;
    int status = 0;
    const auto sealed = AtomicFile::read(folder + u'/' + kSignatureName, kMaximumSignatureSize, status);
    const auto bytes = AtomicFile::read(folder + u'/' + kManifestName, kMaximumManifestSize, status);
    if (!sealed || !bytes) {
        result.problem = QStringLiteral("no signature");
        return result;
    }
    const auto signature = decodeSignature(*sealed);
    // Verified over the stored bytes before they are decoded, so the manifest parser sees only
    // what the named key signed.
    if (!signature || !Ed25519::verify(signature->first, signatureMessage(*bytes), signature->second)) {
        result.status = Status::badSignature;
        result.problem = QStringLiteral("bad signature");
        return result;
    }
    result.signerKey = signature->first;
    result.manifest = decode(*bytes);
    if (!result.manifest) {
        result.status = Status::badSignature;
        result.problem = QStringLiteral("unreadable manifest");
        return result;
    }
    // The signature holds from here on, so the early returns below all report a problem with the
    // tree.
    result.status = Status::mismatch;
    // scan leaves this folder out, so extra items in it would otherwise go unnoticed. Hidden and
    // System bring in dot files, broken links and special files too.
    const QStringList inside = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& name : inside) {
        if (name != kManifestName && name != kSignatureName) {
            result.problem = QStringLiteral("unexpected entry: ") + kDirectory + u'/' + name;
            return result;
        }
    }
    QString reason;
    const auto actual = scan(directory, result.manifest->identifier, &reason);
    if (!actual) {
        result.problem = reason;
        return result;
    }
    if (const auto difference = firstDifference(result.manifest->entries, actual->entries)) {
        result.problem = *difference;
        return result;
    }
    result.status = Status::intact;
    return result;
}

// Walks the two sorted lists in parallel and reports only the first difference. For a, b, d
// against a, c, d it stops at b, which sorts before c: "missing entry: b".
std::optional<QString> TreeManifest::firstDifference(const std::vector<TreeEntry>& expected,
                                                     const std::vector<TreeEntry>& actual) {
    auto e = expected.begin();
    auto a = actual.begin();
    while (e != expected.end() || a != actual.end()) {
        // When actual has run out, the loop condition guarantees that expected has not, so e can
        // be dereferenced.
        if (a == actual.end() || (e != expected.end() && e->path.toUtf8() < a->path.toUtf8())) {
            return QStringLiteral("missing entry: ") + e->path;
        }
        if (e == expected.end() || a->path.toUtf8() < e->path.toUtf8()) {
            return QStringLiteral("unexpected entry: ") + a->path;
        }
        // Same path on both sides; the comparison covers type, mode, size, digest and link target.
        if (!(*e == *a)) return QStringLiteral("changed entry: ") + e->path;
        ++e;
        ++a;
    }
    return std::nullopt;
}

}  // namespace tessiv::platform
