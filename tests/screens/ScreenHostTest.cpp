// The screen host of the developer tool, run as a process the way a person
// or a script runs it.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the built tool as a child process and checks what a caller can see of it: exit status,
// standard output and standard error. devtool() packs these three into a ToolRun, which both the
// table of command lines and the separate screenshot test judge. The path to the tool comes from
// the environment variable TESSIV_BUILD_DIR, so it must be set before the tests run.
struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

ToolRun devtool(const QStringList& arguments) {
    QProcess process;
    // The screen subcommand is put in front here, so callers pass just what follows it.
    process.start(qEnvironmentVariable("TESSIV_BUILD_DIR") + QStringLiteral("/tools/devtool/tessiv-devtool"),
                  QStringList{QStringLiteral("screen")} + arguments);
    process.waitForFinished(60000);
    // A crash becomes -1, which no expectation in the table uses, so it can't pass for an ordinary
    // refusal with 1 or 2.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

struct Case {
    const char* name;
    QStringList arguments;
    int status;
    QString inOut;  // a line the output holds ("" : the output is empty)
    QString inErr;  // a text the error output holds
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScreenHostTable : public ::testing::TestWithParam<Case> {};

TEST_P(ScreenHostTable, RunsOrRefuses) {
    const Case& c = GetParam();
    const ToolRun run = devtool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err.toStdString();
    // A whole line has to match: "Connect" is not found in a line "Connect now". An empty inOut is
    // a check too, as it demands that nothing was printed.
    if (c.inOut.isEmpty()) EXPECT_EQ(run.out, QString());
    else EXPECT_TRUE(run.out.split(u'\n').contains(c.inOut)) << run.out.toStdString();
    // This is a substring match, so an empty inErr accepts any error output.
    EXPECT_TRUE(run.err.contains(c.inErr)) << run.err.toStdString();
}

// Status 2 goes with refusals that print nothing: "print; bogus" fails before its valid first
// command runs. Status 1 is a failure midway: "print; sleep soon" has already printed "--". Case
// names become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScreenHostTable,
    ::testing::Values(
        Case{"PrintsEnglishTexts", {"gallery", "--lang", "en", "--script", "print"}, 0, "Connect", ""},
        Case{"PrintsChineseTexts", {"gallery", "--script", " print ;; "}, 0, "连接节点", ""},
        Case{"ClicksByTextAndGoesOn", {"gallery", "--lang", "en", "--script", "click Refresh; print"}, 0, "Refresh", ""},
        Case{"UnknownCommandRunsNothing", {"gallery", "--script", "print; bogus"}, 2, "", "unknown script command: bogus"},
        Case{"EscapedSemicolonStaysInTheCommand", {"gallery", "--script", "print\\; print"}, 2, "",
             "unknown script command: print;"},
        Case{"BadSleepFails", {"gallery", "--script", "print; sleep soon"}, 1, "--", "sleep: expected seconds"},
        Case{"UnknownScreen", {"nowhere"}, 2, "", "unknown screen: nowhere"},
        Case{"NoScreenShowsUsage", {}, 2, "", "Script commands"},
        Case{"StateTheScreenDoesNotTake", {"gallery", "--state", "connected"}, 2, "", "takes --state (none)"},
        Case{"UnknownTheme", {"gallery", "--theme", "red"}, 2, "", "unknown theme: red"},
        Case{"UnknownLanguage", {"gallery", "--lang", "fr"}, 2, "", "unknown language: fr"},
        Case{"EnglishWindowRefreshesTheSampleNodes",
             {"window", "--demo", "--lang", "en", "--script", "click All Nodes; click Refresh; print"}, 0,
             "Sample nodes refreshed.", ""},
        // The sheet's submission, still waiting for its answer, ends before the tool's gateway session.
        Case{"CommissionSubmissionEndsWithTheRun",
             {"commission-sheet", "--state", "submitting", "--action", "transfer", "--script", "print"}, 0, "--",
             "commission-sheet: submitting"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ScreenHost, WritesAPictureOfTheWindow) {
    QTemporaryDir directory;
    const QString file = directory.filePath(QStringLiteral("gallery.png"));
    const ToolRun run = devtool({"gallery", "--theme", "violet", "--screenshot", file});
    // Stops here on failure, since there may be no picture to load. The file is read while
    // directory is in scope, because its destructor removes the folder.
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage picture(file);
    ASSERT_FALSE(picture.isNull());
    // The gallery's window is 640 wide and at least 760 tall; it grows with
    // the controls it shows.
    EXPECT_EQ(picture.width(), 640);
    EXPECT_GE(picture.height(), 760);
}

}  // namespace
