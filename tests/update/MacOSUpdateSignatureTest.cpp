/*
 * Checks which application directories MacOSUpdateSignature::validate accepts as an update to an
 * installed one, and which error kind each refusal carries. makeApplication builds a small tree on
 * disk and signs it, outcome turns the validator's return or exception into an optional kind, and
 * the tests compare that with the kind they expect. An empty optional stands for acceptance. Edits
 * made before signing are covered by the signature and so probe the other rules, while edits made
 * afterwards break the signature itself. The last test calls supportsOperatingSystem with a fixed
 * running version, so its results do not depend on the machine.
 */
#include "update/ExecutableRequirements.h"
#include "update/MacOSUpdateError.h"
#include "update/MacOSUpdateSignature.h"

#include "codesign/Ed25519.h"
#include "codesign/TreeManifest.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using tessiv::MacOSUpdateError;
using tessiv::MacOSUpdateSignature;
using tessiv::platform::Ed25519;
using tessiv::platform::TreeManifest;
using Kind = MacOSUpdateError::Kind;

namespace {

// Holds a set of values that passes validation when the version is newer than the installed one.
// Both version keys get the same string; the refusal cases start from this map and change one key
// at a time.
QVariantMap infoFor(const QString& version) {
    return {{"CFBundleIdentifier", "local.tessiv.macos"},
            {"CFBundlePackageType", "APPL"},
            {"CFBundleExecutable", "Tessiv"},
            {"CFBundleShortVersionString", version},
            {"TessivReleaseVersion", version},
            {"LSMinimumSystemVersion", "3.2"}};
}

// The ASSERT macros return from this helper only, so a caller carries on after a failure here,
// although the test is still marked as failed.
void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Setting the mode explicitly makes it independent of the umask and of the mode an existing
    // file had before it was overwritten.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// An application directory: Info.plist, bin/Tessiv (a real program of this
// machine) and a resource, signed as a whole with `key` unless it is empty.
void makeApplication(const QString& root, const QVariantMap& info, const QByteArray& key,
                     const std::function<void(const QString&)>& beforeSigning = {}) {
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/share/tessiv"));
    const auto plist = tessiv::platform::PropertyList::serialize(info, tessiv::platform::PropertyList::Format::Xml);
    ASSERT_TRUE(plist);
    writeFile(root + "/Info.plist", *plist);
    QFile program("/bin/true");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    writeFile(root + "/bin/Tessiv", program.readAll(), 0755);
    writeFile(root + "/share/tessiv/config.json", "{}");
    // The hook has to run before the signing below. The signature then matches the edited tree,
    // and a refusal must come from the edit's meaning rather than from a broken signature.
    if (beforeSigning) beforeSigning(root);
    if (!key.isEmpty()) {
        QString error;
        // The identifier to sign is taken from the same map as the plist, so a case that changes
        // CFBundleIdentifier still gets a signature that agrees with its Info.plist.
        ASSERT_TRUE(TreeManifest::sign(root, info.value("CFBundleIdentifier").toString(), key, &error))
            << error.toStdString();
    }
}

// Two independent signers, generated afresh for each object. value() throws if a key could not be
// made, so a test cannot go on with an empty key, which makeApplication would take as a request to
// leave the tree unsigned.
struct Keys {
    QByteArray build = Ed25519::generatePrivateKeyPem().value();
    QByteArray other = Ed25519::generatePrivateKeyPem().value();
    QByteArray buildPublic() const { return Ed25519::publicKeyOf(build).value(); }
    QByteArray otherPublic() const { return Ed25519::publicKeyOf(other).value(); }
};

// Returns nullopt when validate accepts the candidate and the error's kind when it refuses. Only
// MacOSUpdateError is caught; another exception type would leave the helper and fail the test.
std::optional<Kind> outcome(const QString& candidate, const QString& installed, const QString& expected,
                            const std::vector<QByteArray>& trusted) {
    try {
        MacOSUpdateSignature::validate(candidate, installed, expected, trusted);
        return std::nullopt;
    } catch (const MacOSUpdateError& error) {
        return error.kind();
    }
}

}  // namespace

