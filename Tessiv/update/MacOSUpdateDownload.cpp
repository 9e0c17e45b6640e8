/*
 * Prepares an update as a coroutine that does its blocking work on two single-thread pools: the
 * transfer on one, then unpacking, checking and copying on the other. Two folders carry the state:
 * a work folder under the temporary path for the package and its contents, and a staging folder
 * beside the installation for the copy that will be swapped in. The staging folder is claimed
 * through a StageHold, which travels on in the result so that other runs leave it alone. Failures
 * and cancellation during the transfer or staging reach one handler that removes both folders.
 */
#include "update/MacOSUpdateDownload.h"

#include "update/MacOSUpdateError.h"
#include "update/MacOSUpdateInstaller.h"
#include "update/MacOSUpdateSignature.h"
#include "update/StageHold.h"
#include "update/TreeOperations.h"
#include "update/UpdatePackage.h"

#include "files/AtomicFile.h"
#include "plist/PropertyList.h"
#include "ui/Cancellation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {

namespace {

using Kind = MacOSUpdateError::Kind;

constexpr qint64 kMaximumInfoSize = 262'144;

// One download at a time, on a thread of its own.
QThreadPool& transferPool() {
    // The pool is allocated once and not deleted, so no destructor waits for its thread when the
    // program's statics are torn down.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("Tessiv.UpdateTransfer"));
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

QThreadPool& verificationPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("tessiv.update.verify"));
        p->setMaxThreadCount(1);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

// Without braces a UUID is 36 characters with hyphens at 8, 13, 18 and 23, the shape
// MacOSUpdateInstaller::isStageName() looks for after its prefix.
QString newName(const QString& prefix) { return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Links are not followed, so a symbolic link fails the directory tests built on this.
bool lstatOf(const QString& path, struct stat& status) {
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The installed directory and the folder holding it must be the effective
// user's own (never root's), so that the update can replace it.
bool isWritableInstallation(const QString& application) {
    struct stat self {};
    struct stat parent {};
    const uid_t user = ::geteuid();
    // The parent counts as much as the application, because the swap changes an entry in the
    // parent folder.
    return lstatOf(application, self) && S_ISDIR(self.st_mode) && lstatOf(QFileInfo(application).path(), parent) &&
           S_ISDIR(parent.st_mode) && user != 0 && self.st_uid == user && parent.st_uid == user &&
           ::access(QFile::encodeName(QFileInfo(application).path()).constData(), W_OK) == 0;
}

// A real directory holding a real bin/: the form of an application
// directory, whatever its Info.plist says. What the Info.plist names is
// the application's identity, checked on its own.
bool isApplicationDirectory(const QString& path) {
    struct stat status {};
    return lstatOf(path, status) && S_ISDIR(status.st_mode) && lstatOf(path + QStringLiteral("/bin"), status) &&
           S_ISDIR(status.st_mode);
}

bool makePrivateFolder(const QString& path) { return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0; }

// Device and inode together identify a directory, so this notices when the path has come to name a
// different one.
bool isSameDirectory(int fd, const QString& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && lstatOf(path, named) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Runs a blocking step on a pool and hands back its value or its exception.
template <typename T, typename F>
QCoro::Task<T> onPool(QThreadPool& pool, F step) {
    // The exception travels as a value because Qt would replace a type it does not know, such as
    // MacOSUpdateError, with QUnhandledException, and the callers' handlers would no longer match
    // it.
    auto future = QtConcurrent::run(&pool, [step = std::move(step)]() -> std::pair<std::optional<T>, std::exception_ptr> {
        try {
            return {step(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    auto result = co_await future;
    if (result.second) std::rethrow_exception(result.second);
    // The optional is filled whenever no exception was stored, so it can be read here without a
    // test.
    co_return std::move(*result.first);
}

// Everything that happens to the downloaded package, on a worker thread.
PreparedMacOSUpdate stage(const QString& staging, const QString& work, const QString& installed,
                          const QString& identifier, const QString& version, const std::vector<QByteArray>& trusted,
                          const std::stop_token& stop) {
    // The steps themselves are not given the stop token, so a cancellation takes effect between
    // them.
    throwIfCancelled(stop);
    const QString volume = work + QStringLiteral("/volume");
    UpdatePackage::extract(work + QStringLiteral("/update.tsvpkg"), volume, trusted);
    throwIfCancelled(stop);

    // Exactly one application directory with the installed identifier.
    QString candidate;
    int found = 0;
    for (const auto& name : QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = volume + u'/' + name;
        if (MacOSUpdateDownload::bundleIdentifier(path) == identifier) {
            candidate = path;
            ++found;
        }
    }
    // Zero matches means a package for something else; two or more leave no way to tell which one
    // is meant. Both are refused.
    if (found != 1) throw MacOSUpdateError(Kind::wrongApplication);
    MacOSUpdateSignature::validate(candidate, installed, version, trusted);
    throwIfCancelled(stop);

    // The copy takes the installed directory's own name, since the installer looks for that name
    // inside the stage. It also has to lie on the installation's file system, because the later
    // exchange cannot cross file systems.
    const QString copy = staging + u'/' + QFileInfo(installed).fileName();
    if (!update::copyTree(candidate, copy)) throw MacOSUpdateError(Kind::install);
    throwIfCancelled(stop);
    // The first check covered the unpacked tree; this one covers the files actually written to the
    // stage, which are the ones that get installed.
    MacOSUpdateSignature::validate(copy, installed, version, trusted);
    return PreparedMacOSUpdate{staging, copy, installed, version};
}

}  // namespace

std::optional<QString> MacOSUpdateDownload::bundleIdentifier(const QString& application) {
    if (!isApplicationDirectory(application)) return std::nullopt;
    int error = 0;
    const auto bytes = platform::AtomicFile::read(application + QStringLiteral("/Info.plist"), kMaximumInfoSize, error);
    if (!bytes || bytes->isEmpty()) return std::nullopt;
    const auto value = platform::PropertyList::parse(*bytes);
    if (!value || value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const auto info = value->toMap();
    const auto type = info.value(QStringLiteral("CFBundlePackageType"));
    const auto identifier = info.value(QStringLiteral("CFBundleIdentifier"));
    // The types are tested before the text because QVariant would convert other values: an integer
    // 5 as identifier would otherwise pass as "5".
    if (type.typeId() != QMetaType::QString || type.toString() != u"APPL" || identifier.typeId() != QMetaType::QString ||
        identifier.toString().isEmpty()) {
        return std::nullopt;
    }
    return identifier.toString();
}

QCoro::Task<PreparedMacOSUpdate> MacOSUpdateDownload::prepare(RemoteConfiguration::MacOSUpdate release,
                                                              QString installedApp, UpdateTransfer::Progress onProgress,
                                                              std::function<void()> onVerifying, std::stop_token stop,
                                                              Options options) {
    // The arguments are taken by value: the coroutine outlives the call at its first suspension,
    // and references to the caller's temporaries would dangle.
    throwIfCancelled(stop);
    if (!isApplicationDirectory(installedApp)) throw MacOSUpdateError(Kind::installationLocation);
    if (!UpdateTransfer::isHTTPS(release.downloadURL)) throw MacOSUpdateError(Kind::download);
    // Later steps compare and build paths from this resolved form. It is empty when the path no
    // longer exists, which is tested together with the identifier.
    const QString installed = QFileInfo(installedApp).canonicalFilePath();
    const auto identifier = bundleIdentifier(installed);
    if (installed.isEmpty() || !identifier) throw MacOSUpdateError(Kind::wrongApplication);
    if (!isWritableInstallation(installed)) throw MacOSUpdateError(Kind::installationLocation);
    // An installation that stopped half-way can leave a stage behind; while
    // no installer holds the installation, stages whose owner is gone are
    // ours to remove. Another run's stage is held by its owner and stays.
    const int lock = MacOSUpdateInstaller::lockInstallation(installed);
    // The lock stays held until the new stage has its own hold. Otherwise another run's clean-up
    // could find the folder between its creation and the hold and remove it as abandoned. Failing
    // to get the lock skips the clean-up but does not stop the update.
    if (lock >= 0) MacOSUpdateInstaller::removeStaleStages(installed);
    const QString staging = QFileInfo(installed).path() + u'/' + newName(QStringLiteral(".tessiv-update-"));
    const bool made = makePrivateFolder(staging);
    const auto hold = made ? StageHold::take(staging) : nullptr;
    if (lock >= 0) ::close(lock);
    // Without the installation's lock another run's clean-up may have met the
    // new stage before it was held: it must still be the one made here.
    if (!made || !hold || !isSameDirectory(hold->descriptor(), staging))
        throw MacOSUpdateError(Kind::installationLocation);
    const QString temporary = QFileInfo(QDir::tempPath()).canonicalFilePath();
    const QString work = temporary + u'/' + newName(QStringLiteral("tessiv-update-"));
    if (temporary.isEmpty() || !makePrivateFolder(work)) {
        // The handler further down does not cover this point yet, so the staging folder is removed
        // here.
        update::removeTree(staging);
        throw MacOSUpdateError(Kind::download);
    }
    const auto trusted = options.trustedKeys.empty() ? MacOSUpdateSignature::trustedKeys() : options.trustedKeys;

    try {
        if (onProgress) onProgress(std::nullopt);
        const QUrl url = release.downloadURL;
        const QString package = work + QStringLiteral("/update.tsvpkg");
        // The step returns a value because onPool() keeps its result in an optional, which cannot
        // hold void. The captures are copies, as the step runs on another thread.
        auto download = onPool<bool>(transferPool(), [onProgress, ssl = options.ssl, url, package, stop] {
            UpdateTransfer(onProgress, ssl).download(url, package, stop);
            return true;
        });
        co_await std::move(download);
        throwIfCancelled(stop);
        if (onVerifying) onVerifying();
        auto verify = onPool<PreparedMacOSUpdate>(
            verificationPool(), [staging, work, installed, identifier = *identifier, version = release.version,
                                 trusted, stop] { return stage(staging, work, installed, identifier, version, trusted, stop); });
        auto prepared = co_await std::move(verify);
        // With the hold in the result, the stage stays claimed after this coroutine ends, and
        // removeStaleStages() passes over it.
        prepared.hold = hold;
        // stage() does not look at the token after its last check, so a stop requested during that
        // check is caught here. The exception goes through the handler below, which removes both
        // folders.
        if (stop.stop_requested()) {
            prepared.discard();
            throw Cancelled();
        }
        // On success the staging folder stays, because it holds the copy that the result points
        // to.
        update::removeTree(work);
        co_return prepared;
    } catch (...) {
        update::removeTree(work);
        update::removeTree(staging);
        throw;
    }
}

}  // namespace tessiv
