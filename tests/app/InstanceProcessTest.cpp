#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "Stranger.h"

#include <QDeadlineTimer>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

// The built program, twice, in a private home and runtime directory.
class InstanceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath(u"run"_s));
        ASSERT_TRUE(QFile::setPermissions(m_root.filePath(u"run"_s),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"HOME"_s, m_root.path());
        m_environment.insert(u"XDG_CONFIG_HOME"_s, m_root.filePath(u"config"_s));
        m_environment.insert(u"XDG_DATA_HOME"_s, m_root.filePath(u"data"_s));
        m_environment.insert(u"XDG_CACHE_HOME"_s, m_root.filePath(u"cache"_s));
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_root.filePath(u"run"_s));
        m_environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        m_environment.remove(u"QT_LOGGING_RULES"_s);
    }

    void start(QProcess& process, const QStringList& arguments) {
        process.setProcessEnvironment(m_environment);
        process.start(QStringLiteral(TESSIV_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    QString socketPath() const { return m_root.filePath(u"run/tessiv-%1"_s.arg(::getuid())); }

    // Ends a started instance through its quit path and checks that it took it.
    static void quit(QProcess& process, QByteArray& log) {
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
        ASSERT_TRUE(process.waitForFinished(60'000));
        log += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(process.exitCode(), 0);
    }

    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
};

TEST_F(InstanceProcess, SecondLaunchReopensTheFirstAndTwoSignalsQuitOnce) {
    QProcess first;
    start(first, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socketPath()); }, 60'000))
        << first.readAllStandardError().toStdString();

    QByteArray log;
    const auto logged = [&](const QByteArray& line) {
        log += first.readAllStandardError();
        return log.contains(line);
    };

    QProcess second;
    start(second, {u"--update-install-failed"_s});
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("Reopen requested after a failed update install"); }, 30'000))
        << log.toStdString();

    // A plain second launch reopens without the failure notice.
    QProcess third;
    start(third, {});
    ASSERT_TRUE(third.waitForFinished(60'000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("Reopen requested\n"); }, 30'000)) << log.toStdString();

    const pid_t pid = static_cast<pid_t>(first.processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60'000));
    log += first.readAllStandardError();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(log.count("Preparing to quit"), 1) << log.toStdString();
    EXPECT_GE(log.count("Quit requested by signal 15"), 1);

    // The lock went with the first; the next launch is the instance again.
    QProcess next;
    start(next, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socketPath()); }, 60'000));
    ASSERT_FALSE(next.waitForFinished(500)) << "a fresh start must not find the old instance";
    ASSERT_EQ(::kill(static_cast<pid_t>(next.processId()), SIGINT), 0);
    ASSERT_TRUE(next.waitForFinished(60'000));
    EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(next.exitCode(), 0);
}

// Blocks until `name` appears in `directory`, or the time runs out. The watch
// is set up first, so a name created at any later moment is seen at once.
class Appearance {
public:
    Appearance(const QString& directory, const QString& name) : m_name(QFile::encodeName(name)) {
        m_fd = ::inotify_init1(IN_CLOEXEC);
        if (m_fd >= 0) ::inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_CREATE | IN_MOVED_TO);
        m_path = QFile::encodeName(directory + u'/' + name);
    }
    ~Appearance() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool wait(int milliseconds) {
        const QDeadlineTimer deadline(milliseconds);
        alignas(inotify_event) char buffer[4096];
        while (!deadline.hasExpired()) {
            if (::access(m_path.constData(), F_OK) == 0) return true;
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0) continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name) return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int m_fd = -1;
    QByteArray m_name;
    QByteArray m_path;
};

// The quit-signal handling is in place before the socket tells anyone that
// the instance runs: a signal at that very moment quits through the quit path.
TEST_F(InstanceProcess, ASignalAsTheSocketAppearsTakesTheQuitPath) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Appearance socket(m_root.filePath(u"run"_s), QFileInfo(socketPath()).fileName());
        QProcess process;
        start(process, {});
        ASSERT_TRUE(socket.wait(60'000)) << process.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
        ASSERT_TRUE(process.waitForFinished(60'000));
        const QByteArray log = process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << log.toStdString();
        EXPECT_TRUE(log.contains("Quit requested by signal 2")) << log.toStdString();
    }
}

// Where the runtime folder cannot be trusted, or its lock cannot be taken as
// a regular file, the client meets its later launches in a private folder of
// its own: it starts, never runs twice, and sends nothing to a stranger.
TEST_F(InstanceProcess, AnUntrustedRuntimeFolderOrABrokenLockStillMeansOneInstance) {
    enum class Arrangement { sharedWithAStranger, lockIsADirectory, lockIsALink, lockIsUnreadable };
    struct Case {
        const char* what;
        Arrangement arrangement;
    };
    const std::vector<Case> cases = {{"a shared 1777 folder held by another user", Arrangement::sharedWithAStranger},
                                     {"a directory at the lock path", Arrangement::lockIsADirectory},
                                     {"a link at the lock path", Arrangement::lockIsALink},
                                     {"a mode-000 file at the lock path", Arrangement::lockIsUnreadable}};
    constexpr uid_t kStranger = 4242;
    ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir place(m_root.filePath(u"case-XXXXXX"_s));
        ASSERT_TRUE(place.isValid());
        ::chmod(QFile::encodeName(place.path()).constData(), 0755);
        const QString runtime = place.filePath(u"run"_s);
        const QString temporary = place.filePath(u"tmp"_s);
        ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(temporary).constData(), 0755), 0);
        const QString name = u"tessiv-%1"_s.arg(::getuid());
        const QByteArray lock = QFile::encodeName(runtime + u'/' + name + u".lock"_s);
        std::unique_ptr<testing::Stranger> stranger;
        switch (c.arrangement) {
        case Arrangement::sharedWithAStranger:
            ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 01777), 0);
            ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), kStranger, kStranger), 0);
            stranger = std::make_unique<testing::Stranger>(kStranger, QString::fromLocal8Bit(lock),
                                                           runtime + u'/' + name);
            ASSERT_TRUE(stranger->isReady());
            break;
        case Arrangement::lockIsADirectory: ASSERT_EQ(::mkdir(lock.constData(), 0700), 0); break;
        case Arrangement::lockIsALink: ASSERT_EQ(::symlink("/nonexistent/tessiv.lock", lock.constData()), 0); break;
        case Arrangement::lockIsUnreadable: {
            const int fd = ::open(lock.constData(), O_WRONLY | O_CREAT | O_EXCL, 0000);
            ASSERT_GE(fd, 0);
            ::close(fd);
            break;
        }
        }
        // Root may open a mode-000 file, and it is a regular file: then it is the lock.
        const bool lockUsable = c.arrangement == Arrangement::lockIsUnreadable && ::geteuid() == 0;
        const QString meeting = lockUsable ? runtime : temporary + u"/tessiv-runtime-%1"_s.arg(::geteuid());
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
        m_environment.insert(u"TMPDIR"_s, temporary);

        QProcess first;
        start(first, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(meeting + u'/' + name); }, 60'000))
            << first.readAllStandardError().toStdString();
        QByteArray log;
        QProcess second;
        start(second, {});
        ASSERT_TRUE(second.waitForFinished(60'000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                log += first.readAllStandardError();
                return log.contains("Reopen requested");
            },
            30'000))
            << log.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        quit(first, log);
        if (stranger) {
            EXPECT_EQ(stranger->connections(), 0);
        }
    }
}

