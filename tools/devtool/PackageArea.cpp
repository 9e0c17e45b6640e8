// tessiv-devtool package keygen|sign|verify|build: sign an installed
// application directory, check it, and wrap it in a signed update package.

#include "DevtoolArea.h"

#include "codesign/Ed25519.h"
#include "codesign/SignedPackage.h"
#include "codesign/TreeManifest.h"
#include "files/AtomicFile.h"
#include "plist/PropertyList.h"

#include "TessivDeployment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tessiv::platform::Ed25519;
using tessiv::platform::SignedPackage;
using tessiv::platform::TreeEntry;
using tessiv::platform::TreeManifest;
using tessiv::platform::TreeVerification;

// Shared by the usage error and the area registration. It holds a non-ASCII ellipsis, hence
// fromUtf8 where it becomes a QString.
constexpr auto kUsage =
    "keygen -o KEY.pem | sign DIR [--key KEY.pem] [--identifier ID] | "
    "verify DIR|FILE.tsvpkg [--trust HEX …] | build DIR -o FILE.tsvpkg [--key KEY.pem]";

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}
QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// Returns 1 so that callers can report and leave in one statement; a wrong command line returns 2
// from packageMain instead.
int failWith(const QString& message) {
    err() << "tessiv-devtool package: " << message << Qt::endl;
    return 1;
}

