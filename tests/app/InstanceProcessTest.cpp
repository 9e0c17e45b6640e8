#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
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

}  // namespace
}  // namespace tessiv