TEST(MacOSUpdateSignatureTest, DecidesEachCandidate) {
    const Keys keys;
    // The rows fill these fields by position, so their order must not change without changing the
    // rows. Fields left out keep their defaults: a row that stops after the expected version is
    // signed with the build key, trusts that key alone and, having no result, must be accepted.
    struct Case {
        const char* name;
        QVariantMap info;
        QString expected = "1.1.0";
        enum class Signer { build, other, none } signer = Signer::build;
        std::function<void(const QString&)> beforeSigning = {};
        std::function<void(const QString&)> afterSigning = {};
        bool trustOther = false;
        bool trustNone = false;
        std::optional<Kind> result;
    };
    auto info = [](const QString& version, const std::function<void(QVariantMap&)>& change = {}) {
        auto map = infoFor(version);
        if (change) change(map);
        return map;
    };
    // Each refusal is meant to have one cause. In the rows for the same and an older version, the
    // announced version equals the candidate's, so only the comparison with the installed 1.0.0
    // can refuse them. A leading v in the announcement is accepted, but 1.1 does not count as
    // 1.1.0. In the row with both keys trusted, the candidate's signer is on the list and is
    // refused because the installed application was signed with the build key.
    const std::vector<Case> cases{
        {"newer and intact", info("1.1.0"), "1.1.0"},
        {"announced with a v", info("1.1.0"), "v1.1.0"},
        {"announced as 1.1", info("1.1.0"), "1.1", Case::Signer::build, {}, {}, false, false, Kind::wrongVersion},
        {"same version", info("1.0.0"), "1.0.0", Case::Signer::build, {}, {}, false, false, Kind::wrongVersion},
        {"older", info("0.9.0"), "0.9.0", Case::Signer::build, {}, {}, false, false, Kind::wrongVersion},
        {"unsigned", info("1.1.0"), "1.1.0", Case::Signer::none, {}, {}, false, false, Kind::invalidSignature},
        {"untrusted signer", info("1.1.0"), "1.1.0", Case::Signer::other, {}, {}, false, false, Kind::invalidSignature},
        {"trusted but not the installed signer", info("1.1.0"), "1.1.0", Case::Signer::other, {}, {}, true, false,
         Kind::invalidSignature},
        {"no trusted key", info("1.1.0"), "1.1.0", Case::Signer::build, {}, {}, false, true, Kind::invalidSignature},
        {"changed after signing", info("1.1.0"), "1.1.0", Case::Signer::build, {},
         [](const QString& r) { writeFile(r + "/share/tessiv/config.json", "{\"x\":1}"); }, false, false,
         Kind::invalidSignature},
        {"identifier with a space", info("1.1.0", [](QVariantMap& m) { m["CFBundleIdentifier"] = "local.tessiv macos"; }),
         "1.1.0", Case::Signer::build, {}, {}, false, false, Kind::wrongApplication},
        {"another application", info("1.1.0", [](QVariantMap& m) { m["CFBundleIdentifier"] = "local.other.app"; }),
         "1.1.0", Case::Signer::build, {}, {}, false, false, Kind::wrongApplication},
        {"not an application", info("1.1.0", [](QVariantMap& m) { m["CFBundlePackageType"] = "FMWK"; }), "1.1.0",
         Case::Signer::build, {}, {}, false, false, Kind::wrongApplication},
        {"minimum system as a number", info("1.1.0", [](QVariantMap& m) { m["LSMinimumSystemVersion"] = 3; }), "1.1.0",
         Case::Signer::build, {}, {}, false, false, Kind::incompatible},
        {"minimum system too new", info("1.1.0", [](QVariantMap& m) { m["LSMinimumSystemVersion"] = "999"; }), "1.1.0",
         Case::Signer::build, {}, {}, false, false, Kind::incompatible},
        {"no minimum system", info("1.1.0", [](QVariantMap& m) { m.remove("LSMinimumSystemVersion"); }), "1.1.0",
         Case::Signer::build, {}, {}, false, false, Kind::incompatible},
        {"too new for this machine only",
         info("1.1.0",
              [](QVariantMap& m) {
                  // The general minimum stays at 3.2, so the 999.0 listed under the running
                  // machine's name is what causes the refusal. The next row shows the opposite: an
                  // entry for riscv64 has no effect on a test machine of another kind.
                  m["LSMinimumSystemVersionByArchitecture"] =
                      QVariantMap{{tessiv::update::runningMachineName(), "999.0"}, {"other", "1"}};
              }),
         "1.1.0", Case::Signer::build, {}, {}, false, false, Kind::incompatible},
        {"too new for another machine",
         info("1.1.0", [](QVariantMap& m) { m["LSMinimumSystemVersionByArchitecture"] = QVariantMap{{"riscv64", "999"}}; }),
         "1.1.0"},
        {"program for another machine", info("1.1.0"), "1.1.0", Case::Signer::build,
         [](const QString& r) {
             QFile file(r + "/bin/Tessiv");
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(18);
             // Picks a number that differs from the running machine's: 183 if that is 62,
             // otherwise 62. It overwrites the two bytes at offset 18 and leaves the rest of the
             // program as it was.
             const quint16 other = tessiv::update::runningMachine() == 62 ? 183 : 62;
             file.write(reinterpret_cast<const char*>(&other), 2);
         },
         {}, false, false, Kind::incompatible},
        {"program is a link", info("1.1.0"), "1.1.0", Case::Signer::build,
         [](const QString& r) {
             // The link leads to the same program that makeApplication copied, so the contents are
             // equal and only the kind of file differs.
             QFile::remove(r + "/bin/Tessiv");
             QFile::link("/bin/true", r + "/bin/Tessiv");
         },
         {}, false, false, Kind::incompatible},
    };
    QTemporaryDir dir;
    const QString installed = dir.path() + "/installed/tessiv";
    // Built once and shared by all rows, which is fine because no hook touches it; the hooks
    // receive the candidate's root.
    makeApplication(installed, infoFor("1.0.0"), keys.build);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index gives each row its own parent folder, so nothing left by one row can show up
        // in another, while the last path component stays tessiv.
        const QString candidate = dir.path() + "/candidate" + QString::number(index++) + "/tessiv";
        const QByteArray key = c.signer == Case::Signer::build   ? keys.build
                               : c.signer == Case::Signer::other ? keys.other
                                                                 : QByteArray();
        makeApplication(candidate, c.info, key, c.beforeSigning);
        if (c.afterSigning) c.afterSigning(candidate);
        std::vector<QByteArray> trusted;
        if (!c.trustNone) trusted.push_back(keys.buildPublic());
        if (c.trustOther) trusted.push_back(keys.otherPublic());
        // Both sides are optionals, so an accepted candidate compares equal to a row without a
        // result.
        EXPECT_EQ(outcome(candidate, installed, c.expected, trusted), c.result);
    }
}

