/*
 * Replaces the installed application through a second process started from the same executable.
 * launch() starts that child with a pipe and waits for one ready byte; in the child, run() checks
 * its arguments, opens and locks the directories, sends the byte, waits for the client to exit,
 * validates the staged copy again and exchanges the two directories. It then opens the new client,
 * and exchanges back if that fails. Open descriptors tie the paths to the directories first seen,
 * and the lock on the installed directory also keeps out the stage clean-up used before a
 * download.
 */
#include "update/MacOSUpdateInstaller.h"

#include "update/MacOSUpdateDownload.h"
#include "update/MacOSUpdateError.h"
#include "update/MacOSUpdateSignature.h"
#include "update/StageHold.h"
#include "update/TreeOperations.h"

#include "appdir/ApplicationDirectory.h"
#include "process/ProcessIdentity.h"
#include "service/UpdateVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessiv {

namespace {

using Kind = MacOSUpdateError::Kind;

// A link as the last path component is refused. Close-on-exec keeps the client started at the end
// from inheriting the descriptors, and with them the installation's lock.
constexpr int kDirectoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
constexpr int kReadyTimeoutMilliseconds = 5000;
constexpr std::chrono::milliseconds kParentExitTimeout{60000};

const char* caseName(Kind kind) {
    switch (kind) {
    case Kind::download: return "download";
    case Kind::invalidImage: return "invalidImage";
    case Kind::invalidSignature: return "invalidSignature";
    case Kind::wrongApplication: return "wrongApplication";
    case Kind::wrongVersion: return "wrongVersion";
    case Kind::incompatible: return "incompatible";
    case Kind::installationLocation: return "installationLocation";
    case Kind::install: return "install";
    case Kind::connectionRequired: return "connectionRequired";
    case Kind::proxyRecoveryFailed: return "proxyRecoveryFailed";
    }
    return "install";
}

// Gives an empty string for a path that does not exist; callers test for that.
QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

// The installed directory and the staging directory's name, both sides'
// only shared knowledge.
struct InstallPaths {
    QString destination;
    // A bare name rather than a path: isStageName() leaves no room for a slash, so the stage can
    // only lie directly beside the installation.
    QString stageName;

    QString parent() const { return QFileInfo(destination).path(); }
    QString name() const { return QFileInfo(destination).fileName(); }

    static std::optional<InstallPaths> make(const QString& stageName, const QString& application) {
        const QString destination = canonical(application);
        // The root directory has neither a name nor a parent to swap in.
        if (destination.isEmpty() || destination == u"/"_s ||
            !platform::ApplicationDirectory::isApplicationDirectory(destination)) {
            return std::nullopt;
        }
        if (!MacOSUpdateInstaller::isStageName(stageName)) return std::nullopt;
        return InstallPaths{destination, stageName};
    }
};

// The descriptors the child holds from opening to the end; closing releases
// the installation's lock.
struct Descriptors {
    int parent = -1;
    int stage = -1;
    int installed = -1;
    int staged = -1;

