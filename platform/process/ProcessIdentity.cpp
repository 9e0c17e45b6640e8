/*
 * Looks up single facts about a process in /proc and wraps the pidfd system calls. The /proc
 * readers take a process number and return nothing when it is not positive or its entry cannot be
 * read. The other pidfd functions work on a descriptor that the caller gets from openPidfd and
 * must close.
 */
#include "process/ProcessIdentity.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessiv::platform {

namespace {

QByteArray procPath(pid_t pid, const char* entry) {
    QByteArray path = "/proc/" + QByteArray::number(pid);
    if (*entry) path += '/' + QByteArray(entry);
    return path;
}

}  // namespace

std::optional<QByteArray> ProcessIdentity::startTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    QFile file(QString::fromLatin1(procPath(pid, "stat")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto text = file.read(4096);
    // The command name may hold spaces and parentheses; fields follow the last ')'.
    const auto close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // The text after ") " starts with field 3, so field 22 of the file is at index 19 and at least
    // 20 parts are needed.
    const auto fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(19).isEmpty()) return std::nullopt;
    return fields.at(19);
}

std::optional<FileIdentity> ProcessIdentity::executable(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    struct stat info {};
    if (::stat(procPath(pid, "exe").constData(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<uid_t> ProcessIdentity::user(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    struct stat info {};
    if (::stat(procPath(pid, "").constData(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

int ProcessIdentity::openPidfd(pid_t pid) {
    if (pid <= 0) return -1;
    // Called through syscall(): this C library's declarations lack C linkage.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool ProcessIdentity::isRunning(int pidfd) {
    // poll skips a negative descriptor and would return 0, the same as for a running process,
    // hence the separate test below. The zero timeout makes this a check and not a wait; a poll
    // error counts as not running.
    struct pollfd entry {pidfd, POLLIN, 0};
    // A pidfd turns readable when its process has exited.
    return pidfd >= 0 && ::poll(&entry, 1, 0) == 0;
}

bool ProcessIdentity::signal(int pidfd, int number) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0) == 0;
}

}  // namespace tessiv::platform
