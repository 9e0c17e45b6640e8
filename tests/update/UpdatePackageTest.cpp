/*
 * Builds archives entry by entry, wraps them in signed packages and checks what
 * UpdatePackage::extract unpacks or refuses. Fixture owns a temporary work folder, a signing key
 * and a canary file; package writes the tar and signs it, and extract reports the error kind, or
 * nullopt on success. Because the hostile archives carry a valid signature from the key passed as
 * trusted, their refusal has to come from their contents. After extraction, expectNothingOutside
 * looks for anything written beside the volume.
 */
#include "update/MacOSUpdateError.h"
#include "update/UpdatePackage.h"

#include "codesign/Ed25519.h"
#include "codesign/SignedPackage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using tessiv::MacOSUpdateError;
using tessiv::UpdatePackage;
using tessiv::platform::Ed25519;
using Kind = MacOSUpdateError::Kind;

namespace {

// Describes one archive member just as it will be written, including names and modes that no
// ordinary archiver would produce. The helpers below fill the fields by position, so the order
// matters.
struct Entry {
    QByteArray path;
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    QByteArray data = {};
    QByteArray link = {};      // a symbolic link's target
    QByteArray hardlink = {};  // makes the entry a hard link to this path
};

Entry folder(const QByteArray& path) { return {path, AE_IFDIR, 0755}; }
Entry file(const QByteArray& path, const QByteArray& data = "x", unsigned mode = 0644) {
    return {path, AE_IFREG, mode, data};
}
Entry symlinkEntry(const QByteArray& path, const QByteArray& target) { return {path, AE_IFLNK, 0777, {}, target}; }

// Writes the entries in the given order, without adding parent folders or tidying paths, so a case
// can leave out a parent, repeat a name or put a link before its target. Returns false at the
// first step that does not give ARCHIVE_OK, which includes mere warnings.
bool writeTar(const QString& path, const std::vector<Entry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> tar(archive_write_new(), archive_write_free);
    if (archive_write_set_format_pax_restricted(tar.get()) != ARCHIVE_OK ||
        archive_write_open_filename(tar.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        return false;
    }
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> header(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(header.get(), e.path.constData());
        archive_entry_set_filetype(header.get(), e.type);
        archive_entry_set_perm(header.get(), e.mode);
        // Decided by the type and not by a non-empty target, so that a symbolic link with an empty
        // target can be written as well.
        if (e.type == AE_IFLNK) archive_entry_set_symlink(header.get(), e.link.constData());
        if (!e.hardlink.isEmpty()) archive_entry_set_hardlink(header.get(), e.hardlink.constData());
        // The size belongs to the header and must be set before the header is written. A hard link
        // brings no data of its own and gets no size.
        if (e.type == AE_IFREG && e.hardlink.isEmpty()) archive_entry_set_size(header.get(), e.data.size());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(header.get(), makedev(1, 3));
        if (archive_write_header(tar.get(), header.get()) != ARCHIVE_OK) return false;
        if (!e.data.isEmpty() && archive_write_data(tar.get(), e.data.constData(), size_t(e.data.size())) != e.data.size()) {
            return false;
        }
    }
    // The explicit close reports errors from writing the end of the archive; the deleter would
    // also close it but drop the result. It also makes sure the file is complete before it is
    // packed.
    return archive_write_close(tar.get()) == ARCHIVE_OK;
}

struct Fixture {
    QTemporaryDir dir;
    QByteArray key = Ed25519::generatePrivateKeyPem().value();
    // Declared after dir because members are initialised in order of declaration and this path
    // needs the folder.
    QString canary = dir.path() + "/canary";

    Fixture() {
        QFile out(canary);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("canary");
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a
    // failure the path is still returned. The intermediate tar stays beside the package, which is
    // why expectNothingOutside allows both endings.
    QString package(const std::vector<Entry>& entries, const QString& name = "update.tsvpkg") const {
        const QString tar = dir.path() + "/" + name + ".tar";
        EXPECT_TRUE(writeTar(tar, entries));
        QString error;
        const QString path = dir.path() + "/" + name;
        EXPECT_TRUE(tessiv::platform::SignedPackage::write(path, tar, "local.tessiv.macos", "1.1.0", key, &error))
            << error.toStdString();
        return path;
    }

    // Trusts only this fixture's own key, so a package made by the same fixture passes the signer
    // check. The test for a foreign signer calls UpdatePackage::extract directly instead.
    std::optional<Kind> extract(const QString& package, const QString& volume,
                                const UpdatePackage::Limits& limits = {}) const {
        try {
            UpdatePackage::extract(package, volume, {Ed25519::publicKeyOf(key).value()}, limits);
            return std::nullopt;
        } catch (const MacOSUpdateError& error) {
            return error.kind();
        }
    }

    // Everything below the work folder, except the volume, is as it was.
    void expectNothingOutside(const QString& volume) const {
        QFile in(canary);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), "canary");
        // Lists the direct children only, since it does not descend into folders. Hidden and
        // System bring in dot files, dangling links and special files, which would otherwise go
        // unnoticed.
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString path = it.next();
            // The volume is allowed but not required, so this check holds both after a success and
            // after a refusal, whether or not a partly filled volume remains.
            EXPECT_TRUE(path == canary || path == volume || path.endsWith(".tsvpkg") || path.endsWith(".tar"))
                << path.toStdString();
        }
    }
};