// A website hand-off page, made by a process of its own, with its path.
struct HeldPage {
    std::unique_ptr<QProcess> holder = std::make_unique<QProcess>();
    QString path;
};

HeldPage holdPage(const QProcessEnvironment& environment) {
    HeldPage held;
    held.holder->setProcessEnvironment(environment);
    held.holder->start(QStringLiteral(TESSIV_PAGE_HOLDER), {});
    if (!held.holder->waitForStarted()) return held;
    while (!held.holder->canReadLine() && held.holder->waitForReadyRead(60'000)) {
    }
    held.path = QString::fromLocal8Bit(held.holder->readLine().trimmed());
    return held;
}

// A page outlives a holder killed with SIGKILL, and the next start removes
// it. Only pages whose maker is gone go: one whose maker still runs stays
// until that one is killed too and the client starts again, and a link or
// another user's file named as a dead maker's page stays, as does anything
// else in the folder.
TEST_F(InstanceProcess, TheNextStartRemovesThePagesOfAKilledHolder) {
    const QString run = m_root.filePath(u"run"_s);
    // The fallback runtime folder is this test's own too.
    ASSERT_TRUE(QDir(m_root.path()).mkpath(u"tmp"_s));
    m_environment.insert(u"TMPDIR"_s, m_root.filePath(u"tmp"_s));

    HeldPage killed = holdPage(m_environment);
    HeldPage living = holdPage(m_environment);
    ASSERT_EQ(QFileInfo(killed.path).path(), run) << killed.path.toStdString();
    ASSERT_EQ(QFileInfo(living.path).path(), run) << living.path.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(killed.holder->processId()), SIGKILL), 0);
    ASSERT_TRUE(killed.holder->waitForFinished(60'000));
    ASSERT_TRUE(QFileInfo::exists(killed.path)) << "the page must outlive its holder";

    // Named as the killed holder's pages, but not its files.
    const QString deadName = QFileInfo(killed.path).fileName();
    const auto namedAsDead = [&](char digit) {
        return run + u'/' + deadName.left(deadName.size() - 37) + QString(32, QChar::fromLatin1(digit)) + u".html"_s;
    };
    const QString target = m_root.filePath(u"target.html"_s);
    QFile targetFile(target);
    ASSERT_TRUE(targetFile.open(QIODevice::WriteOnly));
    targetFile.close();
    const QString link = namedAsDead('a');
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    const QString directory = namedAsDead('b');
    ASSERT_TRUE(QDir().mkdir(directory));
    QStringList staying{living.path, link, directory, run + u"/tessiv-page-notes.html"_s};
    QFile notes(staying.back());
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    if (::geteuid() == 0) {
        const QString strangers = namedAsDead('c');
        QFile stranger(strangers);
        ASSERT_TRUE(stranger.open(QIODevice::WriteOnly));
        stranger.close();
        ASSERT_EQ(::chown(QFile::encodeName(strangers).constData(), 4242, 4242), 0);
        staying.append(strangers);
    }

    const auto startAndSweep = [&](const char* removed) {
        QProcess client;
        start(client, {});
        QByteArray log;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                log += client.readAllStandardError();
                return log.contains(removed);
            },
            60'000))
            << log.toStdString();
        quit(client, log);
        EXPECT_EQ(log.count("stale hand-off page"), 1) << log.toStdString();
    };
    startAndSweep("Removed 1 stale hand-off page(s)");
    EXPECT_FALSE(QFileInfo::exists(killed.path));
    for (const QString& path : std::as_const(staying)) {
        EXPECT_TRUE(QFileInfo(path).isSymLink() || QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(target));

    // Its holder killed too, the living one's page goes at the next start.
    ASSERT_EQ(::kill(static_cast<pid_t>(living.holder->processId()), SIGKILL), 0);
    ASSERT_TRUE(living.holder->waitForFinished(60'000));
    ASSERT_TRUE(QFileInfo::exists(living.path));
    startAndSweep("Removed 1 stale hand-off page(s)");
    EXPECT_FALSE(QFileInfo::exists(living.path));
    const QStringList pages = QDir(run).entryList({u"tessiv-page-*"_s}, QDir::AllEntries | QDir::System);
    EXPECT_EQ(pages.size(), staying.size() - 1) << pages.join(u' ').toStdString();
}

}  // namespace
}  // namespace tessiv
