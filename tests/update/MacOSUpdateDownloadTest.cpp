/*
 * Checks the refusals that must come before an update download touches the disk. Each case
 * arranges an installation in a fresh folder, calls prepare with a release address and compares
 * the kind of error. Directory listings taken before and after the call show that nothing was left
 * behind. Some cases break two things at once to pin the order of the checks.
 */
#include "update/MacOSUpdateDownload.h"
#include "update/MacOSUpdateError.h"

#include "plist/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using tessiv::MacOSUpdateDownload;
using tessiv::MacOSUpdateError;
using Kind = MacOSUpdateError::Kind;

namespace {

// A failed assertion here ends this helper and marks the test as failed, but the caller goes on.
// The file is flushed and closed when it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray plistOf(const QVariantMap& info) {
    return tessiv::platform::PropertyList::serialize(info, tessiv::platform::PropertyList::Format::Xml).value();
}

// A complete, acceptable description. Cases that use it are refused for some other reason; the
// identity cases write reduced or changed ones instead.
const QVariantMap kInstalledInfo{{"CFBundleIdentifier", "local.tessiv.macos"},
                                 {"CFBundlePackageType", "APPL"},
                                 {"CFBundleExecutable", "Tessiv"},
                                 {"TessivReleaseVersion", "1.0.0"}};

// An application directory of the user's: Info.plist and bin/.
void makeInstallation(const QString& root, const QByteArray& info) {
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    writeFile(root + "/Info.plist", info);
}

// Runs the preparation to its end and turns its result into a value: nullopt when it succeeded,
// the kind when it was refused. Another type of exception is not caught and fails the test.
std::optional<Kind> prepare(const QString& installed, const QUrl& address) {
    tessiv::RemoteConfiguration::MacOSUpdate release;
    release.version = "1.1.0";
    release.downloadURL = address;
    // Nobody requests a stop on this source, so a refusal is not the result of cancelling.
    std::stop_source stop;
    try {
        tessiv::testing::run(MacOSUpdateDownload::prepare(release, installed, {}, {}, stop.get_token()));
        return std::nullopt;
    } catch (const MacOSUpdateError& error) {
        return error.kind();
    }
}

