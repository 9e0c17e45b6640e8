/*
 * Decides whether the process behind a socket may be a client. identify() takes the user and a
 * pidfd from the connection; verify() then opens the running executable, checks its signature and
 * digest, and makes sure the process has not changed meanwhile. The AdmittedPeer it returns keeps
 * the file's identity, which sent() compares for later messages.
 */
#include "PeerCheck.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
// Lets the code build with headers that lack the option; a kernel without it fails getsockopt and
// leads to the fallback in identify().
#define SO_PEERPIDFD 77
#endif

namespace tessiv::helper {

namespace {

using platform::ProcessIdentity;

// Closes its descriptor on whichever path verify() returns; copying is barred because two owners
// would close it twice.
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

std::optional<platform::FileIdentity> identityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return platform::FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

ProcessHandle::~ProcessHandle() {
    if (m_pidfd >= 0) ::close(m_pidfd);
}

bool AdmittedPeer::sent(const platform::PeerCredentials& sender) const {
    return sender.pid == m_process->pid() && sender.uid == m_uid && m_process->isRunning() &&
           ProcessIdentity::executable(m_process->pid()) == m_executable;
}

std::optional<PeerCandidate> PeerCheck::identify(int socketFd) {
    const auto credentials = platform::PeerCredentials::of(socketFd);
    if (!credentials || credentials->pid <= 0) return std::nullopt;
    PeerCandidate candidate;
    candidate.uid = credentials->uid;
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
        // Older kernels: a pidfd from the PID, with the start time checked
        // around the executable so that a reused PID is noticed.
        candidate.startedBefore = ProcessIdentity::startTime(credentials->pid);
        // Read before the pidfd is opened: if the PID passes to another process in between,
        // verify() finds a different start time.
        if (!candidate.startedBefore) return std::nullopt;
        pidfd = ProcessIdentity::openPidfd(credentials->pid);
    }
    if (pidfd < 0) return std::nullopt;
    candidate.process = std::make_shared<const ProcessHandle>(credentials->pid, pidfd);
    return candidate;
}

std::optional<AdmittedPeer> PeerCheck::verify(const PeerCandidate& candidate, const std::function<bool()>& stop) const {
    const pid_t pid = candidate.process->pid();
    const auto exeLink = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + "/exe";
    // Opening the link itself reaches the file the process runs, even if its path has since been
    // replaced.
    const Descriptor executable(::open(exeLink.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char target[4096];
    // readlink adds no terminator, hence the explicit length below. The path serves only to find
    // the signature; the digest comes from the open descriptor.
    const auto targetLength = ::readlink(exeLink.constData(), target, sizeof target - 1);
    if (executable.get() < 0 || targetLength <= 0) return std::nullopt;
    const auto identity = identityOf(executable.get());
    if (!identity) return std::nullopt;
    const auto path = QFile::decodeName(QByteArray(target, targetLength));

    // The small signature first: a file signed otherwise is refused unread.
    const auto signature = platform::CodeSignature::load(platform::CodeSignature::pathFor(path));
    if (!signature || !m_requirement.accepts(*signature)) return std::nullopt;
    const auto digest = m_digests.of(executable.get(), stop);
    if (!digest || !m_requirement.isSatisfiedBy(*signature, *digest)) return std::nullopt;

    // The same process must still run the same file: an exit, an exec or a
    // reused PID during the check refuses the peer.
    if (!candidate.process->isRunning() || ProcessIdentity::executable(pid) != identity) return std::nullopt;
    // Empty when the socket gave the pidfd itself, which needs no such check.
    if (candidate.startedBefore && ProcessIdentity::startTime(pid) != candidate.startedBefore) return std::nullopt;
    return AdmittedPeer(candidate.uid, candidate.process, *identity);
}

}  // namespace tessiv::helper
