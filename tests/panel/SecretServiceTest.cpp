/*
 * Runs the built command line tool as separate processes against a real keyring and a background
 * test server, so a session can only pass from one step to the next through what was stored. One
 * process environment is the shared state: the keyring session supplies its first variables, each
 * server start adds the ones it prints, and every program run later receives the result. The steps
 * depend on their order: sign in, restore, restart the server on the same port with a script that
 * refuses the token, restore again, then search the keyring. The test is skipped when the keyring
 * session reports a failure.
 */
#include "PanelFixture.h"

#include "support/SecretServiceSession.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using tessiv::testing::builtTool;
using tessiv::testing::SecretServiceSession;

namespace {

// Runs a program to its end with the environment given; its output and status.
struct ProgramRun {
    // -1 marks a program that crashed or was killed, for which no exit code is meaningful.
    int status = -1;
    QString output;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // Standard output only: Qt may print warnings on standard error.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // After 60 seconds the program is killed, and the second wait lets it really end before its
    // status and output are read and the QProcess is destroyed.
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
}

// The variables tessiv-test-server --daemon --print-env prints, applied.
void applyPrintedEnvironment(const QString& printed, QProcessEnvironment& environment) {
    for (const QString& line : printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("export "))) continue;
        // "export " is 7 characters long. For export TESSIV_FAKE_PORT='4321' the assignment is
        // TESSIV_FAKE_PORT='4321', the equals sign is at 16, and the quoted value of 6 characters
        // is cut to the 4 inside.
        const QString assignment = line.mid(7);
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        QString value = assignment.mid(equals + 1);
        if (value.startsWith(QLatin1Char('\''))) value = value.mid(1, value.size() - 2);
        environment.insert(assignment.left(equals), value);
    }
}

}  // namespace

// Sign in and store the session in a real keyring; a new process restores
// and confirms it; once the panel refuses the token, the notice is the
// expired one and the keyring holds no session any more.
TEST(e2e, secretserviceSessionSurvivesTheProcessAndGoesWhenRefused) {
    SecretServiceSession keyring;
    if (!keyring.failure().isEmpty()) GTEST_SKIP() << keyring.failure().toStdString();
    QProcessEnvironment environment = keyring.environment();

    // Needs the command to return while the server goes on running. The printed variables are
    // applied whatever the status, so a process id that was printed can still be used to stop the
    // server.
    const auto startServer = [&](const QString& scriptFile, const QString& port) {
        QStringList arguments{QStringLiteral("--daemon"), QStringLiteral("--print-env"), QStringLiteral("--port"),
                              port};
        if (!scriptFile.isEmpty()) arguments << QStringLiteral("--script") << scriptFile;
        const ProgramRun started =
            runProgram(builtTool(QStringLiteral("test-server/tessiv-test-server")), arguments, environment);
        applyPrintedEnvironment(started.output, environment);
        return started.status == 0;
    };
    const auto stopServer = [&] {
        const QString pid = environment.value(QStringLiteral("TESSIV_FAKE_PID"));
        if (!pid.isEmpty()) runProgram(QStringLiteral("kill"), {pid}, environment);
        // Dropping the id makes a second call do nothing, which matters because the exit guard
        // calls this again after the explicit stops.
        environment.remove(QStringLiteral("TESSIV_FAKE_PID"));
    };
    // A failed assertion must not leave the background server running.
    struct StopOnExit {
        // The stored lambda refers to environment, which is declared earlier and so is still alive
        // when the guard is destroyed.
        std::function<void()> stop;
        ~StopOnExit() { stop(); }
    } stopOnExit{stopServer};
    const auto devtool = [&](QStringList arguments) {
        return runProgram(builtTool(QStringLiteral("devtool/tessiv-devtool")),
                          QStringList{QStringLiteral("panel")} + arguments, environment);
    };

    // Port 0 lets the system choose a free port; the real one is read back from TESSIV_FAKE_PORT.
    ASSERT_TRUE(startServer(QString(), QStringLiteral("0")));
    const QString origin = QStringLiteral("https://127.0.0.1:") + environment.value(QStringLiteral("TESSIV_FAKE_PORT"));
    const ProgramRun login = devtool({QStringLiteral("login"), QStringLiteral("a@example.test"), QStringLiteral("pw")});
    EXPECT_EQ(login.status, 0) << login.output.toStdString();
    EXPECT_EQ(login.output.trimmed(), QStringLiteral("session=a@example.test origin=") + origin);
    const ProgramRun restored = devtool({QStringLiteral("restore")});
    EXPECT_EQ(restored.status, 0) << restored.output.toStdString();
    EXPECT_EQ(restored.output.trimmed(), QStringLiteral("restored=yes"));
    const QString stateFolder = environment.value(QStringLiteral("TESSIV_FAKE_DIR"));
    stopServer();

    // The same origin and settings, now with a panel that refuses the token.
    QTemporaryDir scripts;
    const QString refusing = scripts.filePath(QStringLiteral("refusing.json"));
    QFile file(refusing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"rules":[{"path":"passport/auth/login","method":"POST","data":{"auth_data":"second-token"}},)"
               R"({"path":"user/info","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"}]})");
    // Closing flushes the buffered text, so the server process can read the whole script.
    file.close();
    // Starting a server may replace these two variables. They are kept and put back so the tool
    // finds the settings written at sign-in.
    const QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    const QString data = environment.value(QStringLiteral("XDG_DATA_HOME"));
    ASSERT_TRUE(startServer(refusing, environment.value(QStringLiteral("TESSIV_FAKE_PORT"))));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    // The origin includes the port, so a different port would mean a different origin and the
    // stored session would not be looked up.
    ASSERT_EQ(QStringLiteral("https://127.0.0.1:") + environment.value(QStringLiteral("TESSIV_FAKE_PORT")), origin);
    const ProgramRun expired = devtool({QStringLiteral("restore")});
    EXPECT_EQ(expired.output.trimmed(),
              QString::fromUtf8("restored=no notice=Your previous session expired. Sign in again."));
    stopServer();

    // The search names only the service, so an entry left for any origin would show in the output.
    const ProgramRun search =
        runProgram(QStringLiteral("secret-tool"),
                   {QStringLiteral("search"), QStringLiteral("service"), QStringLiteral("local.tessiv.macos.session")},
                   environment);
    EXPECT_EQ(search.output, QString());
    Q_UNUSED(stateFolder);
}