TEST(MacOSUpdateSignatureTest, TheInstalledApplicationMustBeIntactToo) {
    const Keys keys;
    QTemporaryDir dir;
    const QString installed = dir.path() + "/installed/tessiv";
    const QString candidate = dir.path() + "/candidate/tessiv";
    makeApplication(installed, infoFor("1.0.0"), keys.build);
    makeApplication(candidate, infoFor("1.1.0"), keys.build);
    // Shows that the untouched pair passes, so the refusals below come from the changes made after
    // this point.
    ASSERT_EQ(outcome(candidate, installed, "1.1.0", {keys.buildPublic()}), std::nullopt);

    // Replaces a signed file without signing again. The damaged plist is reported as a signature
    // error, not as a wrong application.
    writeFile(installed + "/Info.plist", "<plist/>");
    EXPECT_EQ(outcome(candidate, installed, "1.1.0", {keys.buildPublic()}), Kind::invalidSignature);
    EXPECT_EQ(outcome(candidate, dir.path() + "/missing", "1.1.0", {keys.buildPublic()}), Kind::wrongApplication);
    // Both directories are checked at once; when both fail, the installed one's error is the one reported.
    EXPECT_EQ(outcome(dir.path() + "/missing", installed, "1.1.0", {keys.buildPublic()}), Kind::invalidSignature);
    // The damaged application is now the candidate, which would give invalidSignature, but the
    // missing installed one decides the kind.
    EXPECT_EQ(outcome(installed, dir.path() + "/missing", "1.1.0", {keys.buildPublic()}), Kind::wrongApplication);
}

TEST(MacOSUpdateSignatureTest, MinimumSystemValues) {
    // Fixed at 6.1.0, so that the rows can sit just below, at and just above the limit.
    const tessiv::update::SystemVersion running{6, 1, 0};
    struct Row {
        QVariant value;
        bool supported;
    };
    const std::vector<Row> rows{{"6", true},      {"6.1", true},       {"6.1.0", true},     {"6.1.1", false},
                                {"7", false},     {"13..1", false},    {"1.2.3.4", false},  {QVariant(6), false},
                                {QVariant(), false}, {"", false},      {"5.99999", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value.toString().toStdString());
        EXPECT_EQ(MacOSUpdateSignature::supportsOperatingSystem(row.value, running), row.supported);
    }
}
