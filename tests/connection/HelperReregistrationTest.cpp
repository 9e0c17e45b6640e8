/*
 * Checks how changed systemd units are noticed and registered again, with shell scripts in a
 * temporary directory taking the place of systemctl and pkexec. Each script appends its arguments
 * to a log beside it and then runs a body that fakes the program's answer. The tests climb in
 * three steps: the bare comparison of systemd's answer with a unit file, then the registration
 * object asking systemctl and calling pkexec, then a client whose preparation uses that object.
 * The upper two read the logs back, so they prove which commands ran and how often. The scripts
 * must be written before the code that runs them is called.
 */
#include "connection/ProxyHelperClient.h"
#include "service/ServiceRegistration.h"

#include "support/TaskFailure.h"
#include "support/TestEnvironment.h"
#include "TessivDeployment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tessiv::HelperError;
using tessiv::ProxyHelperClient;
using tessiv::platform::SystemdServiceRegistration;
using tessiv::testing::run;

namespace {

// A stand-in program that notes its arguments, one call a line, and runs `body`.
QString program(const QTemporaryDir& dir, const QString& name, const QString& body) {
    const auto path = dir.path() + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The arguments are joined with spaces and inner newlines become spaces, so a multi-line shell
    // script passed as one argument still fills a single log line. The separate echo then ends
    // that line. All three place markers are filled in one arg call, so a marker inside the body
    // would stay as written.
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" | tr '\\n' ' ' | sed 's/ *$//' >> %1/%2.args\necho >> %1/%2.args\n%3\n")
                   .arg(dir.path(), name, body)
                   .toUtf8());
    // The file has to be closed here: that flushes the text, and Linux refuses to execute a file
    // still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A program that was never run has no log, so a missing file means zero calls and gives an empty
// list. Blank log lines are dropped and do not count as calls.
QStringList calls(const QTemporaryDir& dir, const QString& name) {
    QFile file(dir.path() + "/" + name + ".args");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// systemctl as after a swap (or not): enabled, the directory's unit files,
// systemd asking for a reload only when they changed on disk.
QString systemctl(const QTemporaryDir& dir, const QString& units, bool changed) {
    // In "show --property=... a.socket" the third argument is the unit, so with units "/tmp/x" the
    // answer is "FragmentPath=/tmp/x/a.socket". Subcommands other than the two listed print
    // nothing and still succeed.
    return program(dir, "systemctl",
                   QStringLiteral("case \"$1\" in\n"
                                  "  is-enabled) echo enabled ;;\n"
                                  "  show) echo \"FragmentPath=%1/$3\"; echo \"NeedDaemonReload=%2\" ;;\n"
                                  "esac")
                       .arg(units, changed ? "yes" : "no"));
}

}  // namespace

// The comparison goes by content and by systemd's own reload flag, not by path: a unit loaded from
// elsewhere counts as equal when its bytes match.
TEST(HelperReregistration, ComparesTheRegisteredUnitsWithTheDirectorys) {
    QTemporaryDir dir;
    // The file closes as the lambda returns, so the bytes are on disk before the comparison reads
    // them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.path() + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString ours = write("a.service", "[Service]\nExecStart=/opt/tessiv/bin/helper\n");
    const QString copy = write("copy.service", "[Service]\nExecStart=/opt/tessiv/bin/helper\n");
    const QString other = write("old.service", "[Service]\nExecStart=/opt/old/bin/helper\n");
    struct Row {
        const char* label;
        QString shown;
        bool differs;
    };
    // The first and third rows name the same file, so there NeedDaemonReload alone turns the
    // answer to true. An unreadable or empty FragmentPath leaves nothing to compare with and also
    // counts as different.
    const std::vector<Row> rows{
        {"the directory's file", "FragmentPath=" + ours + "\nNeedDaemonReload=no\n", false},
        {"a copy that reads the same", "FragmentPath=" + copy + "\nNeedDaemonReload=no\n", false},
        {"the file changed on disk", "FragmentPath=" + ours + "\nNeedDaemonReload=yes\n", true},
        {"another directory's file", "FragmentPath=" + other + "\nNeedDaemonReload=no\n", true},
        {"a file that is gone", "FragmentPath=" + dir.path() + "/gone.service\nNeedDaemonReload=no\n", true},
        {"not loaded", "FragmentPath=\nNeedDaemonReload=no\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(SystemdServiceRegistration::differs(row.shown, ours), row.differs);
    }
}

// Reregistration is run in both rounds, because reregisterService does not itself ask whether
// anything changed; that decision belongs to its caller.
TEST(HelperReregistration, ChangedUnitsAreRegisteredAgainInOnePrivilegedRun) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        QTemporaryDir dir;
        const QString socket = dir.path() + "/a.socket";
        const QString service = dir.path() + "/a.service";
        for (const auto& path : {socket, service}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The doubled backslash reaches the shell as the two characters \n, which its printf turns
        // into a line break. The script gives this same answer for either unit; as both unit files
        // are empty, their bytes match and the reload flag decides.
        const QString shown = "FragmentPath=" + service + "\\nNeedDaemonReload=" + (changed ? "yes" : "no");
        SystemdServiceRegistration registration("a.socket", {socket, service}, program(dir, "systemctl", "printf '" + shown + "\\n'"),
                                                program(dir, "pkexec", "exit 0"));
        EXPECT_EQ(run(registration.unitsChanged()), changed);
        QFile shows(dir.path() + "/systemctl.args");
        ASSERT_TRUE(shows.open(QIODevice::ReadOnly));
        const auto asked = shows.readAll().trimmed().split('\n');
        EXPECT_EQ(asked.first(), "show --property=FragmentPath,NeedDaemonReload a.socket");
        // The first changed unit settles the question, so one call is enough; to answer
        // "unchanged", both the socket and the service have to be asked about. Trimming the log
        // first keeps its last newline from adding an empty entry.
        EXPECT_EQ(asked.size(), changed ? 1 : 2);

        const auto outcome = run(registration.reregisterService());
        EXPECT_TRUE(outcome.registered);
        QFile arguments(dir.path() + "/pkexec.args");
        ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
        const QString recorded = QString::fromUtf8(arguments.readAll());
        // The logger has already turned the line breaks of the privileged script into spaces, so
        // the whole run can be matched as one line.
        EXPECT_TRUE(recorded.startsWith("/bin/sh -c set -e")) << recorded.toStdString();
        // After a "-c" script the shell takes the next word as $0, here "sh", and the rest as $1
        // onwards: the systemctl path, the two unit names, then the two files. The script depends
        // on this order.
        EXPECT_TRUE(recorded.trimmed().endsWith(QString(" sh %1 a.socket a.service %2 %3")
                                                    .arg(dir.path() + "/systemctl", socket, service)))
            << recorded.toStdString();
    }
}

