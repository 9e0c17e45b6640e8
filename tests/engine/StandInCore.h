#pragma once

#include "engine/MihomoController.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

namespace tessiv::testing {

// The stand-in core program (libexec/mihomo of the build's application directory).
QString standInCorePath();

// Writes a /bin/sh wrapper into `directory` that runs the stand-in with the
// given hooks before its own arguments; returns the wrapper's path. Every
// launch through it appends the core's work directory to a log beside it.
QString writeHookWrapper(const QString& directory, const QStringList& hooks);

// The work directories of the cores launched through the wrappers written
// into `wrapperDirectory`, in launch order; and those of them that still
// exist. Other programs' cores on the machine never appear here.
QStringList launchedCoreDirectories(const QString& wrapperDirectory);
QStringList remainingCoreDirectories(const QString& wrapperDirectory);

// A configuration document for the stand-in: nodes (name -> server port on
// 127.0.0.1, 0 for a port nobody listens on) all in the "GLOBAL" group.
QByteArray standInDocument(int mixedPort, const QString& secret, const QList<std::pair<QString, int>>& nodes,
                           const QString& mode = QStringLiteral("rule"));

// Room for waits whose length is not under test (start-up, exit, replies),
// so a loaded machine does not fail them; they end at the event they await.
inline constexpr int kPatientMs = 60'000;

// The sockets of a process (descriptor -> "socket:[inode]") and how many
// pipe ends it holds. Only these say whether the core left a tunnel open:
// it opens and closes files of its own as it starts, in its own time.
struct CoreDescriptors {
    std::map<int, QString> sockets;
    int pipes = 0;
    int all = 0;  // descriptors of every kind
};
CoreDescriptors descriptorsOf(qint64 pid);
std::string describe(const CoreDescriptors& descriptors);
// The empty pipes the core keeps for the next transfer, two descriptors each.
inline constexpr int kPooledPipeDescriptors = 2 * 16;
// Waits up to `ms` until the core holds the sockets it held before and no
// pipes beyond its pool; what it holds then, for a message.
CoreDescriptors waitForDescriptors(qint64 pid, const CoreDescriptors& before, int ms = kPatientMs);
inline bool backTo(const CoreDescriptors& now, const CoreDescriptors& before) {
    return now.sockets == before.sockets && now.pipes <= before.pipes + kPooledPipeDescriptors;
}

// The CPU time a process has used so far, its own user and system time
// (utime and stime of /proc/PID/stat), in seconds: what it cost whatever
// else the machine runs.
double cpuSecondsOf(qint64 pid);

// One stand-in core run directly by a test (not through the engine): its own
// work directory, the document on standard input, SIGTERM at the end.
class StandInCore {
public:
    explicit StandInCore(const QStringList& hooks = {});
    ~StandInCore();

    // The open-file limits the core starts with (set before start()).
    void limitOpenFiles(quint64 soft, quint64 hard);

    // Starts the core with the document; true once the controller socket
    // exists (or the core exited, then false).
    bool start(const QByteArray& document);
    // Sends SIGTERM and waits; the exit status, or nothing when it had to be killed.
    std::optional<int> terminate();
    // Waits for the core to exit by itself; its exit status.
    std::optional<int> waitForExit(int ms = kPatientMs);

    QString directory() const { return m_directory.path(); }
    QString socketPath() const { return m_directory.path() + QStringLiteral("/api.sock"); }
    MihomoController controller(const QString& secret) const { return {socketPath(), secret}; }
    qint64 pid() const { return m_process.processId(); }

private:
    QStringList m_hooks;
    QTemporaryDir m_directory;
    QProcess m_process;
};

}  // namespace tessiv::testing