// Empty only when the file cannot be opened. The content is not checked here; that is left to the
// signing code that receives it.
std::optional<QByteArray> readKey(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// The application directory's Info.plist, as a dictionary.
std::optional<QVariantMap> infoOf(const QString& directory) {
    int status = 0;
    const auto bytes = tessiv::platform::AtomicFile::read(directory + QStringLiteral("/Info.plist"), 262'144, status);
    if (!bytes) return std::nullopt;
    const auto value = tessiv::platform::PropertyList::parse(*bytes);
    // A property list may have another type at its root, such as an array; only a dictionary is of
    // use to the callers.
    if (!value || value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

// An absent or empty TessivReleaseVersion falls back to CFBundleShortVersionString; with neither
// present the result is an empty string.
QString releaseVersion(const QVariantMap& info) {
    const auto release = info.value(QStringLiteral("TessivReleaseVersion")).toString();
    return release.isEmpty() ? info.value(QStringLiteral("CFBundleShortVersionString")).toString() : release;
}

// Keys given with --trust replace the built-in anchor, they are not added to it. fromHex skips
// characters that are no hex digits, so "ab:cd" and "abcd" give the same two bytes.
std::vector<QByteArray> trustedKeys(const QStringList& hex) {
    std::vector<QByteArray> keys;
    for (const auto& text : hex.isEmpty() ? QStringList{QString::fromLatin1(tessiv::deployment::kCodeSigningAnchorHex)} : hex) {
        keys.push_back(QByteArray::fromHex(text.toLatin1()));
    }
    return keys;
}

// Writes the private key to the file and prints only the public key, in the hex form that verify
// takes for --trust.
int keygen(const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("o"))) return failWith(QStringLiteral("keygen needs -o KEY.pem"));
    const auto pem = Ed25519::generatePrivateKeyPem();
    const auto publicKey = pem ? Ed25519::publicKeyOf(*pem) : std::nullopt;
    const QFileInfo target(parser.value(QStringLiteral("o")));
    int status = 0;
    // The order matters: publicKey is set only if pem is, so testing it first makes the
    // dereference of pem valid. Mode 0600 leaves the private key readable to its owner alone.
    if (!publicKey ||
        !tessiv::platform::AtomicFile::replace(target.absolutePath(), target.fileName(), *pem, status, 0600)) {
        return failWith(QStringLiteral("cannot write ") + target.filePath());
    }
    out() << publicKey->toHex() << Qt::endl;
    return 0;
}

int sign(const QString& directory, const QCommandLineParser& parser) {
    const auto key = readKey(parser.value(QStringLiteral("key")));
    if (!key) return failWith(QStringLiteral("cannot read the key"));
    QString identifier = parser.value(QStringLiteral("identifier"));
    // Info.plist is consulted only without --identifier, so a directory lacking one can still be
    // signed when the identifier is given.
    if (identifier.isEmpty()) {
        const auto info = infoOf(directory);
        if (!info) return failWith(QStringLiteral("no readable Info.plist in ") + directory);
        identifier = info->value(QStringLiteral("CFBundleIdentifier")).toString();
    }
    QString error;
    if (!TreeManifest::sign(directory, identifier, *key, &error)) return failWith(error);
    out() << "ok" << Qt::endl;
    return 0;
}

// A tree must be intact and signed by a trusted key.
std::optional<QString> treeProblem(const QString& directory, const std::vector<QByteArray>& trusted) {
    const auto result = TreeManifest::verify(directory);
    if (result.status != TreeVerification::Status::intact) return result.problem;
    // An intact tree merely agrees with its own manifest, whoever signed that. The signer has to
    // be compared with the accepted keys separately.
    if (std::find(trusted.begin(), trusted.end(), result.signerKey) == trusted.end()) {
        return QStringLiteral("signed by an untrusted key");
    }
    return std::nullopt;
}

// The kind of path decides the check: a directory is verified as a signed tree, anything else is
// opened as a package file. Both use the same list of trusted keys.
int verify(const QString& path, const QCommandLineParser& parser) {
    const auto trusted = trustedKeys(parser.values(QStringLiteral("trust")));
    if (QFileInfo(path).isDir()) {
        if (const auto problem = treeProblem(path, trusted)) return failWith(*problem);
    } else {
        // O_NONBLOCK keeps the open from hanging if the path names a FIFO without a writer.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return failWith(QStringLiteral("cannot open ") + path);
        // The descriptor is closed right after this call, before the result is examined, so
        // neither outcome leaks it.
        const auto opened = SignedPackage::open(fd, trusted);
        ::close(fd);
        if (opened.failure != SignedPackage::Failure::none) return failWith(opened.problem);
    }
    out() << "ok" << Qt::endl;
    return 0;
}

// archive_write_free also closes an archive that is still open, so the early returns in build need
// no cleanup of their own.
struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Writes one header and, for a regular file, its content. entry.path is relative to root: with top
// "App", the entry "bin/tool" is read from root/bin/tool and stored as "App/bin/tool".
bool addEntry(archive* tar, const QString& root, const QString& top, const TreeEntry& entry, QString& error) {
    std::unique_ptr<archive_entry, EntryFree> header(archive_entry_new());
    archive_entry_set_pathname_utf8(header.get(), (top + u'/' + entry.path).toUtf8().constData());
    // Only the permission bits are kept: 04755 & 0777 gives 0755, which drops set-user-ID.
    archive_entry_set_perm(header.get(), mode_t(entry.mode & 0777));
    // Fixed owner, group and time keep the headers independent of the account that packs and of
    // when the files were written.
    archive_entry_set_uid(header.get(), 0);
    archive_entry_set_gid(header.get(), 0);
    archive_entry_set_mtime(header.get(), 0, 0);
    switch (entry.type) {
    case TreeEntry::Type::directory: archive_entry_set_filetype(header.get(), AE_IFDIR); break;
    // The link is stored with its target text and is not followed, so the target's content is not
    // copied in its place.
    case TreeEntry::Type::symlink:
        archive_entry_set_filetype(header.get(), AE_IFLNK);
        archive_entry_set_symlink_utf8(header.get(), entry.target.constData());
        break;
    case TreeEntry::Type::file:
        archive_entry_set_filetype(header.get(), AE_IFREG);
        // In a tar the length precedes the data, so the scanned size must be declared before a
        // single byte is read. The check at the end of this function holds the file to it.
        archive_entry_set_size(header.get(), entry.size);
        break;
    }
    // Anything but ARCHIVE_OK stops the build, libarchive's warnings included.
    if (archive_write_header(tar, header.get()) != ARCHIVE_OK) {
        error = QString::fromUtf8(archive_error_string(tar));
        return false;
    }
    // Directories and symlinks are complete with their header.
    if (entry.type != TreeEntry::Type::file) return true;
    QFile file(root + u'/' + entry.path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read ") + entry.path;
        return false;
    }
    qint64 written = 0;
    while (!file.atEnd()) {
        const auto chunk = file.read(1 << 20);
        // Reads up to 1 MiB at a time. An empty chunk before the end of the file means a read
        // error; without this test the loop would never end.
        if (chunk.isEmpty() || archive_write_data(tar, chunk.constData(), size_t(chunk.size())) != chunk.size()) {
            error = QStringLiteral("cannot pack ") + entry.path;
            return false;
        }
        written += chunk.size();
    }
    // Catches a file that shrank after the scan: declared with 10 bytes but now holding 7, it
    // leaves written at 7 and fails the build.
    if (written != entry.size) {
        error = QStringLiteral("changed while packing: ") + entry.path;
        return false;
    }
    return true;
}

// Goes from key to tree check, scan, temporary tar and signed package. Each step returns at the
// first failure, and the output file is written last, so a failed check or tar step leaves it
// untouched.
int build(const QString& directory, const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("o"))) return failWith(QStringLiteral("build needs -o FILE.tsvpkg"));
    const auto key = readKey(parser.value(QStringLiteral("key")));
    // The public half of the packaging key becomes the only trusted key below, so an intact tree
    // signed with a different key is refused.
    const auto signer = key ? Ed25519::publicKeyOf(*key) : std::nullopt;
    if (!signer) return failWith(QStringLiteral("cannot read the key"));
    // Only a tree that its own manifest still describes is packed.
    if (const auto problem = treeProblem(directory, {*signer})) return failWith(*problem);
    const auto info = infoOf(directory);
    if (!info) return failWith(QStringLiteral("no readable Info.plist in ") + directory);

    QString error;
    auto tree = TreeManifest::scan(directory, {}, &error);
    if (!tree) return failWith(error);
    // The signature folder travels with the tree it signs.
    for (const auto& name : {TreeManifest::kManifestName, TreeManifest::kSignatureName}) {
        // Size comes from the file on disk, as addEntry compares it with the bytes it reads; the
        // mode is set to 0644 whatever the file has.
        const QFileInfo file(directory + u'/' + TreeManifest::kDirectory + u'/' + name);
        tree->entries.push_back({TreeManifest::kDirectory + u'/' + name, TreeEntry::Type::file, 0644, file.size(), {}, {}});
    }
    // Goes to the front while the two files above went to the back, so the folder comes before its
    // contents when the archive is unpacked in order.
    tree->entries.insert(tree->entries.begin(), {TreeManifest::kDirectory, TreeEntry::Type::directory, 0755, 0, {}, {}});

    // Removes itself with the tar inside on every return, so the payload must be consumed before
    // this function ends.
    QTemporaryDir work;
    const QString payload = work.path() + QStringLiteral("/payload.tar");
    // Going through the absolute path makes "App/" yield "App" and "." yield the current
    // directory's name; the file name of "App/" itself would be empty.
    const QString top = QFileInfo(QDir(directory).absolutePath()).fileName();
    {
        // The block ends the archive's life before the payload is read below.
        std::unique_ptr<archive, ArchiveFree> tar(archive_write_new());
        if (!work.isValid() || archive_write_set_format_pax_restricted(tar.get()) != ARCHIVE_OK ||
            archive_write_open_filename(tar.get(), QFile::encodeName(payload).constData()) != ARCHIVE_OK) {
            return failWith(QStringLiteral("cannot start the archive"));
        }
        // The top directory gets its own header first, ahead of the entries stored beneath it.
        std::unique_ptr<archive_entry, EntryFree> rootHeader(archive_entry_new());
        archive_entry_set_pathname_utf8(rootHeader.get(), top.toUtf8().constData());
        archive_entry_set_filetype(rootHeader.get(), AE_IFDIR);
        archive_entry_set_perm(rootHeader.get(), 0755);
        if (archive_write_header(tar.get(), rootHeader.get()) != ARCHIVE_OK) return failWith(QStringLiteral("cannot pack"));
        for (const auto& entry : tree->entries) {
            if (!addEntry(tar.get(), directory, top, entry, error)) return failWith(error);
        }
        // Closing writes the end of the archive and can fail. It is done explicitly because the
        // deleter discards that result.
        if (archive_write_close(tar.get()) != ARCHIVE_OK) return failWith(QStringLiteral("cannot finish the archive"));
    }
    // Identifier and version both come from the Info.plist of the packed tree; --identifier has no
    // effect on build.
    const auto identifier = info->value(QStringLiteral("CFBundleIdentifier")).toString();
    if (!SignedPackage::write(parser.value(QStringLiteral("o")), payload, identifier, releaseVersion(*info), *key,
                              &error)) {
        return failWith(error);
    }
    out() << "ok" << Qt::endl;
    return 0;
}