// Hidden entries are included because a name that starts with a dot would be missed otherwise, and
// System so that broken links are listed too.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// What the installation and the release address must be before anything is
// made: the form of the installed application directory, the address, then
// the application's identity. A refusal leaves no stage beside the
// installation and no work folder in the temporary folder.
TEST(MacOSUpdateDownloadTest, RefusesBeforeMakingAnything) {
    // A well-formed address on this machine. No case that uses it expects Kind::download, so the
    // refusal has to come from the installation and not from the network.
    const QUrl https("https://127.0.0.1:9/Tessiv-1.1.0.tsvpkg");
    struct Case {
        const char* name;
        std::function<void(const QString&)> arrange;  // makes the installation at the path
        QUrl address;
        Kind expected;
    };
    // The bytes are captured by value: the argument is often a temporary that is gone by the time
    // the case runs.
    const auto installation = [](const QByteArray& info) {
        return [info](const QString& root) { makeInstallation(root, info); };
    };
    // The case with no identifier and an http address has two faults and must report the address.
    // The oversized Info.plist has a valid list followed by 262,145 spaces, one more than 256 KiB,
    // so the padding alone is past the limit.
    const std::vector<Case> cases{
        {"missing", [](const QString&) {}, https, Kind::installationLocation},
        {"a file", [](const QString& root) { writeFile(root, plistOf(kInstalledInfo)); }, https,
         Kind::installationLocation},
        {"a link to an installation",
         [](const QString& root) {
             // The link leads to a complete installation, so it is the link itself that is
             // refused.
             makeInstallation(root + ".real", plistOf(kInstalledInfo));
             ASSERT_EQ(::symlink(QFile::encodeName(root + ".real").constData(), QFile::encodeName(root).constData()), 0);
         },
         https, Kind::installationLocation},
        {"a directory without bin/",
         [](const QString& root) {
             // The Info.plist is good here; the missing bin/ is the one difference from an
             // installation.
             ASSERT_TRUE(QDir().mkpath(root));
             writeFile(root + "/Info.plist", plistOf(kInstalledInfo));
         },
         https, Kind::installationLocation},
        {"bin/ a link",
         [](const QString& root) {
             // The target is a real directory outside the installation, so following the link
             // would find what is asked for.
             ASSERT_TRUE(QDir().mkpath(root + ".bin"));
             ASSERT_TRUE(QDir().mkpath(root));
             writeFile(root + "/Info.plist", plistOf(kInstalledInfo));
             ASSERT_EQ(::symlink(QFile::encodeName(root + ".bin").constData(),
                                 QFile::encodeName(root + "/bin").constData()),
                       0);
         },
         https, Kind::installationLocation},
        {"plain http", installation(plistOf(kInstalledInfo)), QUrl("http://127.0.0.1:9/Tessiv-1.1.0.tsvpkg"),
         Kind::download},
        {"user information", installation(plistOf(kInstalledInfo)), QUrl("https://user@127.0.0.1/u.tsvpkg"),
         Kind::download},
        {"port 0", installation(plistOf(kInstalledInfo)), QUrl("https://127.0.0.1:0/u.tsvpkg"), Kind::download},
        {"no identifier and a bad address: the address first",
         installation(plistOf({{"CFBundlePackageType", "APPL"}})), QUrl("http://127.0.0.1/u.tsvpkg"), Kind::download},
        // The installation has the form of one but does not say which application it is.
        {"no Info.plist", [](const QString& root) { ASSERT_TRUE(QDir().mkpath(root + "/bin")); }, https,
         Kind::wrongApplication},
        {"no bundle identifier", installation(plistOf({{"CFBundlePackageType", "APPL"}})), https,
         Kind::wrongApplication},
        {"an empty bundle identifier",
         installation(plistOf({{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", ""}})), https,
         Kind::wrongApplication},
        {"an identifier that is not text",
         installation(plistOf({{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", 7}})), https,
         Kind::wrongApplication},
        {"not an application's Info.plist",
         installation(plistOf({{"CFBundlePackageType", "FMWK"}, {"CFBundleIdentifier", "local.tessiv.macos"}})), https,
         Kind::wrongApplication},
        {"an Info.plist that is no property list", installation("CFBundleIdentifier = local.tessiv.macos"), https,
         Kind::wrongApplication},
        {"an Info.plist over 256 KiB", installation(plistOf(kInstalledInfo) + QByteArray(262'145, ' ')), https,
         Kind::wrongApplication},
        {"an Info.plist that is a link",
         [](const QString& root) {
             ASSERT_TRUE(QDir().mkpath(root + "/bin"));
             // The linked file has acceptable contents; reading through the link would let this
             // case pass.
             writeFile(root + ".plist", plistOf(kInstalledInfo));
             ASSERT_EQ(::symlink(QFile::encodeName(root + ".plist").constData(),
                                 QFile::encodeName(root + "/Info.plist").constData()),
                       0);
         },
         https, Kind::wrongApplication},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and removed at the end of the round, so no case sees what an
        // earlier one arranged.
        QTemporaryDir place;
        ASSERT_TRUE(place.isValid());
        const QString root = place.filePath("tessiv");
        c.arrange(root);
        // Taken after arranging, because some cases put their own entries beside the installation,
        // such as tessiv.real.
        const QStringList besideBefore = entriesOf(place.path());
        // Taken after the case's own folder was made, since that may stand in the temporary folder
        // too and must not count as a change.
        const QStringList temporaryBefore = entriesOf(QDir::tempPath());
        EXPECT_EQ(prepare(root, c.address), c.expected);
        EXPECT_EQ(entriesOf(place.path()), besideBefore);
        EXPECT_EQ(entriesOf(QDir::tempPath()), temporaryBefore);
    }
}