// After an update the registered units name the new directory's files while
// the old daemon runs on: preparing a connection asks once, registers them
// again and restarts the service in one privileged run; unchanged units
// cause neither.
TEST(HelperReregistration, PreparationRegistersChangedUnitsAgain) {
    struct Row {
        const char* label;
        bool changed;
        bool answer;
        int questions;
        int privilegedRuns;
        std::optional<HelperError::Kind> outcome;
    };
    // A refusal counts as a question but starts no privileged run, and preparation fails with
    // registrationCancelled. Unchanged units must not even lead to a question.
    const std::vector<Row> rows{
        {"unchanged", false, true, 0, 0, std::nullopt},
        {"changed", true, true, 1, 1, std::nullopt},
        {"changed, declined", true, false, 1, 0, HelperError::Kind::registrationCancelled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QTemporaryDir dir;
        const QString units = dir.path() + "/systemd";
        ASSERT_TRUE(QDir().mkpath(units));
        ProxyHelperClient::Configuration configuration;
        configuration.machService = "local.fenwold.macos.proxy.v54.2.1";
        configuration.serverRequirement =
            QStringLiteral(R"(anchor tessiv and certificate leaf = H"%1" and identifier )"
                           R"("local.fenwold.macos.proxy" and info[CFBundleVersion] = "54.2.1")")
                .arg(tessiv::deployment::kCodeSigningLeafSha1);
        configuration.socketPath = dir.path() + "/helper.sock";
        configuration.unitDirectory = units;
        configuration.displayName = "Fenwold";
        // Empty files are enough: the fake systemctl reports paths in this same directory, so the
        // bytes match and the row's changed flag alone decides. Without the files, the unchanged
        // row would look changed.
        const auto files = ProxyHelperClient::unitFiles(configuration);
        for (const auto& path : files) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        auto registration = std::make_shared<SystemdServiceRegistration>(
            configuration.machService + ".socket", files, systemctl(dir, units, row.changed),
            program(dir, "pkexec", "exit 0"));
        ProxyHelperClient client(configuration, registration);
        int questions = 0;
        // The coroutine reaches its captures through the lambda object, which the client holds,
        // and the captured locals outlive the wait for prepareForConnection below.
        client.confirmRegistration = [&]() -> QCoro::Task<bool> {
            ++questions;
            co_return row.answer;
        };
        const auto failure = tessiv::testing::failureOf<HelperError>(client.prepareForConnection());
        EXPECT_EQ(failure ? std::optional(failure->kind()) : std::nullopt, row.outcome);
        EXPECT_EQ(questions, row.questions);
        const auto runs = calls(dir, "pkexec");
        EXPECT_EQ(runs.size(), row.privilegedRuns);
        // The size check above does not stop the test when it fails, so the list is tested again
        // before its first entry is read.
        if (!runs.isEmpty()) {
            EXPECT_TRUE(runs[0].contains("daemon-reload"));
            EXPECT_TRUE(runs[0].trimmed().endsWith(files.join(' '))) << runs[0].toStdString();
        }
    }
}
