#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <sys/types.h>

namespace tessiv {

// The cores this user's runs started, one small file per core in the state
// folder, so that a run can end a core that a crashed one left behind. A
// record names the core's work directory and the run that owns it; once the
// core runs, also its PID, start time and executable. A core is an orphan
// when its owner no longer runs; it is stopped only while it still runs as
// the recorded executable, so a reused PID is never signalled.
class CoreRecords {
public:
    // An unrecorded work directory counts as stale only after this long, so
    // that one being set up by another run is left alone.
    static constexpr std::chrono::seconds kUnrecordedGrace{60};

    // Records in `directory`; work directories made in `workParent`.
    explicit CoreRecords(QString directory, QString workParent = defaultWorkParent());
    // $XDG_DATA_HOME/tessiv/cores
    static QString defaultDirectory();
    // The machine's temporary folder, not the user's $TMPDIR: the controller
    // socket's path inside must stay short.
    static QString defaultWorkParent() { return QStringLiteral("/tmp"); }
    const QString& directory() const { return m_directory; }

    // Before the core is spawned: its work directory, owned by this process.
    bool begin(const QString& workDirectory) const;
    // Once it runs.
    bool started(const QString& workDirectory, pid_t pid, const QString& executable) const;
    // After it has exited and its work directory is gone.
    void forget(const QString& workDirectory) const;

    struct Sweep {
        QStringList stopped;  // the work directories of the cores stopped
        QStringList removed;  // the work directories removed
    };
    // Stops every orphaned core (SIGTERM, SIGKILL after the grace), forgets
    // its record, and removes the stale work directories of this user: not
    // in use by a running process, not recorded by a running owner, and not
    // newly made. Main thread; waits without blocking.
    QCoro::Task<Sweep> stopOrphans(std::chrono::milliseconds grace = std::chrono::milliseconds(2000),
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(50)) const;

    // Where work directories are made, and whether a path is one of them.
    QString workDirectoryTemplate() const { return m_workParent + QStringLiteral("/tessiv-core.XXXXXX"); }
    bool isWorkDirectory(const QString& path) const;

private:
    QString recordPath(const QString& workDirectory) const;
    bool write(const QString& workDirectory, const QByteArray& bytes) const;

    QString m_directory;
    QString m_workParent;
};

}  // namespace tessiv
