#include "engine/CoreProcess.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace tessiv {
namespace {

// Owns the spawn attributes and file actions for the length of one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Called through syscall(): this C library's declarations lack C linkage.
int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int number) { return int(::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0)); }

void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

}  // namespace

CoreProcess::CoreProcess(const QString& executable, const QString& directory, int standardInput) {
    const QByteArray program = QFile::encodeName(executable);
    const QByteArray home = QFile::encodeName(directory);
    const QByteArray homeVariable = "HOME=" + home;
    const QByteArray tmpVariable = "TMPDIR=" + home;
    const QByteArray pathVariable = "PATH=/usr/bin:/bin";
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("-d"),
                          const_cast<char*>(home.constData()), const_cast<char*>("-f"), const_cast<char*>("-"),
                          nullptr};
    char* const envp[] = {const_cast<char*>(homeVariable.constData()), const_cast<char*>(tmpVariable.constData()),
                          const_cast<char*>(pathVariable.constData()), nullptr};

    SpawnSetup setup;
    check(posix_spawn_file_actions_adddup2(&setup.actions, standardInput, STDIN_FILENO), "dup2 stdin");
    check(posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0), "stdout");
    check(posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0), "stderr");
    check(posix_spawn_file_actions_addchdir_np(&setup.actions, home.constData()), "chdir");
    // Nothing else of ours reaches the core: another engine's pipe end held
    // open here would keep that core's input open for ever.
    check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1), "closefrom");
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t emptyMask;
    sigemptyset(&emptyMask);
    check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults), "sigdefault");
    check(posix_spawnattr_setsigmask(&setup.attributes, &emptyMask), "sigmask");
    check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "flags");

    pid_t pid = -1;
    check(posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv, envp), "spawn");
    m_pid = pid;
    // Nobody else reaps this child, so its pidfd can be opened even if it
    // has already exited.
    m_pidfd = pidfdOpen(pid);
    if (m_pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, id_t(pid), &info, WEXITED);
        throw std::system_error(error, std::generic_category(), "pidfd_open");
    }
    ::fcntl(m_pidfd, F_SETFD, FD_CLOEXEC);
    m_notifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        m_notifier->setEnabled(false);
        // A readable pidfd means the process has ended, yet a WNOHANG wait
        // can still come up empty on a loaded machine; the exit is announced
        // only once the process is reaped, so no zombie outlives it.
        if (!reap()) reapExited();
        if (m_announced) return;
        m_announced = true;
        Q_EMIT exited();
        // Waiters may release the last reference to this object: nothing of
        // it is touched after this.
        m_exitEvent.set();
    });
}

CoreProcess::~CoreProcess() {
    m_notifier.reset();
    killAndReap();
    if (m_pidfd >= 0) ::close(m_pidfd);
}

void CoreProcess::killAndReap() {
    if (m_reaped || m_pidfd < 0) return;
    // Never leave a core or a zombie behind.
    signal(SIGKILL);
    reapExited();
}

void CoreProcess::reapExited() {
    siginfo_t info{};
    while (::waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

bool CoreProcess::reap() {
    if (m_reaped) return true;
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) m_reaped = true;
    return m_reaped;
}

bool CoreProcess::isRunning() {
    if (m_reaped) return false;
    pollfd check{m_pidfd, POLLIN, 0};
    if (::poll(&check, 1, 0) == 1 && (check.revents & POLLIN)) {
        reap();
        // The exit is announced on the loop, as if the notifier saw it first.
        if (m_notifier) m_notifier->setEnabled(true);
        return false;
    }
    return true;
}

void CoreProcess::signal(int number) {
    if (!m_reaped) pidfdSendSignal(m_pidfd, number);
}

void CoreProcess::terminate() { signal(SIGTERM); }

void CoreProcess::kill() { signal(SIGKILL); }

}  // namespace tessiv
