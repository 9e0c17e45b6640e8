/*
 * Decides whether one application directory may replace another, throwing MacOSUpdateError at a
 * broken rule and returning normally only when all rules hold. Both directories go through the
 * same signature and identity check, the installed one on a second thread, and each gives a
 * VerifiedApplication. The later steps compare those two values in order: identifier, signer,
 * version, and last whether the candidate can run on this machine. Identity and version come from
 * the Info.plist values already matched against the signed manifest, so that file is not read
 * again.
 */
#include "update/MacOSUpdateSignature.h"

#include "update/MacOSUpdateError.h"

#include "codesign/TreeManifest.h"
#include "files/AtomicFile.h"
#include "plist/PropertyList.h"
#include "service/UpdateVersion.h"

#include "TessivDeployment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <exception>
#include <future>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {

namespace {

using Kind = MacOSUpdateError::Kind;
using platform::TreeEntry;
using platform::TreeManifest;
using platform::TreeVerification;

// 256 KiB, handed to the read of Info.plist as its limit.
constexpr qint64 kMaximumInfoSize = 262'144;
// 1 GiB; the cast keeps the shift in 64 bits. A program of exactly this size still passes.
constexpr qint64 kMaximumExecutableSize = qint64(1) << 30;

[[noreturn]] void fail(Kind kind) { throw MacOSUpdateError(kind); }

// What a directory has proved about itself. It exists only after every check in
// verifiedApplication has passed, so later steps use its fields without checking them again.
struct VerifiedApplication {
    QByteArray signerKey;
    QString bundleIdentifier;
    QVariantMap info;
    TreeManifest manifest;
};

// The path must match the manifest's spelling exactly. The result points into `manifest` and is
// valid only while that lives unchanged; null means the path was not signed.
const TreeEntry* entryFor(const TreeManifest& manifest, const QString& path) {
    for (const auto& entry : manifest.entries) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

// lstat does not follow a link in the last place, so a link to a directory gives false, as does a
// missing path.
bool isRealDirectory(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Signature first, then identity: nothing in the Info.plist is interpreted before the whole tree
// has been verified and its signer found in `trusted`.
VerifiedApplication verifiedApplication(const QString& path, const std::vector<QByteArray>& trusted) {
    if (!isRealDirectory(path)) fail(Kind::wrongApplication);
    const auto verification = TreeManifest::verify(path);
    // Unsigned, damaged or signed by a key of no trust: never installed.
    if (verification.status != TreeVerification::Status::intact || !verification.manifest ||
        std::find(trusted.begin(), trusted.end(), verification.signerKey) == trusted.end()) {
        fail(Kind::invalidSignature);
    }
    const auto& manifest = *verification.manifest;

    // The Info.plist is read once, matched against what was signed, and
    // parsed from that same buffer.
    int status = 0;
    const auto bytes = platform::AtomicFile::read(path + QStringLiteral("/Info.plist"), kMaximumInfoSize, status);
    const auto* signedInfo = entryFor(manifest, QStringLiteral("Info.plist"));
    // A missing, empty or unsigned Info.plist means this is no application; one that differs from
    // its signed entry is a signature failure instead.
    if (!bytes || bytes->isEmpty() || !signedInfo || signedInfo->type != TreeEntry::Type::file) {
        fail(Kind::wrongApplication);
    }
    // The tree was verified before this read, so the file could have changed in between. Comparing
    // this very buffer ties the parsed values to the signature; the cheap size test spares the
    // hash when it already differs.
    if (signedInfo->size != bytes->size() ||
        signedInfo->sha256 != QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256)) {
        fail(Kind::invalidSignature);
    }
    const auto parsed = platform::PropertyList::parse(*bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap || parsed->toMap().isEmpty()) fail(Kind::wrongApplication);
    const auto info = parsed->toMap();
    const auto type = info.value(QStringLiteral("CFBundlePackageType"));
    // The type is tested first because toString would also turn other values, such as numbers,
    // into text.
    if (type.typeId() != QMetaType::QString || type.toString() != u"APPL") fail(Kind::wrongApplication);
    // One expression per check: the two directories are checked on two threads.
    const QRegularExpression identifierPattern(QStringLiteral("^[A-Za-z0-9.-]+$"));
    const auto identifier = info.value(QStringLiteral("CFBundleIdentifier"));
    if (identifier.typeId() != QMetaType::QString || !identifierPattern.match(identifier.toString()).hasMatch()) {
        fail(Kind::wrongApplication);
    }
    // The identifier stands in two places, the manifest and the Info.plist, and both must agree.
    if (manifest.identifier != identifier.toString()) fail(Kind::wrongApplication);
    // `manifest` refers into the local `verification`, so the result takes its own copy.
    return {verification.signerKey, identifier.toString(), info, manifest};
}

// Drops one letter at most: "v1.4.0" gives "1.4.0", and "vv1" gives "v1".
QString withoutLeadingV(const QString& text) {
    return text.startsWith(u'v') || text.startsWith(u'V') ? text.mid(1) : text;
}

// The candidate's main program, mapped read-only, must be an ELF program for
// this machine whose C library needs the running one meets.
bool executableRuns(const QString& application, const QVariantMap& info) {
    const auto name = info.value(QStringLiteral("CFBundleExecutable"));
    // Without a slash the name can only mean an entry directly in bin.
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty() || name.toString().contains(u'/')) return false;
    const QByteArray path = QFile::encodeName(application + QStringLiteral("/bin/") + name.toString());
    // O_NOFOLLOW refuses a link as the program, and O_NONBLOCK keeps the open from hanging on a
    // FIFO; the file type is checked afterwards on the open descriptor.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    // An empty file is refused here because mmap rejects a length of zero. The mapping made below
    // outlives the close of the descriptor.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                         status.st_size <= kMaximumExecutableSize;
    void* mapped = regular ? ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    const auto minimum = update::minimumLibraryVersion(
        QByteArrayView(static_cast<const char*>(mapped), qsizetype(status.st_size)), update::runningMachine());
    ::munmap(mapped, size_t(status.st_size));
    // An equal version is enough: a need of 2.34 is met by 2.34. A file for which no minimum could
    // be found counts as not runnable.
    return minimum && !(update::runningLibraryVersion() < *minimum);
}

void validateCompatibility(const VerifiedApplication& candidate, const QString& path) {
    if (!executableRuns(path, candidate.info)) fail(Kind::incompatible);
    // A missing minimum is refused, not taken as "runs anywhere".
    if (!candidate.info.contains(QStringLiteral("LSMinimumSystemVersion")) ||
        !MacOSUpdateSignature::supportsOperatingSystem(candidate.info.value(QStringLiteral("LSMinimumSystemVersion")))) {
        fail(Kind::incompatible);
    }
    // This entry is optional and adds to the general minimum without replacing it. With a general
    // 5.10 and 6.1 for this machine, a running 5.15 passes the first test and fails here.
    const auto byArchitecture = candidate.info.value(QStringLiteral("LSMinimumSystemVersionByArchitecture"));
    if (byArchitecture.isValid()) {
        if (byArchitecture.typeId() != QMetaType::QVariantMap) fail(Kind::incompatible);
        const auto map = byArchitecture.toMap();
        const auto machine = update::runningMachineName();
        // Entries for other machines are ignored, and a map without this machine adds no demand.
        if (map.contains(machine) && !MacOSUpdateSignature::supportsOperatingSystem(map.value(machine))) {
            fail(Kind::incompatible);
        }
    }
}

}  // namespace

