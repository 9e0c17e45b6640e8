/*
 * Tests how the application decides to quit and how a second launch hands over to the one already
 * running. The quit tests hold an asynchronous preparation open with a gate, ask again meanwhile,
 * then release it and count the signals that follow. The instance tests build several claimants in
 * one process over the same temporary folders: the first takes the lock and listens, later ones
 * find it held and send a reopen request through the socket. Some cases put junk files or a
 * process of another user in the way, and those with another user need root.
 */
#include "app/QuitCoordinator.h"
#include "app/SingleInstance.h"
#include "support/TestEnvironment.h"

#include "files/PrivateRuntimeDirectory.h"

#include "Stranger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

// Holds a preparation until the test answers it.
class Gate : public QObject {
    Q_OBJECT
public:
    // Counts how often the preparation was entered, which shows whether repeated quit requests
    // share one run.
    int started = 0;
    bool answer = false;
    // The answer is stored before the signal goes out, because emitting can resume the waiting
    // coroutine at once, and it reads the answer straight away.
    void answered(bool mayQuit) {
        answer = mayQuit;
        Q_EMIT released();
    }
    QuitCoordinator::Preparation preparation() {
        // The captured pointer lives in the closure and not in the coroutine's frame, so the
        // callable has to stay alive until the task has finished. The gate must outlive it as
        // well.
        return [this]() -> QCoro::Task<bool> {
            ++started;
            // A signal leaves no trace for later waiters, so answered() has an effect only after
            // the preparation has reached this point.
            co_await qCoro(this, &Gate::released);
            co_return answer;
        };
    }
Q_SIGNALS:
    void released();
};

struct Outcome {
    int terminated = 0;
    int cancelled = 0;
};

// The slots keep a reference to the outcome and have no context object that would disconnect them,
// so the outcome must be alive whenever the coordinator emits.
void watch(QuitCoordinator& coordinator, Outcome& outcome) {
    QObject::connect(&coordinator, &QuitCoordinator::terminate, [&outcome] { ++outcome.terminated; });
    QObject::connect(&coordinator, &QuitCoordinator::quitCancelled, [&outcome] { ++outcome.cancelled; });
}

TEST(QuitCoordinator, WithoutPreparationOrAfterTheUpdateHandOffQuitsAtOnce) {
    struct Case {
        const char* what;
        bool installPreparation, updateReady;
    };
    // The second row installs a preparation on purpose: with the update ready it must be skipped,
    // which the gate's count of 0 shows. The first row has nothing to skip.
    for (const Case& c : {Case{"no preparation yet", false, false}, Case{"update ready", true, true}}) {
        SCOPED_TRACE(c.what);
        QuitCoordinator coordinator;
        Outcome outcome;
        watch(coordinator, outcome);
        Gate gate;
        if (c.installPreparation) coordinator.setPrepareToQuit(gate.preparation());
        coordinator.setUpdateReadyToQuit(c.updateReady);
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
        // Checked without running the event loop, so the signal has to be emitted inside
        // requestQuit().
        EXPECT_EQ(outcome.terminated, 1);
        EXPECT_EQ(gate.started, 0);
        EXPECT_FALSE(coordinator.isQuitting());
        // Quitting closes the windows, which asks again: nothing more happens.
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
        EXPECT_EQ(outcome.terminated, 1);
    }
}