    ~Descriptors() {
        // -1 marks a descriptor that was not opened, so this also cleans up after an
        // openDescriptors() that stopped half-way.
        for (int fd : {staged, installed, stage, parent})
            if (fd >= 0) ::close(fd);
    }
};

// Whether `name` inside `directory` is still the file behind `fd`.
bool matches(int fd, int directory, const QString& name) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0) return false;
    // A symbolic link put in the name's place is compared as the link itself and therefore does
    // not match.
    if (::fstatat(directory, QFile::encodeName(name).constData(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

class Installation {
public:
    // The context is kept by reference and has to outlive the installation.
    Installation(const InstallPaths& paths, QString version, pid_t parent, MacOSUpdateInstaller::Context& context)
        : m_paths(paths), m_version(std::move(version)), m_parent(parent), m_context(context) {}

    int run();

private:
    void log(const QString& message) const {
        if (m_context.log) m_context.log(false, message);
    }
    void logError(const QString& message) const {
        if (m_context.log) m_context.log(true, message);
    }

    bool openDescriptors();
    bool checksHold() const;
    bool isAnotherInstanceRunning() const;
    bool swap() const;
    platform::ApplicationProcesses::LaunchResult openApp(const QStringList& arguments) const;
    int fail(const QString& message);
    void removeStage() const;

    // The path goes through the installed name, so it means the new program after the exchange and
    // the previous one after the exchange is undone.
    QString program() const { return m_paths.destination + u"/bin/Tessiv"_s; }

    InstallPaths m_paths;
    QString m_version;
    pid_t m_parent;
    MacOSUpdateInstaller::Context& m_context;
    Descriptors m_fd;
};

// Everything below the parent is opened relative to its descriptor, so the four directories belong
// together even if a path above them changes meanwhile.
bool Installation::openDescriptors() {
    const QByteArray name = QFile::encodeName(m_paths.name());
    m_fd.parent = ::open(QFile::encodeName(m_paths.parent()).constData(), kDirectoryFlags);
    if (m_fd.parent < 0) return false;
    m_fd.stage = ::openat(m_fd.parent, QFile::encodeName(m_paths.stageName).constData(), kDirectoryFlags);
    if (m_fd.stage < 0) return false;
    struct stat stage {};
    // The stage must be the user's own and its mode exactly 0700, as it was created; 0755 is
    // refused, for example.
    if (::fstat(m_fd.stage, &stage) != 0 || stage.st_uid != ::geteuid() || (stage.st_mode & 07777) != 0700) return false;
    m_fd.installed = ::openat(m_fd.parent, name.constData(), kDirectoryFlags);
    // The attempt does not wait: if a download is cleaning up stages or another installer is at
    // work, this one gives up before anything has changed.
    if (m_fd.installed < 0 || ::flock(m_fd.installed, LOCK_EX | LOCK_NB) != 0) return false;
    m_fd.staged = ::openat(m_fd.stage, name.constData(), kDirectoryFlags);
    return m_fd.staged >= 0;
}

// Called before the validation and again right before the exchange, because validating takes time
// in which a directory could be replaced or a client started.
bool Installation::checksHold() const {
    return matches(m_fd.installed, m_fd.parent, m_paths.name()) &&
           matches(m_fd.stage, m_fd.parent, m_paths.stageName) && matches(m_fd.staged, m_fd.stage, m_paths.name()) &&
           !isAnotherInstanceRunning();
}

bool Installation::isAnotherInstanceRunning() const {
    // An installed directory that no longer reads as an application counts as occupied, so the
    // installation stops.
    if (!MacOSUpdateDownload::bundleIdentifier(m_paths.destination)) return true;
    for (pid_t pid : m_context.processes.processesRunningFrom(m_paths.destination)) {
        // The installer runs from the installed directory itself, so its own process has to be
        // left out along with the client it was started by.
        if (pid == ::getpid() || pid == m_parent) continue;
        logError(u"Another client instance is running (PID %1)."_s.arg(pid));
        return true;
    }
    return false;
}

// The exchange is its own inverse, so a second call puts the previous application back. The
// descriptors follow the directories, not the names: afterwards m_fd.installed is the old
// application inside the stage, and m_fd.staged the new one under the installed name.
bool Installation::swap() const {
    const QByteArray name = QFile::encodeName(m_paths.name());
    // Both names change in one step, so the installed name always holds a
    // whole application; a file system that cannot exchange fails here.
    if (::renameat2(m_fd.stage, name.constData(), m_fd.parent, name.constData(), RENAME_EXCHANGE) != 0) {
        logError(u"Could not exchange the application bundles (errno %1)."_s.arg(errno));
        return false;
    }
    return true;
}

platform::ApplicationProcesses::LaunchResult Installation::openApp(const QStringList& arguments) const {
    const auto launch = m_context.processes.open(program(), arguments, m_parent);
    if (launch.result == platform::ApplicationProcesses::LaunchResult::failed && launch.error != 0)
        logError(u"Could not open the client (POSIX %1)."_s.arg(launch.error));
    return launch.result;
}

// The tree is removed by path, so the name is first checked to still mean the opened stage. After
// a successful exchange this deletes the previous application.
void Installation::removeStage() const {
    if (matches(m_fd.stage, m_fd.parent, m_paths.stageName))
        update::removeTree(m_paths.parent() + u'/' + m_paths.stageName);
}

// Used once the client has exited: the user would otherwise be left without a running application,
// so the installed one is opened with a flag that tells it about the failure. The result is the
// exit code 1.
int Installation::fail(const QString& message) {
    logError(message);
    if (matches(m_fd.installed, m_fd.parent, m_paths.name())) {
        // A running instance takes the request over instead of a new one starting.
        openApp({u"--update-install-failed"_s});
    }
    removeStage();
    return 1;
}

int Installation::run() {
    // Refusals before the ready byte leave everything as it was; they are
    // still logged, so that a failed hand-off can be told apart afterwards.
    if (!openDescriptors()) {
        logError(u"Update installation refused: the installation or its staging directory could not be opened "
                 u"and locked (errno %1)."_s.arg(errno));
        return 1;
    }
    // The watch has to be in place before the ready byte. The client may exit as soon as it reads
    // that byte, and its process ID could then belong to another process.
    if (!m_context.processes.watchExit(m_parent)) {
        logError(u"Update installation refused: could not watch the client's exit (PID %1)."_s.arg(m_parent));
        return 1;
    }
    // A context without this callback counts as a failed signal.
    if (!m_context.signalReady || !m_context.signalReady()) {
        logError(u"Update installation refused: could not tell the client that the installer is ready."_s);
        return 1;
    }
    // The client may still be running after the 60 seconds, so this path neither opens another one
    // nor touches the stage.
    if (!m_context.processes.waitForWatchedExit(kParentExitTimeout)) {
        logError(u"Could not confirm that the client exited (PID %1)."_s.arg(m_parent));
        return 1;
    }
    log(u"Client exited (PID %1)."_s.arg(m_parent));

    const auto stopped = [](Kind kind) { return u"Update installation stopped: %1."_s.arg(QLatin1String(caseName(kind))); };
    if (!checksHold()) return fail(stopped(Kind::install));
    // Validation works on a path; the checksHold() calls on either side of it tie that path to the
    // opened directories.
    const QString candidate = m_paths.parent() + u'/' + m_paths.stageName + u'/' + m_paths.name();
    try {
        if (m_context.trustedKeys.empty())
            MacOSUpdateSignature::validate(candidate, m_paths.destination, m_version);
        else
            MacOSUpdateSignature::validate(candidate, m_paths.destination, m_version, m_context.trustedKeys);
    } catch (const MacOSUpdateError& error) {
        return fail(stopped(error.kind()));
    } catch (...) {
        return fail(u"Update installation stopped due to an unexpected error."_s);
    }
    if (!checksHold() || !swap()) return fail(stopped(Kind::install));
    log(u"Installed the verified update."_s);

    using Result = platform::ApplicationProcesses::LaunchResult;
    switch (openApp({})) {
    case Result::opened:
        log(u"Updated client relaunched."_s);
        removeStage();
        return 0;
    // The descriptors have traded places here: the old application must be found in the stage and
    // the new one under the installed name. Only then, and with no client running from there, is
    // the exchange undone; afterwards the stage holds the failed update and is removed.
    case Result::failed:
        // The previous application now lies in the stage, the new one installed.
        if (matches(m_fd.stage, m_fd.parent, m_paths.stageName) &&
            matches(m_fd.installed, m_fd.stage, m_paths.name()) &&
            matches(m_fd.staged, m_fd.parent, m_paths.name()) && !isAnotherInstanceRunning() && swap()) {
            log(u"Restored the previous application bundle."_s);
            openApp({u"--update-install-failed"_s});
            removeStage();
            return 1;
        }
        // The stage stays, since it may hold the sole copy of the previous application.
        logError(u"Could not restore the previous application bundle."_s);
        return 1;
    // The new client may be running after all, so nothing is swapped back and the previous
    // application is kept in the stage.
    case Result::unknown:
        logError(u"Timed out waiting for the updated client to open. Kept the previous bundle."_s);
        return 1;
    }
    return 1;
}

std::optional<pid_t> parseProcess(const QString& text) {
    // The largest accepted ID, 2147483647, has ten digits. A ten-digit value above it, such as
    // 4294967295, is refused by the range test below, as are 0 and 1.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 2 || value > std::numeric_limits<qint32>::max()) return std::nullopt;
    return pid_t(value);
}

QString selfExecutable() { return canonical(u"/proc/self/exe"_s); }

bool writeReadyByte() {
    // The parent may be gone already: a closed pipe must fail the write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // launch() accepts exactly this byte as the signal.
    const char ready = 'R';
    ssize_t written = -1;
    do {
        written = ::write(STDOUT_FILENO, &ready, 1);
    } while (written < 0 && errno == EINTR);
    if (written != 1) return false;
    // Nothing else goes to the parent's pipe.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    return true;
}

// The message is passed as an argument to "%s", so a percent sign in a path or version is not read
// as a format.
void systemLog(bool error, const QString& message) {
    static const bool opened = [] {
        ::openlog("local.tessiv.macos.update/installation", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    ::syslog(error ? LOG_ERR : LOG_NOTICE, "%s", message.toUtf8().constData());
    // Started by hand, the installer says why it ends; started by the
    // client, its standard error is the null device.
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

}  // namespace

bool MacOSUpdateInstaller::isStageName(const QString& name) {
    const QString prefix = QLatin1String(kStagePrefix);
    if (!name.startsWith(prefix)) return false;
    const QString rest = name.mid(prefix.size());
    // After the prefix comes a UUID in the form 8-4-4-4-12: 32 hexadecimal digits of either case
    // and hyphens at 8, 13, 18 and 23.
    if (rest.size() != 36) return false;
    for (int i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // isxdigit() is defined only for values of an unsigned char, so characters beyond ASCII
        // are replaced by 0, which is no digit.
        if (dash ? c != u'-' : !isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0)) return false;
    }
    return true;
}

std::optional<MacOSUpdateInstaller::Location> MacOSUpdateInstaller::Location::current() {
    const auto application = platform::ApplicationDirectory::located();
    const QString executable = selfExecutable();
    if (!application || executable.isEmpty()) return std::nullopt;
    return Location{*application, executable};
}

MacOSUpdateInstaller::Child MacOSUpdateInstaller::launch(const PreparedMacOSUpdate& update) {
    const auto location = Location::current();
    if (!location) throw MacOSUpdateError(Kind::installationLocation);
    return launch(update, *location);
}

MacOSUpdateInstaller::Child MacOSUpdateInstaller::launch(const PreparedMacOSUpdate& update, const Location& location) {
    if (location.executable.isEmpty()) throw MacOSUpdateError(Kind::installationLocation);
    // Only the stage's last path component is used, because that is what the child receives and
    // rebuilds its paths from.
    const auto paths = InstallPaths::make(QFileInfo(update.directory).fileName(), location.application);
    if (!paths) throw MacOSUpdateError(Kind::installationLocation);
    const QString stage = paths->parent() + u'/' + paths->stageName;
    // The rebuilt paths must equal those in the prepared update; otherwise the child would work on
    // other directories than the ones that were checked.
    if (paths->destination != canonical(update.destination) || stage != QDir::cleanPath(update.directory) ||
        stage + u'/' + paths->name() != QDir::cleanPath(update.app)) {
        throw MacOSUpdateError(Kind::installationLocation);
    }

    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    // run() receives the last three of these: the stage name, the version and this process's ID,
    // which the child compares with its actual parent.
    const std::vector<QByteArray> arguments{QFile::encodeName(location.executable), kMode,
                                            QFile::encodeName(paths->stageName), update.version.toUtf8(),
                                            QByteArray::number(::getpid())};
    // A session of its own: the child outlives the application and its terminal.
    int error = 0;
    // The write end is closed here right after the start. Were it kept open, a child that died
    // early would not end the stream, and the wait would last until the timeout.
    const pid_t pid = platform::spawnInOwnSession(arguments, pipe[1], error);
    ::close(pipe[1]);
    if (error != 0) {
        ::close(pipe[0]);
        throw std::system_error(error, std::generic_category());
    }

    // Unlike the number, this descriptor keeps meaning the same process, so a later signal cannot
    // reach a different one that got the same ID.
    const int pidfd = platform::ProcessIdentity::openPidfd(pid);
    struct pollfd entry {pipe[0], POLLIN, 0};
    int ready = -1;
    do {
        ready = ::poll(&entry, 1, kReadyTimeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    char byte = 0;
    // A timeout, a stream that ended without data and any other byte all count as not ready.
    const bool signalled = ready == 1 && ::read(pipe[0], &byte, 1) == 1 && byte == 'R';
    ::close(pipe[0]);
    // The descriptor goes to the caller with the child and is -1 when it could not be opened.
    if (signalled) return Child{pid, pidfd};

    // A child that did not report in time is asked to end and then waited for, so that it neither
    // goes on with the installation later nor remains as a zombie.
    if (pidfd >= 0) {
        if (platform::ProcessIdentity::isRunning(pidfd)) platform::ProcessIdentity::signal(pidfd, SIGTERM);
        ::close(pidfd);
    } else {
        ::kill(pid, SIGTERM);
    }
    ::waitpid(pid, nullptr, 0);
    throw MacOSUpdateError(Kind::install);
}

int MacOSUpdateInstaller::run(const QStringList& arguments, Context& context) {
    const auto refuse = [&context](const QString& why) {
        if (context.log) context.log(true, u"Update installation refused: %1."_s.arg(why));
        return 1;
    };
    if (arguments.size() != 3) {
        return refuse(u"expected the staging directory's name, the version and the client's process ID, "
                      u"got %1 arguments"_s.arg(arguments.size()));
    }
    const auto paths = InstallPaths::make(arguments.at(0), context.location.application);
    if (!paths) return refuse(u"not a staging directory of this installation"_s);
    const QString& version = arguments.at(1);
    // The limit counts UTF-8 bytes, not characters.
    if (version.toUtf8().size() > kMaximumVersionBytes || !UpdateVersion::parse(version))
        return refuse(u"not a version"_s);
    const auto parent = parseProcess(arguments.at(2));
    // If the client has already exited, the child has been given another parent and the comparison
    // fails.
    if (!parent || *parent != context.processes.parentProcess())
        return refuse(u"the process ID is not this installer's parent"_s);
    // Both executables are resolved before they are compared, so the installer continues only when
    // the client that started it runs the same program file.
    const auto parentProgram = context.processes.executablePath(*parent);
    const QString own = canonical(context.location.executable);
    if (!parentProgram || own.isEmpty() || canonical(*parentProgram) != own)
        return refuse(u"the parent is not this client (PID %1)"_s.arg(*parent));
    // The temporary object lives until run() has returned, and its descriptors hold the lock for
    // that long.
    return Installation(*paths, version, *parent, context).run();
}

int MacOSUpdateInstaller::run(const QStringList& arguments) {
    const auto location = Location::current();
    if (!location) {
        systemLog(true, u"Update installation refused: the client's own application directory was not found."_s);
        return 1;
    }
    platform::SystemApplicationProcesses processes;
    // The empty key list selects the validation with the default keys.
    Context context{*location, processes, writeReadyByte, systemLog, {}};
    return run(arguments, context);
}

// The caller owns the returned descriptor, and closing it releases the lock. -1 covers both a
// directory that cannot be opened and a lock held elsewhere.
int MacOSUpdateInstaller::lockInstallation(const QString& application) {
    const int fd = ::open(QFile::encodeName(application).constData(), kDirectoryFlags);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Meant to be called with the installation locked, as a stage just created by another run may not
// have its hold yet.
void MacOSUpdateInstaller::removeStaleStages(const QString& application) {
    const QString parent = QFileInfo(application).path();
    const int directory = ::open(QFile::encodeName(parent).constData(), kDirectoryFlags);
    if (directory < 0) return;
    const auto names = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto& name : names) {
        if (!isStageName(name)) continue;
        struct stat status {};
        if (::fstatat(directory, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The same owner and mode that openDescriptors() asks for; anything else with a matching
        // name is left alone.
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) continue;
        // A stage that is being prepared or is ready belongs to its run.
        const auto hold = StageHold::take(parent + u'/' + name);
        if (!hold) continue;
        // `hold` lives to the end of this pass, so the stage stays claimed while its tree is
        // removed.
        update::removeTree(parent + u'/' + name);
    }
    ::close(directory);
}

}  // namespace tessiv
