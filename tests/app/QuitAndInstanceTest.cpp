#include "app/QuitCoordinator.h"
#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QFile>
#include <QLocalSocket>
#include <QTest>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

// Holds a preparation until the test answers it.
class Gate : public QObject {
    Q_OBJECT
public:
    int started = 0;
    bool answer = false;
    void answered(bool mayQuit) {
        answer = mayQuit;
        Q_EMIT released();
    }
    QuitCoordinator::Preparation preparation() {
        return [this]() -> QCoro::Task<bool> {
            ++started;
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

void watch(QuitCoordinator& coordinator, Outcome& outcome) {
    QObject::connect(&coordinator, &QuitCoordinator::terminate, [&outcome] { ++outcome.terminated; });
    QObject::connect(&coordinator, &QuitCoordinator::quitCancelled, [&outcome] { ++outcome.cancelled; });
}

TEST(QuitCoordinator, WithoutPreparationOrAfterTheUpdateHandOffQuitsAtOnce) {
    struct Case {
        const char* what;
        bool installPreparation, updateReady;
    };
    for (const Case& c : {Case{"no preparation yet", false, false}, Case{"update ready", true, true}}) {
        SCOPED_TRACE(c.what);
        QuitCoordinator coordinator;
        Outcome outcome;
        watch(coordinator, outcome);
        Gate gate;
        if (c.installPreparation) coordinator.setPrepareToQuit(gate.preparation());
        coordinator.setUpdateReadyToQuit(c.updateReady);
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
        EXPECT_EQ(outcome.terminated, 1);
        EXPECT_EQ(gate.started, 0);
        EXPECT_FALSE(coordinator.isQuitting());
        // Quitting closes the windows, which asks again: nothing more happens.
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
        EXPECT_EQ(outcome.terminated, 1);
    }
}

TEST(QuitCoordinator, RepeatedRequestsRunOnePreparationAndItsAnswerDecides) {
    for (const bool mayQuit : {true, false}) {
        SCOPED_TRACE(mayQuit);
        QuitCoordinator coordinator;
        Outcome outcome;
        watch(coordinator, outcome);
        Gate gate;
        coordinator.setPrepareToQuit(gate.preparation());
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
        EXPECT_TRUE(coordinator.isQuitting());
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
        EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateLater);
        EXPECT_EQ(gate.started, 1);
        EXPECT_EQ(outcome.terminated + outcome.cancelled, 0);

        gate.answered(mayQuit);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator.isQuitting(); }, 10'000));
        EXPECT_EQ(outcome.terminated, mayQuit ? 1 : 0);
        EXPECT_EQ(outcome.cancelled, mayQuit ? 0 : 1);
        if (mayQuit) {
            EXPECT_EQ(coordinator.requestQuit(), QuitCoordinator::Decision::terminateNow);
            EXPECT_EQ(gate.started, 1);
            EXPECT_EQ(outcome.terminated, 1);
        }

        // After a refusal, a later request asks again.
        if (!mayQuit) {
            coordinator.requestQuit();
            EXPECT_EQ(gate.started, 2);
            gate.answered(true);
            EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.terminated == 1; }, 10'000));
        }
    }
}

TEST(SingleInstance, WireFormIsFixedWordsAndAnOptionalToken) {
    struct Case {
        QByteArray message;
        std::optional<SingleInstance::Reopen> request;
    };
    const QByteArray longToken(SingleInstance::kMaximumTokenSize + 1, 'a');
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
    QObject::connect(&first, &SingleInstance::reopenRequested,
                     [&received](const SingleInstance::Reopen& request) { received.push_back(request); });

    const std::vector<SingleInstance::Reopen> sent = {{false, {}}, {true, u"token-1"_s}};
    for (const auto& request : sent) {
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= sent.size(); }, 10'000));
    QTest::qWait(200);
    EXPECT_EQ(received, sent);
}

TEST(SingleInstance, ALeftoverSocketFileDoesNotStopTheNextStart) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QString path;
    {
        SingleInstance first(directory.path());
        ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
        ASSERT_TRUE(first.listen());
        path = first.socketPath();
    }
    // The lock went with the first instance; a file at the socket path stays behind.
    QFile leftover(path);
    if (!leftover.exists()) {
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance next(directory.path());
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
    EXPECT_TRUE(next.listen());
    SingleInstance later(directory.path());
    EXPECT_EQ(later.claim(), SingleInstance::Role::secondary);
    EXPECT_TRUE(later.sendReopen({}));
}

TEST(SingleInstance, WithoutARuntimeDirectoryTheApplicationRunsAlone) {
    SingleInstance instance{QString()};
    EXPECT_EQ(instance.claim(), SingleInstance::Role::unavailable);
}

}  // namespace
}  // namespace tessiv

#include "QuitAndInstanceTest.moc"