TEST(QuitCoordinator, RepeatedRequestsRunOnePreparationAndItsAnswerDecides) {
    // Both answers go through the same steps up to the release of the gate; from there on exactly
    // one of the two signals is expected.
    for (const bool mayQuit : {true, false}) {
        SCOPED_TRACE(mayQuit);
        QuitCoordinator coordinator;
        Outcome outcome;
        watch(coordinator, outcome);
        Gate gate;
        coordinator.setPrepareToQuit(gate.preparation());
        // The preparation starts inside this call: the count is read below before any event loop
        // runs. The two further requests must join that run instead of starting their own.
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
        EXPECT_TRUE(coordinator.isQuitting());
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
        EXPECT_EQ(gate.started, 1);
        // The sum is 0 only if neither signal has been emitted while the answer is still open.
        EXPECT_EQ(outcome.terminated + outcome.cancelled, 0);

        gate.answered(mayQuit);
        // The end of quitting is the sign that the answer was taken in; the counts are read only
        // after it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator.isQuitting(); }, 10'000));
        EXPECT_EQ(outcome.terminated, mayQuit ? 1 : 0);
        EXPECT_EQ(outcome.cancelled, mayQuit ? 0 : 1);
        if (mayQuit) {
            // Once quitting is approved, a further request is answered at once, without a second
            // preparation and without a second terminate signal.
            EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
            EXPECT_EQ(gate.started, 1);
            EXPECT_EQ(outcome.terminated, 1);
        }

        // After a refusal, a later request asks again.
        if (!mayQuit) {
            coordinator.requestQuit();
            EXPECT_EQ(gate.started, 2);
            gate.answered(true);
            // The refusal left the count at 0, so reaching 1 can come only from the second
            // preparation, which was answered with yes.
            EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.terminated == 1; }, 10'000));
        }
    }
}

TEST(SingleInstance, WireFormIsFixedWordsAndAnOptionalToken) {
    struct Case {
        QByteArray message;
        std::optional<SingleInstance::Reopen> request;
    };
    // One byte over the limit and otherwise made of an accepted letter, so its length is the only
    // ground for refusing it.
    const QByteArray longToken(SingleInstance::kMaximumTokenSize + 1, 'a');
    // A message is a command line ending in a newline, then at most one token line with its own
    // newline. Missing newline, other case, trailing blank, unknown words, empty token, blank
    // inside the token, a third line and non-ASCII bytes are all refused. The row with a zero byte
    // gives its length of 8 explicitly, since a plain literal would be cut off at the zero.
    const std::vector<Case> cases = {
        {"reopen\n", SingleInstance::Reopen{false, {}}},
        {"reopen --update-install-failed\n", SingleInstance::Reopen{true, {}}},
        {"reopen\nkwin-42_TIME7\n", SingleInstance::Reopen{false, u"kwin-42_TIME7"_s}},
        {"reopen --update-install-failed\ntok\n", SingleInstance::Reopen{true, u"tok"_s}},
        {"reopen", std::nullopt},
        {"REOPEN\n", std::nullopt},
        {"reopen \n", std::nullopt},
        {"reopen --update-install-failed=1\n", std::nullopt},
        {"quit\n", std::nullopt},
        {"reopen\n\n", std::nullopt},
        {"reopen\na b\n", std::nullopt},
        {"reopen\ntok\nextra\n", std::nullopt},
        {"reopen\n" + longToken + "\n", std::nullopt},
        {"reopen\n\xc3\xa9\n", std::nullopt},
        {QByteArray("reopen\0\n", 8), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(SingleInstance::decode(c.message), c.request);
        // Accepted messages must encode back to the very same bytes, so each request has one wire
        // form. Refused ones have nothing to encode.
        if (c.request) {
            EXPECT_EQ(SingleInstance::encode(*c.request), c.message);
        }
    }
    // A token that could not be read back is left out rather than sent.
    EXPECT_EQ(SingleInstance::encode({false, u"a b"_s}), QByteArray("reopen\n"));
}

TEST(SingleInstance, SecondClaimSendsReopenToTheFirst) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    SingleInstance first(directory.path());
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listen());
    std::vector<SingleInstance::Reopen> received;
    // The list is filled while the event loop runs, so nothing can be expected in it until the
    // wait further down.
    QObject::connect(&first, &SingleInstance::reopenRequested,
                     [&received](const SingleInstance::Reopen& request) { received.push_back(request); });

    const std::vector<SingleInstance::Reopen> sent = {{false, {}}, {true, u"token-1"_s}};
    for (const auto& request : sent) {
        // A fresh claimant in each round, gone before the next one starts, as separate launches
        // would be. The first instance keeps the lock throughout.
        SingleInstance second(directory.path());
        EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);
        ASSERT_TRUE(second.sendReopen(request));
    }
    // Fixed words only: other text reaches the socket but asks for nothing.
    {
        QLocalSocket stranger;
        stranger.connectToServer(first.socketPath());
        ASSERT_TRUE(stranger.waitForConnected());
        stranger.write("open the window please\n");
        stranger.disconnectFromServer();
    }
    // Wait for the two good requests and give the stranger's the same chance.
    // The pause is the stimulus: the stranger's line must ask for nothing, and
    // no event marks a request that never comes (a late one makes it fail).
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= sent.size(); }, 30'000));
    QTest::qWait(200);
    // Compares the whole list, so order, flag and token must match, and an extra entry from the
    // stranger would fail it.
    EXPECT_EQ(received, sent);
}

