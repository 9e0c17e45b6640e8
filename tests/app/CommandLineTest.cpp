/*
 * Checks the command line at two levels. One table calls the parsing functions directly, the other
 * starts the built program and compares its exit code and output. The mode depends only on the
 * argument right after the program name, while the failed-update flag counts in any position.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <vector>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

// One row holds the expected result of both functions for the same arguments, because the mode and
// the flag are found independently and may both be set.
struct ModeCase {
    std::vector<const char*> argv;
    CommandLineMode mode;
    bool installFailed;
};

TEST(CommandLine, ModeComesFromTheFirstArgumentAlone) {
    // Arguments must match in full: another letter case, a leading space or a trailing "=" falls
    // back to windowed. The flag is even found at index 0, whereas a mode switch at index 2 is
    // ignored.
    const std::vector<ModeCase> cases = {
        {{"Tessiv"}, CommandLineMode::windowed, false},
        {{}, CommandLineMode::windowed, false},
        {{"Tessiv", "--import-service-keys"}, CommandLineMode::importServiceKeys, false},
        {{"Tessiv", "--import-service-keys", "a", "b", "c"}, CommandLineMode::importServiceKeys, false},
        {{"Tessiv", "--apply-macos-update", "a"}, CommandLineMode::applyMacOSUpdate, false},
        {{"Tessiv", "x", "--apply-macos-update"}, CommandLineMode::windowed, false},
        {{"Tessiv", "--IMPORT-SERVICE-KEYS"}, CommandLineMode::windowed, false},
        {{"Tessiv", "--import-service-keys="}, CommandLineMode::windowed, false},
        {{"Tessiv", " --apply-macos-update"}, CommandLineMode::windowed, false},
        {{"Tessiv", "--update-install-failed"}, CommandLineMode::windowed, true},
        {{"Tessiv", "a", "b", "--update-install-failed"}, CommandLineMode::windowed, true},
        {{"--update-install-failed"}, CommandLineMode::windowed, true},
        {{"Tessiv", "--Update-Install-Failed"}, CommandLineMode::windowed, false},
        {{"Tessiv", "--update-install-failed=1"}, CommandLineMode::windowed, false},
        {{"Tessiv", "--apply-macos-update", "--update-install-failed"}, CommandLineMode::applyMacOSUpdate, true},
    };
    for (const ModeCase& c : cases) {
        std::string trace;
        for (const char* arg : c.argv) trace += std::string(arg) + " ";
        SCOPED_TRACE(trace);
        const int argc = static_cast<int>(c.argv.size());
        // The empty row passes an argc of 0, and data() of an empty vector may be null, so both
        // functions must check argc before they read argv.
        EXPECT_EQ(commandLineMode(argc, c.argv.data()), c.mode);
        EXPECT_EQ(hasUpdateInstallFailedFlag(argc, c.argv.data()), c.installFailed);
    }
}

struct ProcessCase {
    QStringList arguments;
    int exitCode;
    QString stderrText;
};

// The built program, without a display: a command-line mode must end before
// any interface object exists, so reaching the window would abort instead.
TEST(CommandLine, ModesRunAndExitWithoutADisplay) {
    // The import mode refuses zero and three file names with the same message. The installer mode
    // does not count its own switch, hence "got 0 arguments"; with three arguments it passes the
    // count check and stops at the directory check.
    const std::vector<ProcessCase> cases = {
        {{u"--import-service-keys"_s}, 1, u"Provide an OSS key file and, optionally, a gateway key file.\n"_s},
        {{u"--import-service-keys"_s, u"a"_s, u"b"_s, u"c"_s},
         1,
         u"Provide an OSS key file and, optionally, a gateway key file.\n"_s},
        // The installer child, started by hand, says why it refuses.
        {{u"--apply-macos-update"_s},
         1,
         u"Update installation refused: expected the staging directory's name, the version and the client's "
         u"process ID, got 0 arguments.\n"_s},
        {{u"--apply-macos-update"_s, u"a"_s, u"b"_s, u"c"_s},
         1,
         u"Update installation refused: not a staging directory of this installation.\n"_s},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM is removed as well, since an inherited value such as offscreen would let
    // interface objects start without a display and hide the mistake this test looks for.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
    for (const ProcessCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TESSIV_PROGRAM), c.arguments);
        ASSERT_TRUE(process.waitForFinished(60'000));
        // Checked before the exit code, which means nothing if the process crashed.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), c.stderrText);
        // Refusals belong on standard error alone, so standard output must stay empty.
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
}  // namespace tessiv
