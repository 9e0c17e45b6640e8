/*
 * Keeps one small JSON file per core work directory, so that a later run can clean up after one
 * that died. begin records the owning process, started replaces that with a record that also
 * identifies the core, and forget deletes it. stopOrphans first goes through the records, ending
 * cores whose owner is gone, and then through the work directories themselves, deleting the
 * abandoned ones. Processes are matched by PID and start time together, since a PID alone can be
 * reused.
 */
#include "engine/CoreRecords.h"

#include "engine/CancellableSleep.h"
#include "files/AtomicFile.h"
#include "process/ProcessIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cstdio>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {

namespace {

using platform::ProcessIdentity;
using Clock = std::chrono::steady_clock;

constexpr qint64 kMaximumRecord = 4096;

// A core of 0 means that only begin has written the record, so no process is known yet.
struct Record {
    QString workDirectory;
    pid_t owner = 0;
    QByteArray ownerStarted;
    pid_t core = 0;
    QByteArray coreStarted;
    platform::FileIdentity executable;
};

// Missing keys read as empty or 0, and broken JSON as an empty object, which then fails the
// directory check. A record from begin therefore parses, with core 0, while one without an owner
// or its start time is refused.
std::optional<Record> parse(const CoreRecords& records, const QByteArray& bytes) {
    const auto object = QJsonDocument::fromJson(bytes).object();
    Record record;
    record.workDirectory = object.value(QStringLiteral("directory")).toString();
    record.owner = pid_t(object.value(QStringLiteral("owner")).toInteger());
    record.ownerStarted = object.value(QStringLiteral("ownerStarted")).toString().toLatin1();
    record.core = pid_t(object.value(QStringLiteral("core")).toInteger());
    record.coreStarted = object.value(QStringLiteral("coreStarted")).toString().toLatin1();
    record.executable.device = dev_t(object.value(QStringLiteral("device")).toInteger());
    record.executable.inode = ino_t(object.value(QStringLiteral("inode")).toInteger());
    if (!records.isWorkDirectory(record.workDirectory) || record.owner <= 0 || record.ownerStarted.isEmpty()) {
        return std::nullopt;
    }
    return record;
}

QJsonObject ownerFields(const QString& workDirectory) {
    return {{QStringLiteral("directory"), workDirectory},
            {QStringLiteral("owner"), qint64(::getpid())},
            {QStringLiteral("ownerStarted"),
             QString::fromLatin1(ProcessIdentity::startTime(::getpid()).value_or(QByteArray()))}};
}

// The working directories of the processes this user may look at.
QSet<QString> directoriesInUse() {
    QSet<QString> inUse;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric) continue;
        char target[4096];
        const auto link = QByteArrayLiteral("/proc/") + entry.toLatin1() + "/cwd";
        // readlink adds no terminator, so the length marks the end of the path. It returns -1 for
        // processes that have gone or may not be inspected, and those are skipped.
        const auto length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0) inUse.insert(QFile::decodeName(QByteArray(target, length)));
    }
    return inUse;
}

// A real directory of this user, not a link someone placed in /tmp.
std::optional<struct stat> ownDirectory(const QString& path) {
    struct stat info {};
    // lstat describes a link itself, not its target, so a link to a directory fails the S_ISDIR
    // test.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    return info;
}

// Ends a process through its pidfd: SIGTERM, SIGKILL once the grace is over,
// then waits as long again for it to be gone.
QCoro::Task<void> end(int pidfd, std::chrono::milliseconds grace, std::chrono::milliseconds poll) {
    ProcessIdentity::signal(pidfd, SIGTERM);
    auto deadline = Clock::now() + grace;
    while (ProcessIdentity::isRunning(pidfd) && Clock::now() < deadline) co_await sleepFor(poll, {});
    if (!ProcessIdentity::isRunning(pidfd)) co_return;
    ProcessIdentity::signal(pidfd, SIGKILL);
    // This wait is bounded too, so a process that will not go away cannot hold up the sweep for
    // ever.
    deadline = Clock::now() + grace;
    while (ProcessIdentity::isRunning(pidfd) && Clock::now() < deadline) co_await sleepFor(poll, {});
}

}  // namespace

CoreRecords::CoreRecords(QString directory, QString workParent)
    : m_directory(std::move(directory)), m_workParent(std::move(workParent)) {}

QString CoreRecords::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/tessiv/cores");
}

bool CoreRecords::isWorkDirectory(const QString& path) const {
    static const QRegularExpression pattern(QStringLiteral(R"(^tessiv-core\.[A-Za-z0-9]{6}$)"));
    const QString prefix = m_workParent + QLatin1Char('/');
    return path.startsWith(prefix) && pattern.match(path.mid(prefix.size())).hasMatch();
}

QString CoreRecords::recordPath(const QString& workDirectory) const {
    return m_directory + QLatin1Char('/') + QFileInfo(workDirectory).fileName() + QStringLiteral(".json");
}

