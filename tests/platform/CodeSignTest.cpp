/*
 * Signs directory trees and package files with freshly made Ed25519 keys, damages them in known
 * ways and checks how verification reports the damage. The tree tests build a small application
 * directory, sign it, change it and verify it again. The package tests do the same with a file
 * written by PackageFixture and opened through a file descriptor. Each damaged case starts from a
 * new temporary directory, so no change carries over to the next, and both the kind of failure and
 * its exact text are compared.
 */
#include "codesign/Ed25519.h"
#include "codesign/SignedPackage.h"
#include "codesign/TreeManifest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessiv::platform;

namespace {

// A failed generation is recorded as a test failure, but the function still returns an empty key,
// so the caller runs on.
QByteArray newKey() {
    const auto key = Ed25519::generatePrivateKeyPem();
    EXPECT_TRUE(key.has_value());
    return key.value_or(QByteArray());
}

// Replaces the whole content and then sets the mode with chmod, so the result depends neither on
// the umask nor on the mode of an existing file. It returns void because the ASSERT macros need
// that; a failed ASSERT leaves only this function, not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// A small application directory: Info.plist, an executable, a resource and a link.
void makeTree(const QString& root) {
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/share/tessiv"));
    writeFile(root + "/Info.plist", "<plist/>");
    // The literal is split because a hex escape takes in as many hex digits as follow, and the E
    // of ELF is one.
    writeFile(root + "/bin/Tessiv", "\x7f" "ELF program", 0755);
    writeFile(root + "/share/tessiv/config.json", "{}");
    // The target is relative to the folder of the link, so it does not contain the temporary path.
    ASSERT_EQ(::symlink("bin/Tessiv", QFile::encodeName(root + "/current").constData()), 0);
}

}  // namespace

TEST(TreeManifestTest, SignedTreeVerifiesAndNamesItsSigner) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/tessiv";
    makeTree(root);
    const auto key = newKey();
    QString error;
    ASSERT_TRUE(TreeManifest::sign(root, "local.tessiv.macos", key, &error)) << error.toStdString();

    const auto result = TreeManifest::verify(root);
    EXPECT_EQ(result.status, TreeVerification::Status::intact) << result.problem.toStdString();
    // The verify call is given no key, so intact says only that the tree matches its own
    // signature. Who signed it has to be checked through signerKey.
    EXPECT_EQ(result.signerKey, Ed25519::publicKeyOf(key).value());
    ASSERT_TRUE(result.manifest);
    EXPECT_EQ(result.manifest->identifier, "local.tessiv.macos");
    QStringList paths;
    for (const auto& entry : result.manifest->entries) paths << entry.path;
    // The list is sorted by path with capitals first, includes the folders, and names the link as
    // an entry of its own. The CodeSignature folder made by signing is not in it.
    EXPECT_EQ(paths, QStringList({"Info.plist", "bin", "bin/Tessiv", "current", "share", "share/tessiv",
                                  "share/tessiv/config.json"}));
}

