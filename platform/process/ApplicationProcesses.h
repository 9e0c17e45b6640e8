#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace tessiv::platform {

// What the update installer needs of the processes around it: its parent,
// the programs other processes run, waiting for the parent to end and
// starting the application again. The system's reads /proc and starts real
// programs; tests hand in one that records what was asked.
class ApplicationProcesses {
public:
    enum class LaunchResult { opened, failed, unknown };

    struct Launch {
        LaunchResult result = LaunchResult::unknown;
        int error = 0;  // the errno of a program that could not be started
    };

    virtual ~ApplicationProcesses() = default;

    virtual pid_t parentProcess() const = 0;
    // The program a process runs, links resolved; nothing when the process is
    // gone, unreadable or its program was deleted or replaced since it started.
    virtual std::optional<QString> executablePath(pid_t pid) const = 0;
    // Processes of the effective user whose program lies inside `directory`.
    virtual std::vector<pid_t> processesRunningFrom(const QString& directory) const = 0;

    // Starts watching `pid` for its exit; false when it cannot be watched or
    // is no longer this process's parent.
    virtual bool watchExit(pid_t pid) = 0;
    // Waits for the watched process to end; false when it did not in time.
    virtual bool waitForWatchedExit(std::chrono::milliseconds timeout) = 0;

    // Starts `program` detached with `arguments`. opened: it still runs a
    // while later, or it handed over to a running instance and ended with
    // status 0; failed: it could not start or ended early; unknown: no answer.
    virtual Launch open(const QString& program, const QStringList& arguments, pid_t exitedParent) = 0;
};

// Starts `program` (arguments[0] is its name) in a session of its own, with
// the default signal handling, standard input and error on the null device,
// standard output on `output` (the null device when -1) and no other
// descriptor. Answers the process, or -1 with `error` set.
pid_t spawnInOwnSession(const std::vector<QByteArray>& arguments, int output, int& error);

// The running system's processes.
class SystemApplicationProcesses final : public ApplicationProcesses {
public:
    SystemApplicationProcesses() = default;
    ~SystemApplicationProcesses() override;

    pid_t parentProcess() const override;
    std::optional<QString> executablePath(pid_t pid) const override;
    std::vector<pid_t> processesRunningFrom(const QString& directory) const override;
    bool watchExit(pid_t pid) override;
    bool waitForWatchedExit(std::chrono::milliseconds timeout) override;
    Launch open(const QString& program, const QStringList& arguments, pid_t exitedParent) override;

    // How long a started program must live to count as opened.
    static constexpr std::chrono::milliseconds kAliveAfter{3000};

private:
    int m_watch = -1;
};

}  // namespace tessiv::platform