bool CoreRecords::write(const QString& workDirectory, const QByteArray& bytes) const {
    if (!QDir().mkpath(m_directory)) return false;
    // Renamed into place, never synced: a power loss ends the core as well,
    // and a launch on the main thread must not wait for the disk.
    const QString path = recordPath(workDirectory);
    // The sweep lists names ending in .json, so a leftover .json.new is not taken for a record.
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        file.remove();
        return false;
    }
    file.close();
    // rename() replaces an existing file in one step, which started relies on to overwrite the
    // record from begin; QFile::rename would refuse. The file is closed first so that its buffered
    // bytes are written out before it takes the final name.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        file.remove();
        return false;
    }
    return true;
}

bool CoreRecords::begin(const QString& workDirectory) const {
    return write(workDirectory, QJsonDocument(ownerFields(workDirectory)).toJson(QJsonDocument::Compact));
}

// The device and inode come from stat, which follows links, so they are those of the real program
// file and can be compared with what the process runs. If this returns false, the record from
// begin stays in place.
bool CoreRecords::started(const QString& workDirectory, pid_t pid, const QString& executable) const {
    auto object = ownerFields(workDirectory);
    struct stat info {};
    const auto started = ProcessIdentity::startTime(pid);
    if (!started || ::stat(QFile::encodeName(executable).constData(), &info) != 0) return false;
    object.insert(QStringLiteral("core"), qint64(pid));
    object.insert(QStringLiteral("coreStarted"), QString::fromLatin1(*started));
    object.insert(QStringLiteral("executable"), executable);
    object.insert(QStringLiteral("device"), qint64(info.st_dev));
    object.insert(QStringLiteral("inode"), qint64(info.st_ino));
    return write(workDirectory, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void CoreRecords::forget(const QString& workDirectory) const { QFile::remove(recordPath(workDirectory)); }

QCoro::Task<CoreRecords::Sweep> CoreRecords::stopOrphans(std::chrono::milliseconds grace,
                                                        std::chrono::milliseconds poll) const {
    Sweep sweep;
    QSet<QString> owned;     // recorded by a run that still runs
    QSet<QString> orphaned;  // recorded by a run that is gone
    const QDir folder(m_directory);
    for (const QString& name : folder.entryList({QStringLiteral("tessiv-core.*.json")}, QDir::Files)) {
        const QString path = folder.filePath(name);
        int status = 0;
        const auto bytes = platform::AtomicFile::read(path, kMaximumRecord, status);
        const auto record = bytes ? parse(*this, *bytes) : std::nullopt;
        if (!record) {
            // Without a usable record the directory counts as unrecorded, and the age rule below
            // decides about it.
            QFile::remove(path);
            continue;
        }
        // If the owner was PID 500 and that number now belongs to a newer process, the start times
        // differ and the record is orphaned. A PID no longer in use gives no start time, which is
        // unequal as well. Records of this run match and are left alone.
        if (ProcessIdentity::startTime(record->owner) == record->ownerStarted) {
            owned.insert(record->workDirectory);
            continue;
        }
        orphaned.insert(record->workDirectory);
        if (record->core > 0) {
            const int pidfd = ProcessIdentity::openPidfd(record->core);
            // Checked after the pidfd is open: it cannot move to another process.
            if (pidfd >= 0 && ProcessIdentity::startTime(record->core) == record->coreStarted &&
                ProcessIdentity::executable(record->core) == record->executable &&
                ProcessIdentity::user(record->core) == ::geteuid()) {
                co_await end(pidfd, grace, poll);
                sweep.stopped << record->workDirectory;
            }
            if (pidfd >= 0) ::close(pidfd);
        }
        // Removed only after the wait for the core, so if this run dies during it, the next sweep
        // still finds the record.
        QFile::remove(path);
    }

    // Taken after the orphans were ended: a core has its work directory as working directory and
    // would otherwise still mark it as in use.
    const auto inUse = directoriesInUse();
    const auto now = std::chrono::system_clock::now();
    const QDir temporary(m_workParent);
    for (const QString& name : temporary.entryList({QStringLiteral("tessiv-core.*")},
                                                            QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = temporary.filePath(name);
        if (!isWorkDirectory(path) || owned.contains(path) || inUse.contains(path)) continue;
        const auto info = ownDirectory(path);
        if (!info) continue;
        const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(info->st_mtim.tv_sec));
        // A directory without a record may belong to a run that has only just created it, so it
        // must reach a minimum age. One with an orphaned record goes at once.
        if (!orphaned.contains(path) && now - modified < kUnrecordedGrace) continue;
        std::error_code ignored;
        // The error code overload reports failure without throwing, so one stubborn directory does
        // not stop the sweep; it is just not listed as removed. Links inside are deleted, not
        // followed.
        std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
        if (!ignored) sweep.removed << path;
    }
    co_return sweep;
}

}  // namespace tessiv