TEST(SingleInstance, ALeftoverSocketFileDoesNotStopTheNextStart) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // Kept outside the block, because the path is needed after the first instance has been
    // destroyed.
    QString path;
    {
        SingleInstance first(directory.path());
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        ASSERT_TRUE(first.listen());
        path = first.socketPath();
    }
    // The lock went with the first instance; a file at the socket path stays behind.
    QFile leftover(path);
    // If the first instance removed its socket on the way out, an ordinary file takes the place,
    // so the next start meets an occupied path either way.
    if (!leftover.exists()) {
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance next(directory.path());
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
    EXPECT_TRUE(next.listen());
    // A successful listen() alone would not show that the new socket can be reached; a third
    // claimant that gets its request through does.
    SingleInstance later(directory.path());
    EXPECT_EQ(later.claim(), SingleInstance::Role::secondary);
    EXPECT_TRUE(later.sendReopen({}));
}


// Has to differ from the uid the tests run under, or the stranger would count as the same user.
constexpr uid_t kStrangerUid = 4242;

// Both launches meet in the same folder whatever lies at the first folder's
// lock path: never two primaries, and the reopen still arrives.
TEST(SingleInstance, ALockThatIsNotARegularFileSendsEveryLaunchToTheNextFolder) {
    enum class Junk { directory, danglingLink, linkToAFile, fifo, unreadableFile };
    struct Case {
        const char* what;
        Junk junk;
    };
    const std::vector<Case> cases = {{"a directory", Junk::directory},
                                     {"a dangling link", Junk::danglingLink},
                                     {"a link to a file", Junk::linkToAFile},
                                     {"a FIFO", Junk::fifo},
                                     {"a mode-000 file", Junk::unreadableFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir run;
        QTemporaryDir fallback;
        ASSERT_TRUE(run.isValid() && fallback.isValid());
        // The temporary object serves only to name the lock path. The name must still be free
        // afterwards, since each way of placing junk below fails on an existing file.
        const QString lock = SingleInstance(run.path()).lockPath();
        const QByteArray lockName = QFile::encodeName(lock);
        switch (c.junk) {
        case Junk::directory: ASSERT_EQ(::mkdir(lockName.constData(), 0700), 0); break;
        case Junk::danglingLink: ASSERT_TRUE(QFile::link(run.filePath(u"missing"_s), lock)); break;
        case Junk::linkToAFile: {
            QFile target(run.filePath(u"target"_s));
            ASSERT_TRUE(target.open(QIODevice::WriteOnly));
            ASSERT_TRUE(QFile::link(target.fileName(), lock));
            break;
        }
        case Junk::fifo: ASSERT_EQ(::mkfifo(lockName.constData(), 0600), 0); break;
        case Junk::unreadableFile: {
            // The mode applies to later opens, so this call succeeds although the file it creates
            // grants no access. O_EXCL makes sure that the file is new.
            const int fd = ::open(lockName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0000);
            ASSERT_GE(fd, 0);
            ::close(fd);
            break;
        }
        }
        // Root opens a mode-000 file all the same, and it is a regular file:
        // then the lock is taken where it lies.
        const bool usableHere = c.junk == Junk::unreadableFile && ::geteuid() == 0;
        const QString expected = usableHere ? run.path() : fallback.path();

        // The folders are tried in order. The claim must move on to the fallback when the lock in
        // the first cannot be used, and directory() tells which one was taken.
        SingleInstance first({run.path(), fallback.path()});
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_EQ(first.directory(), expected);
        ASSERT_TRUE(first.listen());
        int received = 0;
        QObject::connect(&first, &SingleInstance::reopenRequested, [&received] { ++received; });
        SingleInstance second({run.path(), fallback.path()});
        EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);
        // The second claimant has to reach the same folder on its own; stopping at another would
        // give it a lock nobody holds.
        EXPECT_EQ(second.directory(), expected);
        EXPECT_TRUE(second.sendReopen({}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return received == 1; }, 10'000));
        // Opening the dangling link with permission to create would bring its target into being.
        // The absence of that file shows that the link was not followed. In the other cases the
        // name was not used.
        EXPECT_FALSE(QFileInfo::exists(run.filePath(u"missing"_s)));
    }
}

TEST(SingleInstance, ARuntimeFolderOthersCanWriteIsPassedOverAndTheirListenerHearsNothing) {
    // QTemporaryDir opens its folder to the owner alone. It is widened to 0755 below, since the
    // stranger could not otherwise reach the socket path after giving up root.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString shared = root.filePath(u"shared"_s);
    const QString temporary = root.filePath(u"tmp"_s);
    ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
    // Set in a step of its own because the mode given to mkdir is reduced by the umask, while
    // chmod applies all the bits, here write access for everyone plus the sticky bit.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), kStrangerUid, kStrangerUid), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(temporary).constData(), 0755), 0);
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    // Both variables must be in place before the default folders are asked for, as these decide
    // where the claimants without arguments look.
    testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", QFile::encodeName(shared));
    testing::ScopedEnvironment tmpdir("TMPDIR", QFile::encodeName(temporary));

    // The stranger got there first: it holds our lock name and listens on our socket name.
    const QString ours = SingleInstance(shared).socketPath();
    // The constructor returns after the child has reported that it listens or has ended without a
    // report, so no wait is needed here. The lock is named as the socket path plus .lock.
    testing::Stranger stranger(kStrangerUid, ours + u".lock"_s, ours);
    ASSERT_TRUE(stranger.isReady());

    EXPECT_FALSE(SingleInstance::defaultDirectories().contains(shared));
    EXPECT_FALSE(platform::PrivateRuntimeDirectory::isPrivate(shared));
    SingleInstance first;
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    // The folder's name carries the effective uid: for root it ends in tessiv-runtime-0.
    EXPECT_EQ(first.directory(), temporary + u"/tessiv-runtime-%1"_s.arg(::geteuid()));
    ASSERT_TRUE(first.listen());
    int received = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&received] { ++received; });
    SingleInstance second;
    EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);
    EXPECT_TRUE(second.sendReopen({false, u"token-1"_s}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return received == 1; }, 10'000));
    // Asking for the count also ends the stranger, so this comes after everything that might have
    // connected to it.
    EXPECT_EQ(stranger.connections(), 0);
}

TEST(SingleInstance, ARequestGoesOnlyToAListenerOfTheSameUser) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    SingleInstance instance(directory.path());
    // Bound where only we may write, then listening as someone else.
    testing::Stranger stranger(kStrangerUid, instance.lockPath(), instance.socketPath(),
                               testing::Stranger::Order::bindFirst);
    ASSERT_TRUE(stranger.isReady());
    // Called without a claim, since only the sending side is under test. It must report failure
    // although something does accept connections at the path.
    EXPECT_FALSE(instance.sendReopen({false, u"token-1"_s}, 2000));
    // Bytes are counted and not connections: the sender has to connect before it can ask the
    // kernel who is listening, but the token must not leave before that answer.
    EXPECT_EQ(stranger.bytesReceived(), 0);
}

TEST(SingleInstance, WithoutARuntimeDirectoryTheApplicationRunsAlone) {
    // The braces matter: with round brackets the line would declare a function. The null path also
    // differs from passing no argument, which selects the default folders.
    SingleInstance instance{QString()};
    EXPECT_EQ(instance.claim(), SingleInstance::Role::unavailable);
}

}  // namespace
}  // namespace tessiv

#include "QuitAndInstanceTest.moc"