std::vector<QByteArray> MacOSUpdateSignature::trustedKeys() {
    std::vector<QByteArray> keys;
    for (const auto& hex : QString::fromLatin1(deployment::kUpdateKeysHex).split(u';', Qt::SkipEmptyParts)) {
        const auto key = QByteArray::fromHex(hex.trimmed().toLatin1());
        // 64 hex digits make the 32 bytes of a key. An entry of another length is dropped
        // silently; if none remain, validate refuses every candidate.
        if (key.size() == 32) keys.push_back(key);
    }
    return keys;
}

void MacOSUpdateSignature::validate(const QString& candidate, const QString& installed, const QString& expectedVersion) {
    validate(candidate, installed, expectedVersion, trustedKeys());
}

void MacOSUpdateSignature::validate(const QString& candidate, const QString& installed, const QString& expectedVersion,
                                    const std::vector<QByteArray>& trusted) {
    // With no keys nothing could pass, so this ends before either tree is read.
    if (trusted.empty()) fail(Kind::invalidSignature);
    // Each check reads and hashes a whole application directory: the two run
    // side by side. The installed one's error still comes first.
    auto installedCheck =
        std::async(std::launch::async, [&installed, &trusted] { return verifiedApplication(installed, trusted); });
    std::optional<VerifiedApplication> checkedCandidate;
    std::exception_ptr candidateFailure;
    try {
        checkedCandidate = verifiedApplication(candidate, trusted);
    } catch (...) {
        // Kept instead of thrown at once, so that the installed application's result is collected
        // first and its error wins when both fail.
        candidateFailure = std::current_exception();
    }
    // get waits for the other thread and rethrows what it threw. The thread uses `installed` and
    // `trusted` by reference, so it must end before this function does.
    const auto installedApp = installedCheck.get();
    if (candidateFailure) std::rethrow_exception(candidateFailure);
    const auto& candidateApp = *checkedCandidate;
    if (installedApp.bundleIdentifier != candidateApp.bundleIdentifier) fail(Kind::wrongApplication);
    // The installed application's own designation: the same signer and identifier.
    if (installedApp.signerKey != candidateApp.signerKey) fail(Kind::invalidSignature);

    const auto installedText = UpdateVersion::bundleRelease(installedApp.info);
    const auto candidateText = UpdateVersion::bundleRelease(candidateApp.info);
    if (!installedText || !candidateText) fail(Kind::wrongVersion);
    const auto installedVersion = UpdateVersion::parse(*installedText);
    const auto candidateVersion = UpdateVersion::parse(*candidateText);
    if (!installedVersion || !candidateVersion) fail(Kind::wrongVersion);
    // Compared as text apart from one leading v: "v1.4.0" matches "1.4.0", but "1.4" does not.
    if (withoutLeadingV(*candidateText) != withoutLeadingV(expectedVersion)) fail(Kind::wrongVersion);
    // Strictly newer: the same version is refused as well as an older one.
    if (!(*installedVersion < *candidateVersion)) fail(Kind::wrongVersion);

    validateCompatibility(candidateApp, candidate);
}

bool MacOSUpdateSignature::supportsOperatingSystem(const QVariant& value) {
    return supportsOperatingSystem(value, update::runningKernelVersion());
}

bool MacOSUpdateSignature::supportsOperatingSystem(const QVariant& value, const update::SystemVersion& running) {
    // Only text counts; a number in the property list is refused, not converted.
    if (value.typeId() != QMetaType::QString) return false;
    const auto minimum = update::parseSystemVersion(value.toString());
    // Running exactly the minimum is enough; unreadable text gives false.
    return minimum && !(running < *minimum);
}

}  // namespace tessiv
