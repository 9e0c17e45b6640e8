#pragma once

#ifndef Q_MOC_RUN
#include "engine/AsyncEvent.h"
#endif

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace tessiv {

// The core's child process, started with posix_spawn: the given descriptor
// as standard input, the null device for output and error, the work
// directory as working directory, no other descriptor inherited, default
// signal handling and an empty signal mask, and exactly HOME, TMPDIR and PATH.
// Exit is seen through a pidfd on the event loop; the process is reaped
// there and signalled only through the pidfd, so a reused PID is never hit.
class CoreProcess final : public QObject {
    Q_OBJECT
public:
    // Starts the program; throws std::system_error when it cannot.
    CoreProcess(const QString& executable, const QString& directory, int standardInput);
    ~CoreProcess() override;
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    qint64 pid() const { return m_pid; }
    bool isRunning();
    void terminate();  // SIGTERM
    void kill();       // SIGKILL
    // Kills the process and waits for it at once (only for tear-down).
    void killAndReap();

    // Set once the process has exited and been reaped.
    AsyncEvent& exitEvent() { return m_exitEvent; }

Q_SIGNALS:
    // Emitted once, on the event loop, after the process has exited.
    void exited();

private:
    bool reap();
    // Waits for a process known to have ended (or just killed).
    void reapExited();
    void signal(int number);

    qint64 m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
    bool m_announced = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    AsyncEvent m_exitEvent;
};

}  // namespace tessiv