TEST(TreeManifestTest, EveryTamperingIsNamed) {
    using Status = TreeVerification::Status;
    struct Case {
        const char* name;
        std::function<void(const QString&)> tamper;
        Status status;
        QString problem;
    };
    // Each change is as small as possible. The altered program keeps its length and mode, so only
    // its content differs, and the mode case leaves the content alone. The retargeted link still
    // leads to the same file, so the link text itself must be compared. A file beside the
    // signature must be reported even though that folder is not in the manifest.
    const std::vector<Case> cases{
        {"flipped byte", [](const QString& r) { writeFile(r + "/bin/Tessiv", "\x7f" "ELF progran", 0755); },
         Status::mismatch, "changed entry: bin/Tessiv"},
        {"mode", [](const QString& r) { ::chmod(QFile::encodeName(r + "/Info.plist").constData(), 0755); },
         Status::mismatch, "changed entry: Info.plist"},
        {"extra file", [](const QString& r) { writeFile(r + "/bin/extra", "x"); }, Status::mismatch,
         "unexpected entry: bin/extra"},
        {"missing file", [](const QString& r) { QFile::remove(r + "/share/tessiv/config.json"); }, Status::mismatch,
         "missing entry: share/tessiv/config.json"},
        {"link for a file",
         [](const QString& r) {
             // The old entry has to go first, because symlink fails when the path already exists.
             QFile::remove(r + "/Info.plist");
             ::symlink("/etc/hostname", QFile::encodeName(r + "/Info.plist").constData());
         },
         Status::mismatch, "changed entry: Info.plist"},
        {"retargeted link",
         [](const QString& r) {
             QFile::remove(r + "/current");
             ::symlink("bin/../bin/Tessiv", QFile::encodeName(r + "/current").constData());
         },
         Status::mismatch, "changed entry: current"},
        {"file beside the signature", [](const QString& r) { writeFile(r + "/CodeSignature/extra", "x"); },
         Status::mismatch, "unexpected entry: CodeSignature/extra"},
        {"edited manifest",
         [](const QString& r) {
             QFile file(r + "/CodeSignature/manifest.json");
             ASSERT_TRUE(file.open(QIODevice::Append));
             // A trailing space does not change what the JSON means, so this shows that the
             // signature covers the exact bytes of the manifest.
             file.write(" ");
         },
         Status::badSignature, "bad signature"},
        {"no signature", [](const QString& r) { QDir(r + "/CodeSignature").removeRecursively(); }, Status::unsigned_,
         "no signature"},
    };
    const auto key = newKey();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString root = dir.path() + "/tessiv";
        makeTree(root);
        QString error;
        ASSERT_TRUE(TreeManifest::sign(root, "local.tessiv.macos", key, &error));
        c.tamper(root);
        const auto result = TreeManifest::verify(root);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.problem, c.problem);
    }
}

TEST(TreeManifestTest, RefusesWhatItCannotList) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/tessiv";
    makeTree(root);
    // A named pipe is none of the kinds of entry the manifest can describe, so signing must stop
    // and name it instead of leaving it out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/bin/pipe").constData(), 0600), 0);
    QString error;
    EXPECT_FALSE(TreeManifest::sign(root, "local.tessiv.macos", newKey(), &error));
    EXPECT_EQ(error, "not a file, folder or link: bin/pipe");
    // A refused signing must not leave a signature folder behind.
    EXPECT_FALSE(QFile::exists(root + "/CodeSignature"));
}

TEST(TreeManifestTest, ManifestRoundTripsAndRefusesUnsortedLists) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/tessiv";
    makeTree(root);
    const auto manifest = TreeManifest::scan(root, "id", nullptr);
    ASSERT_TRUE(manifest);
    const auto decoded = TreeManifest::decode(manifest->encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries, manifest->entries);

    auto swapped = *manifest;
    // Puts bin before Info.plist. Encoding must write the entries as they stand, since sorting
    // them there would hide the wrong order that decoding has to refuse.
    std::swap(swapped.entries[0], swapped.entries[1]);
    EXPECT_FALSE(TreeManifest::decode(swapped.encode()));
    // The right format name is not enough; a manifest without its other members is refused.
    EXPECT_FALSE(TreeManifest::decode("{\"format\":\"tessiv-tree-manifest-1\"}"));
}

namespace {

struct PackageFixture {
    QTemporaryDir dir;
    QByteArray key = newKey();
    // Members are initialized in the order they are declared, so dir must stay above path.
    QString path = dir.path() + "/T.tsvpkg";

