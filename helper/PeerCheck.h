#pragma once

#include "ExecutableDigests.h"

#include "codesign/CodeRequirement.h"
#include "ipc/PeerCredentials.h"
#include "process/ProcessIdentity.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace tessiv::helper {

// A pidfd, closed with the last reference.
class ProcessHandle {
public:
    ProcessHandle(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ~ProcessHandle();
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    pid_t pid() const { return m_pid; }
    int pidfd() const { return m_pidfd; }
    bool isRunning() const { return platform::ProcessIdentity::isRunning(m_pidfd); }

private:
    pid_t m_pid;
    int m_pidfd;
};

// Who connected, as the socket names them at the accept: no file is read to
// know it, and the pidfd stays bound to that very process.
struct PeerCandidate {
    uid_t uid = 0;
    std::shared_ptr<const ProcessHandle> process;
    // Kernels without a peer pidfd: the start time that tells a reused PID.
    std::optional<QByteArray> startedBefore;
};

// The process admitted on a connection. Only it may speak on the
// connection, and only while it runs the executable it was admitted with.
class AdmittedPeer {
public:
    AdmittedPeer(uid_t uid, std::shared_ptr<const ProcessHandle> process, platform::FileIdentity executable)
        : m_uid(uid), m_process(std::move(process)), m_executable(executable) {}

    uid_t uid() const { return m_uid; }
    pid_t pid() const { return m_process->pid(); }
    // Whether bytes stamped with this sender came from the admitted process
    // as admitted: same PID and user, its pidfd not ended (so the PID was not
    // reused) and the same executable (no exec since).
    bool sent(const platform::PeerCredentials& sender) const;

private:
    uid_t m_uid;
    std::shared_ptr<const ProcessHandle> m_process;
    platform::FileIdentity m_executable;
};

// The client check: the peer's executable must meet the client requirement.
// identify() runs where connections are accepted and touches no file;
// verify() reads and hashes the executable and belongs on a worker thread.
class PeerCheck {
public:
    PeerCheck(platform::CodeRequirement requirement, qint64 maximumExecutableBytes)
        : m_requirement(std::move(requirement)), m_digests(maximumExecutableBytes) {}

    static std::optional<PeerCandidate> identify(int socketFd);

    // The admitted peer; nothing when the executable is unsigned, signed
    // otherwise, larger than the cap, changed, or the process exited or ran
    // another program while it was checked, or `stop` ended the check.
    std::optional<AdmittedPeer> verify(const PeerCandidate& candidate, const std::function<bool()>& stop) const;

    const ExecutableDigests& digests() const { return m_digests; }

private:
    platform::CodeRequirement m_requirement;
    mutable ExecutableDigests m_digests;
};

}  // namespace tessiv::helper