// Uses lstat so that a link is reported as itself and not as its target. The result includes the
// file type bits, so callers mask with 07777 to compare permissions. If the call fails, the zeroed
// structure gives 0.
mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode;
}

}  // namespace

// Modes are normalised rather than copied from the archive: the program stored as 0700 becomes
// 0755, and the plist stored as 0666 loses its group and world write bits and becomes 0644. The
// volume folder itself is open to its owner only.
TEST(UpdatePackageTest, UnpacksTheApplicationDirectoryWithSafeModes) {
    Fixture fixture;
    const auto package = fixture.package(std::vector<Entry>{folder("tessiv"), folder("tessiv/bin"),
                                                            file("tessiv/bin/Tessiv", "ELF", 0700),
                                                            file("tessiv/Info.plist", "<plist/>", 0666),
                                                            symlinkEntry("tessiv/current", "bin/Tessiv")});
    const QString volume = fixture.dir.path() + "/volume";
    ASSERT_EQ(fixture.extract(package, volume), std::nullopt);
    EXPECT_EQ(modeOf(volume) & 07777, 0700u);
    EXPECT_EQ(modeOf(volume + "/tessiv") & 07777, 0755u);
    EXPECT_EQ(modeOf(volume + "/tessiv/bin/Tessiv") & 07777, 0755u);
    EXPECT_EQ(modeOf(volume + "/tessiv/Info.plist") & 07777, 0644u);
    EXPECT_TRUE(S_ISLNK(modeOf(volume + "/tessiv/current")));
    QFile program(volume + "/tessiv/bin/Tessiv");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "ELF");
    fixture.expectNothingOutside(volume);
}

