/*
 * Tests the installer that swaps a prepared update into place, from its argument checks to the
 * relaunch of the client. Installation builds two signed releases on disk, the installed one and
 * the staged one, and runs the installer with RecordingProcesses in place of the real process
 * functions, so exits and launches are answers set by the test. Results are read from the version
 * files, the log lines, the count of ready signals and the recorded launches. The last tests use
 * real child processes to check the start of the installer and the built client's refusals.
 */
#include "update/MacOSUpdateError.h"
#include "update/MacOSUpdateInstaller.h"
#include "update/StageHold.h"

#include "codesign/Ed25519.h"
#include "codesign/TreeManifest.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tessiv::MacOSUpdateError;
using tessiv::MacOSUpdateInstaller;
using tessiv::PreparedMacOSUpdate;
using tessiv::platform::ApplicationProcesses;
using Kind = MacOSUpdateError::Kind;

namespace {

// The process ID that RecordingProcesses reports as the parent unless a case changes it; the log
// lines quote it as 4242.
constexpr pid_t kParent = 4242;

// The mode is set after closing, because the mode of a newly made file depends on the process's
// umask.
void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Gives empty bytes when the file cannot be opened, so a missing version file shows up as a failed
// comparison with the expected version.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A signed application directory of the given version.
void makeRelease(const QString& root, const QString& version, const QByteArray& key) {
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    const QVariantMap info{{"CFBundleIdentifier", "local.tessiv.macos"},  {"CFBundlePackageType", "APPL"},
                           {"CFBundleExecutable", "Tessiv"},              {"CFBundleShortVersionString", version},
                           {"TessivReleaseVersion", version},             {"LSMinimumSystemVersion", "3.2"}};
    const auto plist = tessiv::platform::PropertyList::serialize(info, tessiv::platform::PropertyList::Format::Xml);
    ASSERT_TRUE(plist);
    writeFile(root + "/Info.plist", *plist);
    // A real program file with the execute bit. RecordingProcesses does not start it, it just
    // notes that it was asked to.
    writeFile(root + "/bin/Tessiv", readFile("/bin/true"), 0755);
    writeFile(root + "/version.txt", version.toUtf8());
    // Signing comes last because it has to cover the files written above. A file changed
    // afterwards no longer fits the signature, which one of the failure cases relies on.
    ASSERT_TRUE(tessiv::platform::TreeManifest::sign(root, "local.tessiv.macos", key, nullptr));
}

// Records what the installer asks of the processes around it.
class RecordingProcesses final : public ApplicationProcesses {
public:
    pid_t parent = kParent;
    // While this is empty, executablePath has no answer even for the parent.
    QString parentProgram;
    // Returned as it is, whatever program path is asked about.
    std::vector<pid_t> running;
    bool watchable = true;
    // False stands for a wait that ended without the parent's exit being seen.
    bool exits = true;
    std::vector<LaunchResult> launches;  // one answer per open, in order; then opened
    std::vector<std::pair<QString, QStringList>> opened;
    // Runs in the middle of the wait for the parent, after the installer has opened the stage and
    // before it swaps, so a test can change the disk in between.
    std::function<void()> whileWaiting;

