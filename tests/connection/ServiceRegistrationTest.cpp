/*
 * Runs SystemdServiceRegistration against small shell scripts that take the place of systemctl and
 * pkexec. Each script prints a chosen text, exits with a chosen code and appends its arguments to
 * a file next to it. The tests map the printed state to a status, and the exit code of pkexec to a
 * registration outcome. The scripts live in a temporary folder, which must exist until the call
 * has finished.
 */
#include "service/ServiceRegistration.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tessiv::platform::ServiceRegistration;
using tessiv::platform::SystemdServiceRegistration;
using tessiv::testing::run;

namespace {

// A stand-in for systemctl or pkexec: a real program that prints a text and
// exits with a status, and notes its arguments.
QString script(const QTemporaryDir& dir, const QString& name, const QString& output, int status) {
    const auto path = dir.path() + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // The first arg() fills %1 to %3 in one pass, so a percent sign in the folder's path is not
    // taken for a placeholder; the second fills %4.
    file.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> %1/%2.args\nprintf '%3\\n'\nexit %4\n")
                   .arg(dir.path(), name, output)
                   .arg(status)
                   .toUtf8());
    // Closing writes out the buffer, and Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

TEST(ServiceRegistration, StatusFromSystemctl) {
    struct Row {
        QString state;
        int exitCode;
        long status;
    };
    // The printed word decides, not the exit code: "linked" exits with 0 like "enabled" and yet
    // counts as kOther.
    const std::vector<Row> rows{
        {"enabled", 0, ServiceRegistration::kEnabled},
        {"static", 0, ServiceRegistration::kEnabled},
        {"disabled", 1, ServiceRegistration::kNotRegistered},
        {"masked", 1, ServiceRegistration::kRequiresApproval},
        {"not-found", 4, ServiceRegistration::kNotFound},
        {"linked", 0, ServiceRegistration::kOther},
        {"indirect", 0, ServiceRegistration::kOther},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state.toStdString());
        QTemporaryDir dir;
        SystemdServiceRegistration registration("helper.socket", {}, script(dir, "systemctl", row.state, row.exitCode));
        EXPECT_EQ(run(registration.status()), row.status);
    }
    // A program that cannot be started gives the same status as an unknown unit.
    SystemdServiceRegistration missing("helper.socket", {}, "/nonexistent/systemctl");
    EXPECT_EQ(run(missing.status()), ServiceRegistration::kNotFound);
}

TEST(ServiceRegistration, RegisteringRunsPkexecOnTheUnitFiles) {
    struct Row {
        int exitCode;
        bool registered;
        bool approvalRequired;
    };
    // pkexec exits with 126 when the user dismisses its dialog, which is kept apart from an
    // ordinary failure such as 1.
    for (const auto& row : std::vector<Row>{{0, true, false}, {126, false, true}, {1, false, false}}) {
        SCOPED_TRACE(row.exitCode);
        QTemporaryDir dir;
        SystemdServiceRegistration registration("helper.socket", {"/opt/a.socket", "/opt/a.service"}, "systemctl",
                                                script(dir, "pkexec", "", row.exitCode));
        const auto outcome = run(registration.registerService());
        EXPECT_EQ(outcome.registered, row.registered);
        EXPECT_EQ(outcome.approvalRequired, row.approvalRequired);
        EXPECT_EQ(outcome.code, row.exitCode);
        QFile arguments(dir.path() + "/pkexec.args");
        ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
        // The script appends one line per run, so this equality also shows that a single pkexec
        // call, and thus one prompt, covers both units.
        EXPECT_EQ(arguments.readAll().trimmed(), "systemctl enable --now /opt/a.socket /opt/a.service");
    }
}

