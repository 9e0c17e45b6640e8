/*
 * Starts the built program as a child process with its key import option and checks its exit
 * status and exact output. Child and test share one private keyring: the child finds it through
 * the session's environment, the test through the standard secret store installed in SetUp. What
 * the child saves can thus be loaded here in process. The last test starts no child and puts
 * account sessions through the same keyring.
 */
#include "KeyFixtures.h"

#include "appdir/ApplicationDirectory.h"
#include "secrets/SecretServiceStore.h"
#include "service/ServiceConfigurationKeys.h"
#include "service/SessionKeychain.h"
#include "support/SecretServiceSession.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::run;

// The application program as a user runs it, on a private real keyring;
// the test then reads what it stored through the same keyring.
class ImportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(session.failure(), QString());
        platform::ApplicationDirectory::use(testing::buildApplicationDirectory());
        platform::SecretStore::setStandard(std::make_shared<platform::SecretServiceStore>());
    }
    // Both settings hold for the whole process, so they are cleared for the tests that follow.
    // This also runs when an assertion in SetUp has failed.
    void TearDown() override {
        platform::SecretStore::setStandard(nullptr);
        platform::ApplicationDirectory::use(std::nullopt);
    }

    struct Result {
        // The exit code, or -1 when the program crashed instead of exiting.
        int status;
        QByteArray out;
        QByteArray err;
    };
    Result tessiv(const QStringList& arguments, QProcessEnvironment environment) {
        // No display: the command line must not need one.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QProcess process;
        // Lets the tests pass bare names such as m.key, which the program resolves against the
        // folder that write() fills.
        process.setWorkingDirectory(files.path());
        process.setProcessEnvironment(environment);
        process.start(testing::buildApplicationDirectory() + QStringLiteral("/bin/Tessiv"),
                      QStringList{QStringLiteral("--import-service-keys")} + arguments);
        // Blocks for up to 60 seconds. A timeout is recorded as a failure, yet a result is still
        // returned to the caller.
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                process.readAllStandardError()};
    }
    void write(const char* name, const QByteArray& bytes) {
        // A failed assertion leaves only this helper; the calling test carries on.
        ASSERT_TRUE(testing::writeFile(files.filePath(QString::fromLatin1(name)), bytes));
    }

    testing::SecretServiceSession session;
    QTemporaryDir files;
};

TEST_F(ImportCommandTest, SavesBothKeysAndTheAppReadsThemBack) {
    // The file holds Base64URL text and a line break, while the key loaded below is the 32 raw
    // bytes, so the import both trims and decodes.
    write("m.key", testing::masterKeyText(32, 'm') + "\n");
    write("s.key", "gateway-site-key\n");
    const Result result = tessiv({QStringLiteral("m.key"), QStringLiteral("s.key")}, session.environment());
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, QByteArray("Service configuration keys saved to the Linux keyring.\n"));
    EXPECT_EQ(result.err, QByteArray());
    const auto keys = run(ServiceConfigurationKeys::load());
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->masterKey, QByteArray(32, 'm'));
    EXPECT_EQ(keys->gatewaySiteKey, QStringLiteral("gateway-site-key"));

    // The master key alone replaces the pair: no site key any more.
    const Result again = tessiv({QStringLiteral("m.key")}, session.environment());
    EXPECT_EQ(again.status, 0);
    const auto replaced = run(ServiceConfigurationKeys::load());
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->gatewaySiteKey, std::nullopt);
}

TEST_F(ImportCommandTest, NoArgumentsPrintsUsage) {
    const Result result = tessiv({}, session.environment());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.err, QByteArray("Provide an OSS key file and, optionally, a gateway key file.\n"));
}

TEST_F(ImportCommandTest, WithoutSecretServiceItFails) {
    write("m.key", testing::masterKeyText());
    QProcessEnvironment environment = session.environment();
    // Only the child's copy of the environment names a bus that does not exist. The test itself
    // still reaches the keyring, so the load at the end can show that nothing was stored.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/tessiv-bus"));
    const Result result = tessiv({QStringLiteral("m.key")}, environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, QByteArray());
    EXPECT_EQ(result.err, QByteArray("Could not import service configuration keys into the Linux keyring.\n"));
    EXPECT_EQ(run(ServiceConfigurationKeys::load()), std::nullopt);
}

TEST_F(ImportCommandTest, SessionsRoundTripThroughTheRealKeyring) {
    const SessionKeychain sessions;
    const QUrl origin(QStringLiteral("https://panel.example:8443/api"));
    const AccountSession signedIn{QStringLiteral("user@example.com"), QStringLiteral("Bearer abc"), origin};
    run(sessions.save(signedIn, origin));
    EXPECT_TRUE(run(sessions.items().contains(origin)));
    EXPECT_EQ(run(sessions.load(origin, false)), signedIn);
    // The token differs from the stored one, so this removal must leave the item alone: an
    // outdated session cannot delete a newer one. Removal by origin alone, further down, compares
    // no session.
    run(sessions.remove(AccountSession{signedIn.email, QStringLiteral("Bearer other"), origin}, origin));
    EXPECT_EQ(run(sessions.load(origin, false)), signedIn);
    run(sessions.remove(origin));
    EXPECT_EQ(run(sessions.load(origin, false)), std::nullopt);
}

}  // namespace
}  // namespace tessiv