    pid_t parentProcess() const override { return parent; }
    std::optional<QString> executablePath(pid_t pid) const override {
        if (pid == parent && !parentProgram.isEmpty()) return parentProgram;
        return std::nullopt;
    }
    std::vector<pid_t> processesRunningFrom(const QString&) const override { return running; }
    bool watchExit(pid_t pid) override { return watchable && pid == parent; }
    // Answers at once and ignores the time limit, so the timeout case takes no real time.
    bool waitForWatchedExit(std::chrono::milliseconds) override {
        if (whileWaiting) whileWaiting();
        return exits;
    }
    // The request is recorded before it is answered, so failed launches are in opened too.
    // Prepared answers are used up from the front; once none are left, a launch succeeds.
    Launch open(const QString& program, const QStringList& arguments, pid_t) override {
        opened.emplace_back(program, arguments);
        if (launches.empty()) return {LaunchResult::opened, 0};
        const auto result = launches.front();
        launches.erase(launches.begin());
        // ENOENT is 2 on Linux, the number that appears in the log as "POSIX 2".
        return {result, result == LaunchResult::failed ? ENOENT : 0};
    }
};

// An installed 1.0.0 directory and a staged 1.1.0 beside it.
class Installation {
public:
    // Uses EXPECT instead of ASSERT, because the ASSERT macros return from the function and cannot
    // be used in a constructor.
    Installation() {
        EXPECT_TRUE(root.isValid());
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        key = tessiv::platform::Ed25519::generatePrivateKeyPem().value();
        // Both releases are signed with the private key, and its public half is the single key the
        // installer is told to accept.
        trusted = {tessiv::platform::Ed25519::publicKeyOf(key).value()};
        stageName = QString(MacOSUpdateInstaller::kStagePrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        makeRelease(installed(), "1.0.0", key);
        // The stage must be private to its owner: a case below opens it up to 0755 and is refused.
        EXPECT_EQ(::mkdir(QFile::encodeName(stage()).constData(), 0700), 0);
        makeRelease(stage() + "/tessiv", "1.1.0", key);
        // Makes the fake parent look like the installed client. Without this the request would be
        // refused, as the installer compares the parent's program with the client's path.
        processes.parentProgram = installed() + "/bin/Tessiv";
    }

    QString installed() const { return root.path() + "/tessiv"; }
    QString stage() const { return root.path() + "/" + stageName; }
    QByteArray installedVersion() const { return readFile(installed() + "/version.txt"); }
    bool stageExists() const { return QFileInfo::exists(stage()); }

    // Runs the installer inside the test process. The ready callback just counts and reports
    // success, and error messages get the prefix "E " so that a log line shows its level as well
    // as its text.
    int run(const QStringList& arguments) {
        MacOSUpdateInstaller::Context context{
            {installed(), installed() + "/bin/Tessiv"}, processes,
            [this] {
                ++readySignals;
                return true;
            },
            [this](bool error, const QString& message) { log.push_back((error ? "E " : "") + message); },
            trusted};
        return MacOSUpdateInstaller::run(arguments, context);
    }
    // The standard request: the stage's name without its folder, the announced version and the
    // parent's process ID.
    int run() { return run({stageName, "1.1.0", QString::number(kParent)}); }

    QTemporaryDir root;
    QByteArray key;
    std::vector<QByteArray> trusted;
    QString stageName;
    RecordingProcesses processes;
    // Stays 0 when a request is refused, since readiness must not be announced before the checks
    // have passed.
    int readySignals = 0;
    QStringList log;
};

}  // namespace

TEST(MacOSUpdateInstallerTest, InstallsAndRelaunchesTheNewVersion) {
    Installation setup;
    EXPECT_EQ(setup.run(), 0);
    EXPECT_EQ(setup.installedVersion(), "1.1.0");
    EXPECT_FALSE(setup.stageExists());
    EXPECT_EQ(setup.readySignals, 1);
    // The order matters: the swap comes after the parent has gone, the relaunch after the swap.
    EXPECT_EQ(setup.log, QStringList({"Client exited (PID 4242).", "Installed the verified update.",
                                      "Updated client relaunched."}));
    ASSERT_EQ(setup.processes.opened.size(), 1U);
    EXPECT_EQ(setup.processes.opened[0].first, setup.installed() + "/bin/Tessiv");
    // A successful update starts the client without arguments; the failure cases pass a flag
    // instead.
    EXPECT_TRUE(setup.processes.opened[0].second.isEmpty());
}

TEST(MacOSUpdateInstallerTest, ANewVersionThatWillNotOpenIsSwappedBack) {
    Installation setup;
    // One failure for the first launch. The list is then empty, so the second launch, of the
    // restored version, succeeds.
    setup.processes.launches = {ApplicationProcesses::LaunchResult::failed};
    // The client is running again, but the status is still 1 because the update did not happen.
    EXPECT_EQ(setup.run(), 1);
    EXPECT_EQ(setup.installedVersion(), "1.0.0");
    EXPECT_FALSE(setup.stageExists());
    EXPECT_EQ(setup.log, QStringList({"Client exited (PID 4242).", "Installed the verified update.",
                                      "E Could not open the client (POSIX 2).",
                                      "Restored the previous application bundle."}));
    ASSERT_EQ(setup.processes.opened.size(), 2U);
    // The flag tells the restored client that the update failed.
    EXPECT_EQ(setup.processes.opened[1].second, QStringList{"--update-install-failed"});
}

// An unknown answer may mean that the new version is starting, so it is neither swapped back nor
// opened again. The earlier version stays in the stage.
TEST(MacOSUpdateInstallerTest, NoAnswerFromTheNewVersionKeepsItAndThePreviousInTheStage) {
    Installation setup;
    setup.processes.launches = {ApplicationProcesses::LaunchResult::unknown};
    EXPECT_EQ(setup.run(), 1);
    EXPECT_EQ(setup.installedVersion(), "1.1.0");
    // The two directories have changed places: the stage now holds what was installed before.
    EXPECT_EQ(readFile(setup.stage() + "/tessiv/version.txt"), "1.0.0");
    EXPECT_EQ(setup.log.last(), "E Timed out waiting for the updated client to open. Kept the previous bundle.");
}

// The old client may still be running, so its files must not be moved, and no second copy is
// opened beside it.
TEST(MacOSUpdateInstallerTest, AnUnconfirmedParentExitSwapsNothing) {
    Installation setup;
    setup.processes.exits = false;
    EXPECT_EQ(setup.run(), 1);
    EXPECT_EQ(setup.installedVersion(), "1.0.0");
    EXPECT_EQ(readFile(setup.stage() + "/tessiv/version.txt"), "1.1.0");
    EXPECT_EQ(setup.log, QStringList{"E Could not confirm that the client exited (PID 4242)."});
    EXPECT_TRUE(setup.processes.opened.empty());
}

// The parent has gone by the time these failures are found, so besides leaving version 1.0.0 in
// place the installer has to open the client again, or the user would be left without one.
TEST(MacOSUpdateInstallerTest, FailuresAfterTheParentExitRelaunchThePreviousVersion) {
    struct Case {
        const char* name;
        std::function<void(Installation&)> arrange;
        QString version = "1.1.0";
        QStringList lastLog;
        bool stageRemoved = true;
    };
    // The log lines given here are compared with the end of the log, so lines before them do not
    // matter. In the first case the parent's own ID is also on the list, yet the message names 77.
    const std::vector<Case> cases{
        {"another instance runs from the installation",
         [](Installation& s) { s.processes.running = {77, kParent}; },
         "1.1.0",
         {"E Another client instance is running (PID 77).", "E Update installation stopped: install."}},
        {"the staged copy is not the announced version", [](Installation&) {}, "1.2.0",
         {"Client exited (PID 4242).", "E Update installation stopped: wrongVersion."}},
        {"the staged copy was changed after checking",
         [](Installation& s) { writeFile(s.stage() + "/tessiv/version.txt", "9.9.9"); },
         "1.1.0",
         {"Client exited (PID 4242).", "E Update installation stopped: invalidSignature."}},
        {"the stage was replaced after opening",
         [](Installation& s) {
             // Puts a new directory under the stage's name and moves the same signed application
             // into it. Name, mode and contents all fit, so the installer can notice the change
             // just by comparing with the directory it opened earlier. The replacement is not its
             // own, and it must leave it where it is.
             s.processes.whileWaiting = [&s] {
                 ASSERT_TRUE(QDir().rename(s.stage(), s.root.path() + "/elsewhere"));
                 ASSERT_EQ(::mkdir(QFile::encodeName(s.stage()).constData(), 0700), 0);
                 ASSERT_TRUE(QDir().rename(s.root.path() + "/elsewhere/tessiv", s.stage() + "/tessiv"));
             };
         },
         "1.1.0",
         {"Client exited (PID 4242).", "E Update installation stopped: install."},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation setup;
        c.arrange(setup);
        EXPECT_EQ(setup.run({setup.stageName, c.version, QString::number(kParent)}), 1);
        EXPECT_EQ(setup.installedVersion(), "1.0.0");
        EXPECT_EQ(setup.stageExists(), !c.stageRemoved);
        ASSERT_GE(setup.log.size(), c.lastLog.size());
        EXPECT_EQ(setup.log.mid(setup.log.size() - c.lastLog.size()), c.lastLog);
        // Exactly one launch, of the previous version, carrying the flag for a failed update.
        ASSERT_EQ(setup.processes.opened.size(), 1U);
        EXPECT_EQ(setup.processes.opened[0].second, QStringList{"--update-install-failed"});
    }
}

// Each case spoils one part of a request that would otherwise pass. The refusal has to come before
// the ready signal, since until then the calling client has not been told that it may quit.
TEST(MacOSUpdateInstallerTest, RefusedRequestsChangeNothingAndSayWhy) {
    struct Case {
        const char* name;
        std::function<QStringList(Installation&)> arguments;
        const char* why;
        std::function<void(Installation&)> arrange = {};
    };
    const auto standard = [](Installation& s) { return QStringList{s.stageName, "1.1.0", QString::number(kParent)}; };
    // Shared by the process ID cases. For parent 1 the fake parent is also 1, so the number itself
    // is refused and not a mismatch. 4294971538 is 2 to the power of 32 plus 4242 and would pass
    // for the parent if it were cut to 32 bits.
    const char* notParent = "the process ID is not this installer's parent";
    const char* notOpened = "could not be opened and locked";
    // The long version text is 6 characters of "1.1.0-" and 59 letters, 65 in total. The cases
    // that expect notOpened have good arguments and fail at the stage on disk.
    const std::vector<Case> cases{
        {"no arguments", [](Installation&) { return QStringList{}; }, "got 0 arguments"},
        {"four arguments", [](Installation& s) { return QStringList{s.stageName, "1.1.0", "4242", "x"}; },
         "got 4 arguments"},
        {"stage without a UUID", [](Installation&) { return QStringList{".tessiv-update-x", "1.1.0", "4242"}; },
         "not a staging directory"},
        {"stage with a separator",
         [](Installation& s) {
             // The prefix is 15 characters long, so this is the bare UUID. Its first hyphen, at
             // index 8, is then replaced by a slash; the length stays the same and the separator
             // is the one thing wrong.
             const QString uuid = s.stageName.mid(15);
             return QStringList{".tessiv-update-" + uuid.left(8) + "/" + uuid.mid(9), "1.1.0", "4242"};
         },
         "not a staging directory"},
        {"stage with braces",
         [](Installation&) {
             return QStringList{".tessiv-update-{" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "}", "1.1.0",
                                "4242"};
         },
         "not a staging directory"},
        {"version of 65 bytes",
         [](Installation& s) { return QStringList{s.stageName, "1.1.0-" + QString(59, 'a'), "4242"}; }, "not a version"},
        {"version that does not parse", [](Installation& s) { return QStringList{s.stageName, "one", "4242"}; },
         "not a version"},
        {"parent 1", [](Installation& s) { return QStringList{s.stageName, "1.1.0", "1"}; }, notParent,
         [](Installation& s) { s.processes.parent = 1; }},
        {"not the parent", [](Installation& s) { return QStringList{s.stageName, "1.1.0", "4243"}; }, notParent},
        {"parent with a sign", [](Installation& s) { return QStringList{s.stageName, "1.1.0", "+4242"}; }, notParent},
        {"parent beyond 32 bits", [](Installation& s) { return QStringList{s.stageName, "1.1.0", "4294971538"}; },
         notParent},
        {"parent runs another program", standard, "the parent is not this client (PID 4242)",
         [](Installation& s) { s.processes.parentProgram = "/bin/true"; }},
        {"stage mode 0755", standard, notOpened,
         [](Installation& s) { ::chmod(QFile::encodeName(s.stage()).constData(), 0755); }},
        {"stage is a link", standard, notOpened,
         [](Installation& s) {
             // The link leads to the genuine stage with the right mode and contents, so it is
             // refused for being a link.
             ASSERT_TRUE(QDir().rename(s.stage(), s.root.path() + "/real-stage"));
             ASSERT_TRUE(QFile::link(s.root.path() + "/real-stage", s.stage()));
         }},
        {"staged application is a link", standard, notOpened,
         [](Installation& s) {
             // Here the stage itself is in order, and the link is one level further down.
             ASSERT_TRUE(QDir().rename(s.stage() + "/tessiv", s.root.path() + "/staged"));
             ASSERT_TRUE(QFile::link(s.root.path() + "/staged", s.stage() + "/tessiv"));
         }},
        {"parent exit cannot be watched", standard, "could not watch the client's exit (PID 4242)",
         [](Installation& s) { s.processes.watchable = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation setup;
        // Most cases have nothing to arrange, and calling an empty std::function would throw.
        if (c.arrange) c.arrange(setup);
        EXPECT_EQ(setup.run(c.arguments(setup)), 1);
        EXPECT_EQ(setup.installedVersion(), "1.0.0");
        // One error line, before any ready byte, saying why.
        ASSERT_EQ(setup.log.size(), 1) << setup.log.join('|').toStdString();
        EXPECT_TRUE(setup.log[0].startsWith("E Update installation refused: ")) << setup.log[0].toStdString();
        EXPECT_TRUE(setup.log[0].contains(QLatin1String(c.why))) << setup.log[0].toStdString();
        EXPECT_EQ(setup.readySignals, 0);
        EXPECT_TRUE(setup.processes.opened.empty());
        // A refused request must not clean up either, since a stage it did not accept may belong
        // to someone else.
        EXPECT_TRUE(QFileInfo::exists(setup.stage()));
    }
}

TEST(MacOSUpdateInstallerTest, ASecondInstallerStopsAtOnce) {
    Installation setup;
    // The descriptor that comes back is the lock, so the test has to keep it open for as long as
    // it plays the first installer.
    const int lock = MacOSUpdateInstaller::lockInstallation(setup.installed());
    ASSERT_GE(lock, 0);
    // The same process asks again and is refused, so the lock belongs to the open descriptor and
    // not to the process.
    EXPECT_EQ(MacOSUpdateInstaller::lockInstallation(setup.installed()), -1);
    EXPECT_EQ(setup.run(), 1);
    EXPECT_EQ(setup.readySignals, 0);
    ASSERT_EQ(setup.log.size(), 1);
    EXPECT_TRUE(setup.log[0].contains("could not be opened and locked")) << setup.log[0].toStdString();
    EXPECT_EQ(setup.installedVersion(), "1.0.0");
    ::close(lock);
    setup.log.clear();
    // Closing the descriptor released the lock, and the refused run left the stage as it was, so
    // the same request now goes through.
    EXPECT_EQ(setup.run(), 0);
}

// Fills a folder with one stage that may be removed and several entries that resemble one but
// differ in a single point, then compares the whole listing.
TEST(MacOSUpdateInstallerTest, RemovesOnlyStagesLeftBehindByAnOwnerThatIsGone) {
    QTemporaryDir root;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto path = [&](const QString& name) { return root.path() + "/" + name; };
    // The mode is set a second time after mkdir because the umask may have taken bits away, and
    // the cases depend on the exact mode.
    const auto make = [&](const QString& name, mode_t mode) {
        ASSERT_EQ(::mkdir(QFile::encodeName(path(name)).constData(), mode), 0);
        ::chmod(QFile::encodeName(path(name)).constData(), mode);
    };
    ASSERT_TRUE(QDir().mkpath(path("tessiv")));
    // The one entry that may go: right name, a real directory, mode 0700 and nobody holding it.
    // The file put inside makes sure that a filled stage is removed as well.
    make(".tessiv-update-" + uuid, 0700);
    writeFile(path(".tessiv-update-" + uuid) + "/inside", "old");
    make(".tessiv-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces), 0755);
    // A UUID without braces has 36 characters; this name has 35 of them and the next one has one
    // too many.
    make(".tessiv-update-" + uuid.left(35), 0700);
    make(".tessiv-update-" + uuid + "x", 0700);
    make("keep", 0700);
    writeFile(path(".tessiv-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces)), "a file", 0600);
    // The name fits, but it is a link to a folder that must survive.
    ASSERT_TRUE(QFile::link(path("keep"), path(".tessiv-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces))));
    // A stage whose preparation still runs, or whose prepared update still
    // lives, is held by its owner and stays.
    const QString held = ".tessiv-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    make(held, 0700);
    // The hold lasts until the end of the test, so it covers the call to removeStaleStages.
    const auto hold = tessiv::StageHold::take(path(held));
    ASSERT_TRUE(hold);
    const auto before = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    // It is given the installed directory and looks for stages in the folder that contains it.
    MacOSUpdateInstaller::removeStaleStages(path("tessiv"));

    auto after = QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The expected listing is the earlier one less a single name, so anything else that was
    // removed or added also fails the test. Both listings are sorted by name, which makes them
    // comparable as they stand.
    auto expected = before;
    expected.removeOne(".tessiv-update-" + uuid);
    EXPECT_EQ(after, expected);
}

// Starts real shell scripts in place of the client. A script plays the installer by printing R on
// standard output when it is ready; other behaviour must count as a failed launch.
TEST(MacOSUpdateInstallerTest, LaunchChecksThePathsAndWaitsForTheReadyByte) {
    Installation setup;
    const PreparedMacOSUpdate update{setup.stage(), setup.stage() + "/tessiv", setup.installed(), "1.1.0"};
    const auto script = [&](const QByteArray& body) {
        const QString path = setup.root.path() + "/child.sh";
        writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
        return path;
    };
    // Gives the kind of error, or nullopt if the launch succeeded. In that case the child is
    // killed, reaped and its descriptor closed, so that no process outlives the check.
    const auto kindOf = [&](const PreparedMacOSUpdate& u, const QString& program) -> std::optional<Kind> {
        try {
            auto child = MacOSUpdateInstaller::launch(u, {setup.installed(), program});
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
            ::close(child.pidfd);
            return std::nullopt;
        } catch (const MacOSUpdateError& error) {
            return error.kind();
        }
    };

    // The child gets the mode, the stage's name, the version and our PID, and
    // no descriptor beyond the three standard ones.
    const QString arguments = setup.root.path() + "/arguments";
    // The arguments are written before R is printed, so the file is complete once launch returns.
    // exec turns the shell into sleep under the same process ID, which keeps the child alive for
    // the look at its descriptors.
    const QString program = script("echo \"$@\" > " + QFile::encodeName(arguments) + "; printf R; exec sleep 30");
    const auto child = MacOSUpdateInstaller::launch(update, {setup.installed(), program});
    EXPECT_EQ(readFile(arguments).trimmed(),
              QString("--apply-macos-update %1 1.1.0 %2").arg(setup.stageName).arg(::getpid()).toUtf8());
    // On Linux this folder has one entry for each descriptor the process has open, named by its
    // number.
    const QString descriptors = QString("/proc/%1/fd").arg(child.pid);
    // The shell may still hold its script open until it has become the sleep.
    QDeadlineTimer deadline(20000);
    while (!QFile::symLinkTarget(QString("/proc/%1/exe").arg(child.pid)).contains("sleep") && !deadline.hasExpired())
        QThread::msleep(10);
    // The new program opens files of its own for a moment as it starts (its
    // locale), and the kernel names it a moment before it closes the shell's
    // close-on-exec descriptors; an inherited descriptor would be in every look.
    const auto open = [&] { return QDir(descriptors).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System); };
    // Looks again for up to five seconds and stops at the first look that shows exactly 0, 1 and
    // 2.
    QDeadlineTimer settled(5000);
    bool onlyStandard = false;
    while (!(onlyStandard = open() == QStringList({"0", "1", "2"})) && !settled.hasExpired()) QThread::msleep(10);
    EXPECT_TRUE(onlyStandard) << open().join(u',').toStdString();
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.pidfd);

    // One child sends a byte other than R, the next ends without sending one. Both are failures of
    // the installation, not of its location.
    EXPECT_EQ(kindOf(update, script("printf X; sleep 30")), Kind::install);
    EXPECT_EQ(kindOf(update, script("exit 0")), Kind::install);

    // The script in these three checks would answer R, so a launch would succeed; the refusal has
    // to come from the paths. In turn the destination, the application inside the stage and the
    // stage's name are wrong, each starting from a fresh copy.
    auto moved = update;
    moved.destination = setup.root.path();
    EXPECT_EQ(kindOf(moved, script("printf R")), Kind::installationLocation);
    moved = update;
    moved.app = setup.stage() + "/other";
    EXPECT_EQ(kindOf(moved, script("printf R")), Kind::installationLocation);
    moved = update;
    moved.directory = setup.root.path() + "/.tessiv-update-nouuid";
    EXPECT_EQ(kindOf(moved, script("printf R")), Kind::installationLocation);
}

// The built client in installer mode, as a real child of this test: every
// refused request ends with status 1 before anything is written or changed.
TEST(MacOSUpdateInstallerTest, TheBuiltClientRefusesBadRequests) {
    const QString program = TESSIV_PROGRAM;
    // From the program in bin/ this climbs to the application directory and then to the folder
    // around it, where stages stand beside the installation.
    const QString applications = QFileInfo(QFileInfo(program).path()).path() + "/..";
    const auto entries = [&] {
        return QDir(applications).entryList({".tessiv-update-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    const auto before = entries();
    // Well formed, but no such directory is made, so a request that got past the argument checks
    // would still find nothing to install.
    const QString stage = ".tessiv-update-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // This test is the real parent of the child it starts, so cases that pass this number fail for
    // another reason.
    const QString self = QString::number(::getpid());
    const std::vector<QStringList> cases{
        {},
        {stage, "1.1.0"},
        {stage, "1.1.0", self, "extra"},
        {".tessiv-update-/etc", "1.1.0", self},
        {stage, QString(65, '1'), self},
        {stage, "1.1.0", "1"},
        {stage, "1.1.0", "0"},
        {stage, "1.1.0", "-5"},
        {stage, "1.1.0", self},  // this test is the parent, but it is not the client
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess child;
        child.start(program, QStringList{"--apply-macos-update"} + arguments);
        // A child that got as far as waiting for its parent to exit would not end in time, because
        // this test is that parent.
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 1);
        // The ready byte goes to standard output, so an empty output shows that a refused request
        // did not announce itself as ready.
        EXPECT_TRUE(child.readAllStandardOutput().isEmpty());
        // Started by hand, it says why it ends.
        EXPECT_TRUE(child.readAllStandardError().startsWith("Update installation refused: "));
    }
    // The listing of stages beside the built client is the same as before the first case.
    EXPECT_EQ(entries(), before);
}
