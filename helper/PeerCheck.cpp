#include "PeerCheck.h"

#include "ipc/PeerCredentials.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tessiv::helper {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Field 22 of /proc/PID/stat: when the process started, in clock ticks.
std::optional<QByteArray> startTime(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto text = file.readAll();
    // The command name may hold spaces and parentheses; fields follow the last ')'.
    const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20) return std::nullopt;
    return fields.at(19);
}

std::optional<std::pair<dev_t, ino_t>> executableIdentity(const QByteArray& exePath) {
    struct stat info {};
    if (::stat(exePath.constData(), &info) != 0) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

bool stillRunning(int pidfd) {
    struct pollfd entry {pidfd, POLLIN, 0};
    // A pidfd turns readable when its process has exited.
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace

std::optional<uid_t> PeerCheck::admit(int socketFd) const {
    const auto credentials = platform::PeerCredentials::of(socketFd);
    if (!credentials || credentials->pid <= 0) return std::nullopt;
    const pid_t pid = credentials->pid;

    int pidfdValue = -1;
    socklen_t length = sizeof pidfdValue;
    std::optional<QByteArray> startedBefore;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfdValue, &length) != 0) {
        // Older kernels: a pidfd from the PID, with the start time checked
        // around the executable so that a reused PID is noticed.
        startedBefore = startTime(pid);
        if (!startedBefore) return std::nullopt;
        pidfdValue = int(::syscall(SYS_pidfd_open, pid, 0));
    }
    const Descriptor pidfd(pidfdValue);
    if (pidfd.get() < 0) return std::nullopt;

    const auto exeLink = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + "/exe";
    const auto before = executableIdentity(exeLink);
    const Descriptor executable(::open(exeLink.constData(), O_RDONLY | O_CLOEXEC));
    char target[4096];
    const auto targetLength = ::readlink(exeLink.constData(), target, sizeof target - 1);
    if (!before || executable.get() < 0 || targetLength <= 0) return std::nullopt;
    const auto path = QFile::decodeName(QByteArray(target, targetLength));

    if (!m_requirement.check(executable.get(), platform::CodeSignature::pathFor(path))) return std::nullopt;

    // The same process must still run the same file: an exit, an exec or a
    // reused PID during the check refuses the peer.
    if (!stillRunning(pidfd.get()) || executableIdentity(exeLink) != before) return std::nullopt;
    if (startedBefore && startTime(pid) != startedBefore) return std::nullopt;
    return credentials->uid;
}

}  // namespace tessiv::helper