    PackageFixture() {
        writeFile(dir.path() + "/payload.tar", QByteArray(100'000, 'p'));
        QString error;
        // EXPECT is used because the ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(SignedPackage::write(path, dir.path() + "/payload.tar", "local.tessiv.macos", "1.1.0", key, &error))
            << error.toStdString();
    }

    // Opens the package with the given list of trusted keys. The descriptor belongs to this
    // method, which closes it after the call, so the result must not depend on it. The global
    // ::open is spelled out because the method has the same name.
    SignedPackage::Opened open(const std::vector<QByteArray>& keys) const {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        auto result = SignedPackage::open(fd, keys);
        if (fd >= 0) ::close(fd);
        return result;
    }
    QByteArray publicKey() const { return Ed25519::publicKeyOf(key).value(); }
};

// Flips the lowest bit of one byte, which always changes it and keeps the file size. Reading moves
// the position forward, so a second seek is needed before writing.
void patchByte(const QString& path, qint64 offset) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    char byte = 0;
    ASSERT_TRUE(file.getChar(&byte));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_TRUE(file.putChar(char(byte ^ 1)));
}

}  // namespace

TEST(SignedPackageTest, OpensWhatItWrote) {
    PackageFixture package;
    // A key that did not sign the package comes first, so opening must go on to the next key
    // instead of giving up.
    const auto opened = package.open({Ed25519::publicKeyOf(newKey()).value(), package.publicKey()});
    ASSERT_EQ(opened.failure, SignedPackage::Failure::none) << opened.problem.toStdString();
    EXPECT_EQ(opened.header.identifier, "local.tessiv.macos");
    EXPECT_EQ(opened.header.version, "1.1.0");
    EXPECT_EQ(opened.header.payloadSize, 100'000);
    EXPECT_EQ(opened.header.keyId, SignedPackage::keyId(package.publicKey()));
    EXPECT_EQ(opened.signerKey, package.publicKey());
    // The payload reaches from its offset to the end of the file with nothing after it.
    EXPECT_EQ(QFileInfo(package.path).size() - opened.payloadOffset, 100'000);
}

TEST(SignedPackageTest, RefusesDamagedOrForeignPackages) {
    using Failure = SignedPackage::Failure;
    struct Case {
        const char* name;
        std::function<void(const PackageFixture&)> damage;
        // When set, the undamaged package is opened with a new key that did not sign it.
        bool foreignKey;
        Failure failure;
        QString problem;
    };
    // The expected texts show which check catches which damage. A changed header byte counts as a
    // failed signature, a changed payload byte as a digest mismatch, and a payload one byte short
    // as a size mismatch rather than a wrong digest.
    const std::vector<Case> cases{
        {"flipped payload byte", [](const PackageFixture& p) { patchByte(p.path, QFileInfo(p.path).size() - 10); }, false,
         Failure::digestMismatch, "payload digest mismatch"},
        {"flipped header byte", [](const PackageFixture& p) { patchByte(p.path, 20); }, false, Failure::untrusted,
         "signature by no trusted key"},
        {"bad magic", [](const PackageFixture& p) { patchByte(p.path, 0); }, false, Failure::malformed, "not a package"},
        {"foreign key", [](const PackageFixture&) {}, true, Failure::untrusted, "signature by no trusted key"},
        {"truncated payload", [](const PackageFixture& p) { QFile::resize(p.path, QFileInfo(p.path).size() - 1); }, false,
         Failure::malformed, "payload size mismatch"},
        {"truncated header", [](const PackageFixture& p) { QFile::resize(p.path, 40); }, false, Failure::malformed,
         "truncated"},
        {"oversize header length",
         [](const PackageFixture& p) {
             QFile file(p.path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             char length[4];
             // The header length is a big-endian number of four bytes at offset 8. The value is
             // one more than 16 KiB and must be refused as a length, not reported as a truncated
             // file.
             qToBigEndian(quint32(16'385), length);
             file.seek(8);
             file.write(length, 4);
         },
         false, Failure::malformed, "bad header length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageFixture package;
        c.damage(package);
        const auto opened = package.open({c.foreignKey ? Ed25519::publicKeyOf(newKey()).value() : package.publicKey()});
        EXPECT_EQ(opened.failure, c.failure);
        EXPECT_EQ(opened.problem, c.problem);
    }
}
