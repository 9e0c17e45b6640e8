// Cores left behind by a run that is gone: the records, the stop of real
// stand-in cores, the stale work directories, and a core whose parent dies.
#include "StandInCore.h"

#include "engine/CoreRecords.h"
#include "process/ProcessIdentity.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using tessiv::CoreRecords;
using tessiv::platform::ProcessIdentity;
using namespace std::chrono_literals;

namespace {

QString makeWorkDirectory(const CoreRecords& records) {
    QByteArray pattern = QFile::encodeName(records.workDirectoryTemplate());
    if (!::mkdtemp(pattern.data())) return {};
    return QFile::decodeName(pattern);
}

// Puts a directory's modification time this far in the past.
void age(const QString& path, std::chrono::seconds by) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= by.count();
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A process that has come and gone: the owner of an orphan.
std::pair<pid_t, QByteArray> goneProcess() {
    QProcess process;
    process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    process.waitForStarted();
    const auto pid = pid_t(process.processId());
    const auto started = ProcessIdentity::startTime(pid).value_or(QByteArray());
    process.kill();
    process.waitForFinished();
    return {pid, started};
}

// The process has exited (a zombie no one reaped counts as gone).
bool gone(pid_t pid) {
    const int pidfd = ProcessIdentity::openPidfd(pid);
    const bool running = ProcessIdentity::isRunning(pidfd);
    if (pidfd >= 0) ::close(pidfd);
    return !running;
}

// A stand-in core in its work directory, waiting for a signal.
class Core {
public:
    Core(const QString& directory, QStringList hooks) {
        QStringList arguments;
        for (const QString& hook : hooks) arguments << QStringLiteral("--hook=") + hook;
        arguments << QStringLiteral("--hook=never-read-input") << QStringLiteral("-d") << directory
                  << QStringLiteral("-f") << QStringLiteral("-");
        m_process.setWorkingDirectory(directory);
        m_process.start(tessiv::testing::standInCorePath(), arguments);
        m_process.waitForStarted();
    }
    ~Core() {
        m_process.kill();
        m_process.waitForFinished();
    }
    pid_t pid() const { return pid_t(m_process.processId()); }
    bool exited() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(0); }

private:
    QProcess m_process;
};

// Records and work directories in folders of the test's own: a sweep here
// never meets another program's cores, and no other sweep meets these.
class CoreRecordsTest : public ::testing::Test {
protected:
    QTemporaryDir m_state;
    QTemporaryDir m_work;
    CoreRecords m_records{m_state.filePath(QStringLiteral("cores")), m_work.path()};
    QStringList m_made;

    void TearDown() override {
        for (const QString& directory : m_made) QDir(directory).removeRecursively();
    }

    QString workDirectory() {
        const QString directory = makeWorkDirectory(m_records);
        m_made << directory;
        return directory;
    }

    QString recordPath(const QString& directory) const {
        return m_records.directory() + QLatin1Char('/') + QFileInfo(directory).fileName() + QStringLiteral(".json");
    }

    // Makes a record look as if its owner were the given process.
    void setOwner(const QString& directory, std::pair<pid_t, QByteArray> owner, const QJsonObject& changes = {}) {
        QFile file(recordPath(directory));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        object.insert(QStringLiteral("owner"), qint64(owner.first));
        object.insert(QStringLiteral("ownerStarted"), QString::fromLatin1(owner.second));
        for (auto it = changes.begin(); it != changes.end(); ++it) object.insert(it.key(), it.value());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(object).toJson());
    }

    CoreRecords::Sweep sweep() { return tessiv::testing::run(m_records.stopOrphans(300ms, 20ms)); }
};

