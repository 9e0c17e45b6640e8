/*
 * Takes one item of a SecretServiceStore through add, load, update and remove, where each step
 * sets up the status expected next. The fixture builds the session before the store, and a session
 * that failed to start stops the test before its body runs. A second test points the bus address
 * at a dead socket and expects three different calls to give the same status.
 */
#include "secrets/SecretServiceStore.h"
#include "support/SecretServiceSession.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace tessiv::platform {
namespace {

using testing::run;
namespace status = secret_status;

// Runs against a real Secret Service: a private bus with its own
// gnome-keyring, so the user's keyring is never touched.
class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(session.failure(), QString()); }

    testing::SecretServiceSession session;
    SecretServiceStore store;
    const QString service = QStringLiteral("local.tessiv.macos.test");
};

TEST_F(SecretServiceStoreTest, StoresReadsReplacesAndDeletesAnItem) {
    const QString account = QStringLiteral("local");
    // Nothing has been added yet. The add that succeeds below also proves that update did not
    // create the item.
    EXPECT_EQ(run(store.contains(service, account)), status::itemNotFound);
    EXPECT_EQ(run(store.update(service, account, "x")), status::itemNotFound);

    // The length is given because the data starts with a zero byte; built from the bare literal,
    // the array would end there.
    const QByteArray binary("\x00\x01\xff plist\n", 10);
    ASSERT_EQ(run(store.add(service, account, binary)), status::success);
    EXPECT_EQ(run(store.add(service, account, "again")), status::duplicateItem);
    EXPECT_EQ(run(store.contains(service, account)), status::success);
    const SecretRead read = run(store.load(service, account, false));
    EXPECT_EQ(read.status, status::success);
    EXPECT_EQ(read.data, binary);

    ASSERT_EQ(run(store.update(service, account, "second")), status::success);
    EXPECT_EQ(run(store.load(service, account, true)).data, QByteArray("second"));
    // Another account of the same service is another item.
    EXPECT_EQ(run(store.contains(service, QStringLiteral("https://a.example"))), status::itemNotFound);

    EXPECT_EQ(run(store.remove(service, account)), status::success);
    EXPECT_EQ(run(store.contains(service, account)), status::itemNotFound);
    EXPECT_EQ(run(store.remove(service, account)), status::itemNotFound);
}

TEST_F(SecretServiceStoreTest, WithoutSecretServiceThereIsNoDefaultKeyring) {
    // A bus nobody listens on: the store must say so, not fall back.
    testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/tessiv-bus"));
    // Built after the address has changed, because the fixture's own store already existed before
    // that.
    SecretServiceStore detached;
    EXPECT_EQ(run(detached.contains(service, QStringLiteral("local"))), status::noDefaultKeychain);
    EXPECT_EQ(run(detached.load(service, QStringLiteral("local"), false)).status, status::noDefaultKeychain);
    EXPECT_EQ(run(detached.add(service, QStringLiteral("local"), "x")), status::noDefaultKeychain);
}

}  // namespace
}  // namespace tessiv::platform