int packageMain(const QStringList& arguments) {
    // QCoreApplication keeps a reference to argc and uses argv, so these locals are declared
    // before it and outlive it.
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("verb"), {});
    parser.addOptions({{QStringLiteral("o"), {}, QStringLiteral("file")},
                       {QStringLiteral("key"), {}, QStringLiteral("pem"), QStringLiteral(TESSIV_BUILD_SIGNING_KEY)},
                       {QStringLiteral("identifier"), {}, QStringLiteral("id")},
                       {QStringLiteral("trust"), {}, QStringLiteral("hex")}});
    // parse reports errors to the caller, whereas process would exit the program. The first
    // element is taken as the program name, so one is put before the arguments.
    if (!parser.parse(QStringList{QStringLiteral("tessiv-devtool")} + arguments)) return failWith(parser.errorText());
    const auto positional = parser.positionalArguments();
    // value(0) gives an empty string when there is no verb, which then falls through to the usage
    // text.
    const QString verb = positional.value(0);
    if (verb == u"keygen" && positional.size() == 1) return keygen(parser);
    // These verbs need exactly one path: "sign A B" has three positionals and ends in the usage
    // text with exit code 2.
    if (positional.size() == 2) {
        if (verb == u"sign") return sign(positional[1], parser);
        if (verb == u"verify") return verify(positional[1], parser);
        if (verb == u"build") return build(positional[1], parser);
    }
    err() << "usage: tessiv-devtool package " << kUsage << Qt::endl;
    return 2;
}

const tessiv::devtool::AreaRegistration registration{QStringLiteral("package"), QString::fromUtf8(kUsage), packageMain};

}  // namespace