TEST_F(CoreRecordsTest, StopsOnlyCoresOfAGoneOwnerThatStillRunAsRecorded) {
    struct Case {
        const char* name;
        QStringList hooks;
        bool ownerGone;
        QJsonObject changes;  // to the record
        bool stopped;
    };
    const Case cases[] = {
        {"owner still running", {}, false, {}, false},
        {"orphan", {}, true, {}, true},
        {"orphan that ignores SIGTERM", {QStringLiteral("ignore-term")}, true, {}, true},
        {"PID now runs another program", {}, true, {{QStringLiteral("inode"), 1}}, false},
        {"PID reused by a later process", {}, true, {{QStringLiteral("coreStarted"), QStringLiteral("1")}}, false},
    };
    const auto owner = goneProcess();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = workDirectory();
        ASSERT_TRUE(m_records.begin(directory));
        Core core(directory, c.hooks);
        ASSERT_TRUE(m_records.started(directory, core.pid(), tessiv::testing::standInCorePath()));
        if (c.ownerGone) setOwner(directory, owner, c.changes);

        const auto result = sweep();
        EXPECT_EQ(result.stopped, c.stopped ? QStringList{directory} : QStringList{});
        EXPECT_EQ(gone(core.pid()), c.stopped);
        // A core that still runs keeps its directory; a record goes with its owner.
        EXPECT_EQ(QFileInfo::exists(directory), !c.stopped);
        EXPECT_EQ(QFileInfo::exists(recordPath(directory)), !c.ownerGone);
        m_records.forget(directory);
    }
}

TEST_F(CoreRecordsTest, RemovesStaleWorkDirectoriesOnly) {
    const auto owner = goneProcess();
    // Recorded by a gone run, its core never started: stale however new.
    const QString recordedGone = workDirectory();
    ASSERT_TRUE(m_records.begin(recordedGone));
    setOwner(recordedGone, owner);
    // Recorded by this very run: kept however old.
    const QString recordedHere = workDirectory();
    ASSERT_TRUE(m_records.begin(recordedHere));
    age(recordedHere, CoreRecords::kUnrecordedGrace * 2);
    // Unrecorded: stale only once old.
    const QString oldUnrecorded = workDirectory();
    age(oldUnrecorded, CoreRecords::kUnrecordedGrace * 2);
    const QString newUnrecorded = workDirectory();
    // Old, unrecorded, but a running process works in it.
    const QString inUse = workDirectory();
    Core user(inUse, {});
    age(inUse, CoreRecords::kUnrecordedGrace * 2);
    // Not a directory of ours: a link in its place, and a name of another form.
    QTemporaryDir elsewhere;
    QByteArray linkPattern = QFile::encodeName(m_records.workDirectoryTemplate());
    ASSERT_NE(::mkdtemp(linkPattern.data()), nullptr);
    const QString link = QFile::decodeName(linkPattern);
    ::rmdir(linkPattern.constData());
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), linkPattern.constData()), 0);
    const QString otherForm = m_work.filePath(QStringLiteral("tessiv-core.other-form"));
    QDir().mkpath(otherForm);
    age(otherForm, CoreRecords::kUnrecordedGrace * 2);

    const auto result = sweep();
    ::unlink(linkPattern.constData());
    QDir(otherForm).removeRecursively();

    struct Case {
        const char* name;
        QString path;
        bool removed;
    };
    const Case cases[] = {
        {"recorded by a gone run", recordedGone, true}, {"recorded by this run", recordedHere, false},
        {"old and unrecorded", oldUnrecorded, true},     {"new and unrecorded", newUnrecorded, false},
        {"in use", inUse, false},                        {"a link", link, false},
        {"another form", otherForm, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result.removed.contains(c.path), c.removed);
        if (c.path != link && c.path != otherForm) { EXPECT_EQ(QFileInfo::exists(c.path), !c.removed); }
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path()));
    EXPECT_TRUE(result.stopped.isEmpty());
    m_records.forget(recordedHere);
}

TEST(StandInCoreParentTest, EndsWhenItsParentDies) {
    QTemporaryDir work;
    const QString directory = work.path();
    ASSERT_FALSE(directory.isEmpty());
    // A shell starts the core and waits; the shell is then killed.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" --hook=never-read-input -d \"$1\" -f - & echo $!; wait"),
                 tessiv::testing::standInCorePath(), directory});
    ASSERT_TRUE(shell.waitForReadyRead(60'000));
    const auto core = pid_t(shell.readLine().trimmed().toLongLong());
    ASSERT_GT(core, 0);
    const int pidfd = ProcessIdentity::openPidfd(core);
    ASSERT_GE(pidfd, 0);
    ASSERT_TRUE(ProcessIdentity::isRunning(pidfd));
    shell.kill();
    shell.waitForFinished();
    // A pidfd turns readable when its process exits.
    pollfd exited{pidfd, POLLIN, 0};
    const bool ended = ::poll(&exited, 1, 60'000) == 1;
    EXPECT_TRUE(ended);
    if (!ended) ProcessIdentity::signal(pidfd, SIGKILL);
    ::close(pidfd);
}

}  // namespace
