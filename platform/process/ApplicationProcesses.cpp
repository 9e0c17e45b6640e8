/*
 * Answers questions about other processes from /proc and starts programs detached from this one.
 * The parent's end is awaited in two steps: watchExit opens a pidfd and checks that the number
 * still belongs to the parent, and waitForWatchedExit then polls that descriptor, which the object
 * keeps until the next watch or its own end. Launching goes through spawnInOwnSession, after which
 * the new process is observed for a short time to tell a start from an early end.
 */
#include "process/ApplicationProcesses.h"

#include "process/ProcessIdentity.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessiv::platform {

namespace {

// Adding the slash keeps siblings apart: /opt/app matches /opt/app/bin/x but not /opt/app2/x. The
// directory itself does not count as inside.
bool isInside(const QString& path, const QString& directory) {
    const QString root = QDir::cleanPath(directory);
    return !root.isEmpty() && path.startsWith(root + u'/');
}

// Polls a pidfd; -1 on error, 0 when still running after `timeout`, 1 when it ended.
int waitForExit(int pidfd, std::chrono::milliseconds timeout) {
    struct pollfd entry {pidfd, POLLIN, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, int(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        return ready == 0 ? 0 : 1;
    }
}

}  // namespace

pid_t spawnInOwnSession(const std::vector<QByteArray>& arguments, int output, int& error) {
    if (arguments.empty()) {
        error = EINVAL;
        return -1;
    }
    std::vector<QByteArray> storage = arguments;
    std::vector<char*> argv;
    for (auto& item : storage) argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added: `output` is copied to descriptor 1 before
    // everything from 3 upwards is closed. With the close first, there would be nothing left to
    // copy.
    if (output >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // No descriptor of ours (pipes, locks, sockets) reaches the program.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The signal mask and ignored signals survive an exec, so both are reset; otherwise a signal
    // blocked or ignored here would stay so in the new program.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The C library reports a program that cannot be executed here.
    error = ::posix_spawn(&pid, storage.front().constData(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

SystemApplicationProcesses::~SystemApplicationProcesses() {
    if (m_watch >= 0) ::close(m_watch);
}

pid_t SystemApplicationProcesses::parentProcess() const { return ::getppid(); }

std::optional<QString> SystemApplicationProcesses::executablePath(pid_t pid) const {
    if (pid <= 0) return std::nullopt;
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    QByteArray buffer(4096, '\0');
    const ssize_t size = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
    // A completely filled buffer may mean a truncated link, which would name the wrong file.
    if (size <= 0 || size >= buffer.size()) return std::nullopt;
    buffer.truncate(size);
    // The kernel marks a program removed or replaced since it started.
    if (buffer.endsWith(" (deleted)")) return std::nullopt;
    const QString path = QFile::decodeName(buffer);
    // A name that does not survive decoding and encoding again would lead to a different file
    // later, so no path is given.
    if (QFile::encodeName(path) != buffer) return std::nullopt;
    return path;
}

std::vector<pid_t> SystemApplicationProcesses::processesRunningFrom(const QString& directory) const {
    std::vector<pid_t> found;
    const uid_t user = ::geteuid();
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number || pid <= 0) continue;
        // `user` returns nothing for a process that has just ended, which compares unequal and
        // skips the entry.
        if (ProcessIdentity::user(pid) != user) continue;
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        QByteArray buffer(4096, '\0');
        const ssize_t size = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
        if (size <= 0 || size >= buffer.size()) continue;
        buffer.truncate(size);
        // Unlike in executablePath, a deleted program still counts: the suffix of 10 characters is
        // cut and the old location is tested.
        if (buffer.endsWith(" (deleted)")) buffer.chop(10);
        if (isInside(QFile::decodeName(buffer), directory)) found.push_back(pid);
    }
    return found;
}

bool SystemApplicationProcesses::watchExit(pid_t pid) {
    if (m_watch >= 0) ::close(m_watch);
    // Opened before getppid is asked. The other way round, the parent could end between the two
    // calls and the pidfd could belong to a process that took over its number.
    m_watch = ProcessIdentity::openPidfd(pid);
    if (m_watch < 0) return false;
    // The pidfd was opened for whatever process holds the number now: only
    // while it is still our parent is it the one meant.
    if (::getppid() != pid) {
        ::close(m_watch);
        m_watch = -1;
        return false;
    }
    return true;
}

bool SystemApplicationProcesses::waitForWatchedExit(std::chrono::milliseconds timeout) {
    return m_watch >= 0 && waitForExit(m_watch, timeout) == 1;
}

ApplicationProcesses::Launch SystemApplicationProcesses::open(const QString& program, const QStringList& arguments,
                                                              pid_t exitedParent) {
    std::vector<QByteArray> argv{QFile::encodeName(program)};
    for (const auto& argument : arguments) argv.push_back(argument.toLocal8Bit());
    int error = 0;
    const pid_t pid = spawnInOwnSession(argv, -1, error);
    if (error != 0) return {LaunchResult::failed, error};
    if (pid == exitedParent || pid == ::getpid()) return {LaunchResult::failed, 0};

    const int pidfd = ProcessIdentity::openPidfd(pid);
    if (pidfd < 0) return {LaunchResult::unknown, 0};
    const int ended = waitForExit(pidfd, kAliveAfter);
    ::close(pidfd);
    if (ended < 0) return {LaunchResult::unknown, 0};
    if (ended == 0) return {LaunchResult::opened, 0};
    int status = 0;
    // The pidfd has already reported the end, so this only collects the status. Exit status 1 or
    // death by a signal becomes failed with error 0, which sets it apart from a program that could
    // not be started, where error is the errno.
    if (::waitpid(pid, &status, 0) != pid) return {LaunchResult::unknown, 0};
    // A launch that found the application running hands the request over and ends with 0.
    const bool handedOver = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {handedOver ? LaunchResult::opened : LaunchResult::failed, 0};
}

}  // namespace tessiv::platform