TEST(UpdatePackageTest, RefusesHostileArchives) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        UpdatePackage::Limits limits = {};
    };
    // One folder plus twelve children makes 13 entries, over the limit of 10 used below.
    std::vector<Entry> manyFolders{folder("a")};
    for (int i = 0; i < 12; ++i) manyFolders.push_back(folder("a/" + QByteArray::number(i)));
    std::vector<Entry> deep;
    QByteArray path = "d";
    // The path grows after each push, giving d, d/d and so on down to six levels. The parents are
    // all present, so the limit of 5 is what the last folder breaks.
    for (int i = 0; i < 6; ++i, path += "/d") deep.push_back(folder(path));
    // Some entries would do no harm outside the volume and are still refused: a/b written through
    // the link a would land in the volume itself. A setuid bit causes a refusal rather than being
    // stripped like the other mode bits. The byte limit applies to the sum, as two files of 600
    // bytes each fit under 1000 but together make 1200.
    const std::vector<Case> cases{
        {"parent escape", {folder("a"), file("a/../../escaped")}},
        {"dot-dot name", {file("../escaped")}},
        {"absolute name", {file("/tmp/tessiv-escaped")}},
        {"dot component", {folder("a"), file("a/./b")}},
        {"link out of the tree", {folder("a"), symlinkEntry("a/up", "../../..")}},
        {"absolute link", {folder("a"), symlinkEntry("a/etc", "/etc")}},
        {"write through a link", {symlinkEntry("a", "."), file("a/b")}},
        {"hard link", {file("a"), Entry{"b", AE_IFREG, 0644, {}, {}, "a"}}},
        {"device", {Entry{"null", AE_IFCHR, 0644}}},
        {"fifo", {Entry{"pipe", AE_IFIFO, 0644}}},
        {"setuid", {file("tool", "x", 04755)}},
        {"duplicate file", {file("a"), file("a")}},
        {"duplicate folder", {folder("a"), folder("a")}},
        {"missing parent", {file("nowhere/a")}},
        {"too many entries", manyFolders, UpdatePackage::Limits{10, qint64(1) << 30, 64}},
        {"too deep", deep, UpdatePackage::Limits{100, qint64(1) << 30, 5}},
        {"too many bytes", {file("a", QByteArray(600, 'a')), file("b", QByteArray(600, 'b'))},
         UpdatePackage::Limits{100, 1000, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps one row's files from hiding or causing a failure in the
        // next.
        Fixture fixture;
        const QString volume = fixture.dir.path() + "/volume";
        EXPECT_EQ(fixture.extract(fixture.package(c.entries), volume, c.limits), Kind::invalidImage);
        fixture.expectNothingOutside(volume);
    }
    // This path lies outside the work folder, where expectNothingOutside does not look. A file of
    // that name already present before the run would also fail the check.
    EXPECT_FALSE(QFileInfo::exists("/tmp/tessiv-escaped"));
}

TEST(UpdatePackageTest, RefusesDamagedOrForeignPackagesBeforeReadingTheArchive) {
    Fixture fixture;
    const auto good = fixture.package(std::vector<Entry>{folder("tessiv"), file("tessiv/Info.plist")});
    const QString volume = fixture.dir.path() + "/volume";

    // Signed by a key nobody trusts.
    try {
        // The package is undamaged and only the trusted key differs, so the expected kind is
        // invalidSignature, unlike the invalidImage expected for damage below.
        UpdatePackage::extract(good, volume, {Ed25519::publicKeyOf(Ed25519::generatePrivateKeyPem().value()).value()});
        FAIL() << "a foreign package was opened";
    } catch (const MacOSUpdateError& error) {
        EXPECT_EQ(error.kind(), Kind::invalidSignature);
    }
    // Not even the volume folder may exist, which shows that the signer is checked before anything
    // is created.
    EXPECT_FALSE(QFileInfo::exists(volume));

    // A flipped payload byte or a truncated file: unreadable, nothing unpacked.
    for (const bool truncate : {false, true}) {
        SCOPED_TRACE(truncate ? "truncated" : "flipped");
        // QFile::copy does not overwrite an existing file, so the second pass has to remove the
        // first pass's copy.
        QFile::remove(fixture.dir.path() + "/bad.tsvpkg");
        ASSERT_TRUE(QFile::copy(good, fixture.dir.path() + "/bad.tsvpkg"));
        QFile bad(fixture.dir.path() + "/bad.tsvpkg");
        ASSERT_TRUE(bad.open(QIODevice::ReadWrite));
        if (truncate) {
            ASSERT_TRUE(bad.resize(bad.size() - 100));
        } else {
            // ReadWrite keeps the existing contents, so this replaces a single byte and leaves the
            // file's length unchanged.
            bad.seek(bad.size() - 100);
            bad.write("!");
        }
        // Closing flushes the change to disk before extract reads the file by name.
        bad.close();
        EXPECT_EQ(fixture.extract(bad.fileName(), volume), Kind::invalidImage);
        EXPECT_FALSE(QFileInfo::exists(volume));
    }
}

// Links are judged by where they lead once resolved, not by their text alone:
// ".." after a link climbs from the link's target.
TEST(UpdatePackageTest, RefusesLinksThatLeaveTheTreeOnceResolved) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    // In the first row, up leads from a/b/c three levels up to the root. Read as text,
    // up/../../tmp stays inside at a/b/tmp, but once up is followed, the next .. already leaves
    // the volume. Reversing the order of the two links must not help, so esc is refused before up
    // exists. Passing through a link is refused even when the end lies inside, as alias/sub would
    // be real/sub. Likewise ../../volume/a returns to the volume but climbs above it on the way.
    const std::vector<Case> cases{
        {"up to the root, then out through it",
         {folder("a"), folder("a/b"), folder("a/b/c"), symlinkEntry("a/b/c/up", "../../.."),
          symlinkEntry("a/b/c/esc", "up/../../tmp/tessiv-escaped")}},
        {"a link to its folder, then out through it",
         {folder("a"), symlinkEntry("a/up", ".."), symlinkEntry("a/esc", "up/../../tmp/tessiv-escaped")}},
        {"the link passed through comes later",
         {folder("a"), symlinkEntry("a/esc", "up/../../tmp/tessiv-escaped"), symlinkEntry("a/up", "..")}},
        {"a link through a link", {folder("real"), folder("real/sub"), symlinkEntry("alias", "real"),
                                   symlinkEntry("through", "alias/sub")}},
        {"a link through a chain of links",
         {folder("a"), symlinkEntry("one", "a"), symlinkEntry("two", "one"), symlinkEntry("three", "two/x")}},
        {"absolute target", {symlinkEntry("root", "/")}},
        {"absolute target with a harmless look", {folder("a"), symlinkEntry("a/b", "/tmp/../tmp/tessiv-escaped")}},
        {"climbing above the root and back", {folder("a"), symlinkEntry("a/b", "../../volume/a")}},
        {"empty target", {symlinkEntry("nothing", "")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        const QString volume = fixture.dir.path() + "/volume";
        EXPECT_EQ(fixture.extract(fixture.package(c.entries), volume), Kind::invalidImage);
        fixture.expectNothingOutside(volume);
    }
    // The escaping targets name this path in the system's temporary folder, so it needs its own
    // check beside the one on the work folder.
    EXPECT_FALSE(QFileInfo::exists("/tmp/tessiv-escaped"));
}

TEST(UpdatePackageTest, KeepsLinksThatStayInside) {
    Fixture fixture;
    // Shows what the link rules must still allow. Targets may contain . and .. as long as each
    // step stays inside, although a dot component in an entry's own name is refused. A target need
    // not exist: libx.so comes before the link it names, and lib/not-yet is never supplied.
    const auto package = fixture.package(std::vector<Entry>{
        folder("tessiv"), folder("tessiv/bin"), folder("tessiv/lib"), file("tessiv/bin/Tessiv", "ELF", 0755),
        file("tessiv/lib/libx.so.1.0"),
        // A chain whose links each lead inside: the last component may be a link.
        symlinkEntry("tessiv/lib/libx.so", "libx.so.1"), symlinkEntry("tessiv/lib/libx.so.1", "libx.so.1.0"),
        symlinkEntry("tessiv/current", "./bin/../bin/Tessiv"), symlinkEntry("tessiv/lib/program", "../bin/Tessiv"),
        symlinkEntry("tessiv/later", "lib/not-yet")});
    const QString volume = fixture.dir.path() + "/volume";
    ASSERT_EQ(fixture.extract(package, volume), std::nullopt);
    // Opening through the link proves that its target is resolved from tessiv/lib, the folder
    // holding the link: ../bin/Tessiv leads to tessiv/bin/Tessiv.
    QFile program(volume + "/tessiv/lib/program");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    EXPECT_EQ(program.readAll(), "ELF");
    // Following both links of the chain, libx.so to libx.so.1 to libx.so.1.0, must end at the
    // regular file.
    EXPECT_EQ(QFileInfo(volume + "/tessiv/lib/libx.so").canonicalFilePath(),
              QFileInfo(volume + "/tessiv/lib/libx.so.1.0").canonicalFilePath());
}
