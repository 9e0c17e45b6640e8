/*
 * Checks KeychainItems against a secret store in memory that can be told to fail, to lose a race,
 * to hold locked items or to have no keyring. The tests arrange the store directly, call through
 * KeychainItems, and often look into the store again, so that a wrong load cannot hide a wrong
 * save. An absent item comes back as an empty value, a failure as a LoginKeychainError.
 */
#include "KeyFixtures.h"

#include "service/KeychainItems.h"
#include "service/LoginKeychainError.h"
#include "support/MemorySecretStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::MemorySecretStore;
using testing::run;
namespace status = platform::secret_status;
using Op = MemorySecretStore::Operation;

const QString kService = QStringLiteral("local.tessiv.macos.test");

class KeychainItemsTest : public ::testing::Test {
protected:
    // Declared before items, which is built from it; the test keeps its own pointer to arrange and
    // inspect the same store.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    KeychainItems items{kService, store};
};

template <typename Task>
std::optional<LoginKeychainError> errorOf(Task&& task) {
    // Fixes the error type for this file. The qualified name is needed to reach the shared
    // template and not this function.
    return testing::errorOf<LoginKeychainError>(std::forward<Task>(task));
}

TEST_F(KeychainItemsTest, SaveCreatesThenReplacesOneItem) {
    run(items.saveAccount("first", QStringLiteral("local")));
    EXPECT_EQ(store->data(kService, QStringLiteral("local")), QByteArray("first"));
    run(items.saveAccount("second", QStringLiteral("local")));
    EXPECT_EQ(store->itemCount(), 1);
    EXPECT_EQ(run(items.loadAccount(QStringLiteral("local"), false)), QByteArray("second"));
    // A single add for two saves: the second one went through an update.
    EXPECT_EQ(store->calls(Op::Add), 1);
}

TEST_F(KeychainItemsTest, SaveThatRacesAnotherWriterUpdatesTheirItem) {
    store->raceNextAdd("theirs");
    run(items.saveAccount("ours", QStringLiteral("local")));
    EXPECT_EQ(store->data(kService, QStringLiteral("local")), QByteArray("ours"));
    // The first update finds no item, the add then meets the one just written by the other side,
    // and the second update overwrites it.
    EXPECT_EQ(store->calls(Op::Update), 2);
}

TEST_F(KeychainItemsTest, LockedItemIsFoundButNotReadWithoutPrompt) {
    store->put(kService, QStringLiteral("a"), "secret", /*locked=*/true);
    EXPECT_TRUE(run(items.containsAccount(QStringLiteral("a"))));
    // Without permission to prompt, a locked item reads like an absent one and is not an error.
    EXPECT_EQ(run(items.loadAccount(QStringLiteral("a"), false)), std::nullopt);
    EXPECT_EQ(run(items.loadAccount(QStringLiteral("a"), true)), QByteArray("secret"));
}

TEST_F(KeychainItemsTest, DismissedPromptIsUnavailable) {
    store->put(kService, QStringLiteral("a"), "secret", /*locked=*/true);
    store->setPromptAnswer(MemorySecretStore::PromptAnswer::Cancel);
    // A prompt the user dismisses is an error, unlike a prompt that was never allowed.
    EXPECT_EQ(errorOf(items.loadAccount(QStringLiteral("a"), true)), LoginKeychainError::unavailable(status::userCanceled));
}

TEST_F(KeychainItemsTest, ItemWithoutDataIsInvalid) {
    store->putWithoutData(kService, QStringLiteral("a"));
    EXPECT_EQ(errorOf(items.loadAccount(QStringLiteral("a"), false)),
              LoginKeychainError(LoginKeychainError::Kind::invalidItem));
}

TEST_F(KeychainItemsTest, AbsentItemIsNothingAndDeletesCleanly) {
    EXPECT_FALSE(run(items.containsAccount(QStringLiteral("a"))));
    EXPECT_EQ(run(items.loadAccount(QStringLiteral("a"), true)), std::nullopt);
    EXPECT_EQ(errorOf(items.removeAccount(QStringLiteral("a"))), std::nullopt);
}

TEST_F(KeychainItemsTest, KeyringFailuresCarryTheirCode) {
    struct Row {
        const char* name;
        Op operation;
        std::int32_t code;
    };
    const std::vector<Row> rows = {
        {"contains", Op::Contains, status::interactionNotAllowed},
        {"load", Op::Load, status::notAvailable},
        {"update", Op::Update, status::interactionNotAllowed},
        {"add", Op::Add, status::notAvailable},
        {"remove", Op::Remove, status::notAvailable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives each row the same existing item to start from.
        store->put(kService, QStringLiteral("present"), "x");
        store->failNext(row.operation, row.code);
        // A save updates first and adds only when there is no item, so the add can fail only for
        // an absent account.
        const QString account = row.operation == Op::Add ? QStringLiteral("absent") : QStringLiteral("present");
        std::optional<LoginKeychainError> error;
        switch (row.operation) {
        case Op::Contains: error = errorOf(items.containsAccount(account)); break;
        case Op::Load: error = errorOf(items.loadAccount(account, false)); break;
        case Op::Update:
        case Op::Add: error = errorOf(items.saveAccount("y", account)); break;
        case Op::Remove: error = errorOf(items.removeAccount(account)); break;
        }
        EXPECT_EQ(error, LoginKeychainError::unavailable(row.code));
        // The failed call must leave the stored item as it was; for the two save rows this means
        // that "y" has not replaced "x".
        EXPECT_EQ(store->data(kService, QStringLiteral("present")), QByteArray("x"));
    }
}

TEST_F(KeychainItemsTest, NoKeyringIsNoDefaultKeychain) {
    store->setUnavailable(status::noDefaultKeychain);
    EXPECT_EQ(errorOf(items.containsAccount(QStringLiteral("a"))), LoginKeychainError::unavailable(status::noDefaultKeychain));
    // A null store is accepted and reports the same code as a keyring that does not exist.
    KeychainItems detached(kService, nullptr);
    EXPECT_EQ(errorOf(detached.saveAccount("x", QStringLiteral("a"))),
              LoginKeychainError::unavailable(status::noDefaultKeychain));
}

}  // namespace
}  // namespace tessiv
