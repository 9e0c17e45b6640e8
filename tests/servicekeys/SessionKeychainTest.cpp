/*
 * Exercises the stored-session keychain against an in-memory keyring, then the saved-login
 * encoding and the error texts. GoogleTest builds a new fixture for each case, so no stored item
 * carries over between them. A case drives keychain tasks through run(), or through errorOf() when
 * the outcome to compare is a failure, and can look past the keychain into the store to see the
 * kept bytes, their account and the number of calls. A session belongs to one panel origin, which
 * is both the account it is stored under and a member of the stored record.
 */
#include "KeyFixtures.h"

#include "service/LoginKeychain.h"
#include "service/LoginKeychainError.h"
#include "service/SavedLogin.h"
#include "service/SessionKeychain.h"
#include "support/MemorySecretStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::MemorySecretStore;
using testing::run;
using Kind = LoginKeychainError::Kind;
namespace status = platform::secret_status;

// Taken from the class, so that direct store lookups in these tests use the same service name as
// the keychain.
const QString kService = QString::fromLatin1(SessionKeychain::kService);
const QUrl kOrigin(QStringLiteral("https://panel.example"));

// Fixes the error type, so the tests can compare the result with a LoginKeychainError directly. An
// empty result means the task ended without such an error, which is how accepted input is expected
// below.
template <typename Task>
std::optional<LoginKeychainError> errorOf(Task&& task) {
    return testing::errorOf<LoginKeychainError>(std::forward<Task>(task));
}

// The defaults describe one valid session at kOrigin. A test that passes an argument changes just
// that part, and a bare session() is the value that default sessions must load back as.
AccountSession session(const QString& email = QStringLiteral("user@example.com"),
                       const QString& authorization = QStringLiteral("Bearer token-1"), const QUrl& origin = kOrigin) {
    return AccountSession{email, authorization, origin};
}

// The leading :: is needed: inside tessiv, plain testing means the project's own test support
// namespace, not GoogleTest's.
class SessionKeychainTest : public ::testing::Test {
protected:
    // Declared before keychain because members are initialized in this order and the keychain's
    // initializer uses the store. Both share it, so a test sees what the keychain wrote.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    SessionKeychain keychain{KeychainItems(kService, store)};
};

TEST_F(SessionKeychainTest, StoresUnderTheCanonicalOriginAndReadsBack) {
    // Spells kOrigin with capitals, the default https port and a trailing slash. All of these must
    // vanish from the account name and from the stored gateway, or one panel could get several
    // items.
    const QUrl spelled(QStringLiteral("HTTPS://Panel.Example:443/"));
    run(keychain.save(session(QStringLiteral("user@example.com"), QStringLiteral("Bearer token-1"), spelled), spelled));
    // Compares raw bytes, so the member order and the compact JSON form are fixed here too, not
    // just the values.
    EXPECT_EQ(store->data(kService, QStringLiteral("https://panel.example")),
              QByteArray(R"({"email":"user@example.com","authorization":"Bearer token-1","gateway":"https://panel.example"})"));
    EXPECT_EQ(run(keychain.load(kOrigin, false)), session());
    // A path is part of the origin; a second save replaces the first.
    const QUrl withPath(QStringLiteral("https://panel.example:8443/Api//"));
    run(keychain.save(session(QStringLiteral("a@b.c"), QStringLiteral("t1"), withPath), withPath));
    run(keychain.save(session(QStringLiteral("a@b.c"), QStringLiteral("t2"), withPath), withPath));
    // Three saves leave two items, one for kOrigin and one for the origin with a path. Had the
    // last save added instead of replaced, there would be three.
    EXPECT_EQ(store->itemCount(), 2);
    EXPECT_EQ(run(keychain.load(withPath, true))->authorization, QStringLiteral("t2"));
    EXPECT_EQ(run(keychain.load(withPath, true))->panelURL, QUrl(QStringLiteral("https://panel.example:8443/Api")));
}

TEST_F(SessionKeychainTest, RefusedOriginsNeverTouchTheKeyring) {
    // One row for each reason to refuse: two schemes other than https, user info, a query, a
    // fragment, two kinds of dot segment, and length. The last text has 22 + 2048 = 2070
    // characters.
    const std::vector<QString> origins = {
        QStringLiteral("http://panel.example"),
        QStringLiteral("ftp://panel.example"),
        QStringLiteral("https://user@panel.example"),
        QStringLiteral("https://panel.example/?q=1"),
        QStringLiteral("https://panel.example/#top"),
        QStringLiteral("https://panel.example/a/../b"),
        QStringLiteral("https://panel.example/./b"),
        QStringLiteral("https://panel.example/") + QString(2048, u'a'),
    };
    for (const QString& text : origins) {
        // Cuts the label to 60 characters so that the 2070-character origin doesn't flood a
        // failure message.
        SCOPED_TRACE(text.left(60).toStdString());
        const QUrl origin(text);
        const LoginKeychainError invalid(Kind::invalidOrigin);
        EXPECT_EQ(errorOf(keychain.load(origin, false)), invalid);
        EXPECT_EQ(errorOf(keychain.save(session(QStringLiteral("a@b.c"), QStringLiteral("t"), origin), origin)), invalid);
        EXPECT_EQ(errorOf(keychain.remove(origin)), invalid);
        EXPECT_EQ(errorOf(keychain.remove(session(), origin)), invalid);
        // The plain items() layer refuses the first seven origins as well but has no complaint
        // about the length, so the long one gives no error here. The length limit therefore
        // belongs to the session keychain on top.
        EXPECT_EQ(errorOf(keychain.items().contains(origin)), text.size() > 2048 ? std::nullopt : std::optional(invalid));
    }
    EXPECT_EQ(store->totalCalls(), 1);  // only the long origin's plain contains() asks the keyring
}

// A locked item must not look like a missing one. The store reports both as not found when
// prompting is off, so the two layers are compared: items() passes the absence on, while the
// session keychain reports that the keyring needs interaction.
TEST_F(SessionKeychainTest, LockedSessionIsUnavailableWithoutPrompt) {
    run(keychain.save(session(), kOrigin));
    store->setLocked(kService, QStringLiteral("https://panel.example"), true);
    EXPECT_TRUE(run(keychain.items().contains(kOrigin)));
    EXPECT_EQ(run(keychain.items().load(kOrigin, false)), std::nullopt);
    EXPECT_EQ(errorOf(keychain.load(kOrigin, false)), LoginKeychainError::unavailable(status::interactionNotAllowed));
    // The store's default prompt answer is to unlock, and the item stays unlocked afterwards. This
    // step must therefore follow the checks without a prompt, which would otherwise succeed.
    EXPECT_EQ(run(keychain.load(kOrigin, true)), session());
    // With nothing stored for the origin, the same load without a prompt gives an empty result and
    // no error.
    EXPECT_EQ(run(keychain.load(QUrl(QStringLiteral("https://other.example")), false)), std::nullopt);
}

TEST_F(SessionKeychainTest, BadStoredRecordsAreInvalidAndStay) {
    const QString account = QStringLiteral("https://panel.example");
    // Each row breaks one rule of the stored record. The size row is one byte over the limit of
    // 24576, and the gateway with port 444 is a well-formed origin that differs from the account
    // it is stored under.
    const std::vector<std::pair<const char*, QByteArray>> rows = {
        {"empty", QByteArray()},
        {"over 24576 bytes", QByteArray(24577, ' ')},
        {"not JSON", "email=user@example.com"},
        {"missing gateway", R"({"email":"user@example.com","authorization":"t"})"},
        {"number for a string", R"({"email":"user@example.com","authorization":5,"gateway":"https://panel.example"})"},
        {"another origin", R"({"email":"user@example.com","authorization":"t","gateway":"https://panel.example:444"})"},
        {"invalid e-mail", R"({"email":"user example.com","authorization":"t","gateway":"https://panel.example"})"},
        {"repeated member", R"({"email":"a@b.c","email":"x@y.z","authorization":"t","gateway":"https://panel.example"})"},
    };
    for (const auto& [name, data] : rows) {
        SCOPED_TRACE(name);
        // Replaces the previous row's item, so a single account serves for all rows.
        store->put(kService, account, data);
        EXPECT_EQ(errorOf(keychain.load(kOrigin, true)), LoginKeychainError(Kind::invalidSession));
        // A failed load must leave the record byte for byte as it was: reading is not allowed to
        // delete or repair it.
        EXPECT_EQ(store->data(kService, account), data);
    }
}

TEST_F(SessionKeychainTest, RecordRules) {
    struct Row {
        const char* name;
        QString email;
        QString authorization;
        // The expected answer of both isValid() and save(), which have to agree for every row.
        bool valid;
    };
    // The limits are tested on both sides: 8192 against 8193 bytes of authorization, and 255 + 1 +
    // 256 = 512 against 256 + 1 + 256 = 513 bytes of e-mail. The bearer prefix may have any case
    // but needs a token after it. U+200B is invisible, so an address containing it would look like
    // a different, valid one.
    const std::vector<Row> rows = {
        {"plain", QStringLiteral("a@b"), QStringLiteral("token"), true},
        {"bearer prefix any case", QStringLiteral("a@b"), QStringLiteral("BeArEr token"), true},
        {"bearer alone", QStringLiteral("a@b"), QStringLiteral("bearer "), false},
        {"token with space", QStringLiteral("a@b"), QStringLiteral("bearer to ken"), false},
        {"token not ASCII", QStringLiteral("a@b"), QStringLiteral("tokén"), false},
        {"empty authorization", QStringLiteral("a@b"), QString(), false},
        {"authorization 8192 bytes", QStringLiteral("a@b"), QString(8192, u't'), true},
        {"authorization 8193 bytes", QStringLiteral("a@b"), QString(8193, u't'), false},
        {"e-mail starts with @", QStringLiteral("@ab"), QStringLiteral("t"), false},
        {"e-mail ends with @", QStringLiteral("ab@"), QStringLiteral("t"), false},
        {"e-mail without @", QStringLiteral("abc"), QStringLiteral("t"), false},
        {"e-mail with space", QStringLiteral("a @b"), QStringLiteral("t"), false},
        {"e-mail with line break", QStringLiteral("a@b\n"), QStringLiteral("t"), false},
        {"e-mail with format character", QStringLiteral("a@b") + QChar(0x200B), QStringLiteral("t"), false},
        {"e-mail of 2 bytes", QStringLiteral("a@"), QStringLiteral("t"), false},
        {"e-mail of 512 bytes", QString(255, u'a') + u'@' + QString(256, u'b'), QStringLiteral("t"), true},
        {"e-mail of 513 bytes", QString(256, u'a') + u'@' + QString(256, u'b'), QStringLiteral("t"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The gateway is the same canonical origin in each row, which leaves the e-mail and the
        // authorization to decide the result.
        const SessionKeychain::Record record{row.email, row.authorization, QStringLiteral("https://panel.example")};
        EXPECT_EQ(record.isValid(), row.valid);
        const auto error = errorOf(keychain.save(session(row.email, row.authorization), kOrigin));
        EXPECT_EQ(error, row.valid ? std::nullopt : std::optional(LoginKeychainError(Kind::invalidSession)));
    }
}

// The session must name the origin it is saved for. One without any origin is refused just like
// one from another panel.
TEST_F(SessionKeychainTest, SaveRefusesSessionsOfOtherOrigins) {
    AccountSession noOrigin = session();
    noOrigin.panelURL.reset();
    EXPECT_EQ(errorOf(keychain.save(noOrigin, kOrigin)), LoginKeychainError(Kind::invalidSession));
    EXPECT_EQ(errorOf(keychain.save(session(QStringLiteral("a@b"), QStringLiteral("t"), QUrl(QStringLiteral("https://other.example"))), kOrigin)),
              LoginKeychainError(Kind::invalidSession));
    // Zero calls show that both sessions were refused before the keyring was asked anything.
    EXPECT_EQ(store->totalCalls(), 0);
}

// Covers the removal that takes a session: it deletes the item only if the stored session is still
// the given one. A late sign-out of an expired session thus can't erase a newer login. Here the
// e-mails match and the authorization alone, old against new, makes the difference.
TEST_F(SessionKeychainTest, CarefulRemovalSparesAReplacedSession) {
    const AccountSession expired = session(QStringLiteral("user@example.com"), QStringLiteral("old"));
    const AccountSession replacement = session(QStringLiteral("user@example.com"), QStringLiteral("new"));
    run(keychain.save(replacement, kOrigin));
    run(keychain.remove(expired, kOrigin));
    EXPECT_EQ(run(keychain.load(kOrigin, false)), replacement);
    run(keychain.remove(replacement, kOrigin));
    EXPECT_EQ(run(keychain.load(kOrigin, false)), std::nullopt);
    // Nothing stored, or a session of another origin: no change, no error.
    run(keychain.remove(replacement, kOrigin));
    run(keychain.save(replacement, kOrigin));
    // E-mail and authorization equal the stored ones, so the foreign origin is the sole reason to
    // keep the item.
    run(keychain.remove(session(QStringLiteral("user@example.com"), QStringLiteral("new"), QUrl(QStringLiteral("https://other.example"))), kOrigin));
    EXPECT_TRUE(run(keychain.load(kOrigin, false)));
    run(keychain.remove(kOrigin));
    EXPECT_EQ(store->itemCount(), 0);
    // Removing by origin alone compares nothing, and doing it again on an empty store is accepted
    // too.
    run(keychain.remove(kOrigin));
}

TEST(SavedLoginTest, EncodesAndDecodes) {
    // An empty second value must survive the round trip, while JSON that lacks the member is
    // refused. QString treats null and empty as equal, so the comparison holds whichever of them
    // decoding returns.
    const SavedLogin empty{QStringLiteral("a@b.c"), QString()};
    EXPECT_EQ(SavedLogin::decoded(empty.encoded()), empty);
    EXPECT_EQ(SavedLogin::decoded(R"({"email":"a@b.c"})"), std::nullopt);
    EXPECT_EQ(SavedLogin::decoded("[]"), std::nullopt);

    auto store = std::make_shared<MemorySecretStore>();
    const LoginKeychain logins(KeychainItems(QString::fromLatin1(LoginKeychain::kService), store));
    // The non-ASCII letter shows that the text survives the way through bytes and back.
    const SavedLogin saved{QStringLiteral("user@example.com"), QStringLiteral("pässword")};
    run(logins.items().save(saved.encoded(), kOrigin));
    EXPECT_TRUE(run(logins.items().contains(kOrigin)));
    EXPECT_EQ(SavedLogin::decoded(*run(logins.items().load(kOrigin, true))), saved);
    // The service name is written out here on purpose of the check: were the constant to change,
    // items stored under the old name would no longer be found, and this line would fail.
    EXPECT_TRUE(store->data(QStringLiteral("local.tessiv.macos.login"), QStringLiteral("https://panel.example")));
}

// The locale is passed in, so the result doesn't depend on the machine's language. The status code
// of an unavailable keyring doesn't show up in its text.
TEST(LoginKeychainErrorTest, TextsInBothLanguages) {
    const QLocale english(QLocale::English);
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    EXPECT_EQ(LoginKeychainError::unavailable(-25308).text(english), QStringLiteral("The Linux keyring is unavailable."));
    EXPECT_EQ(LoginKeychainError::unavailable(-25308).text(chinese), QStringLiteral("暂时无法访问 Linux 钥匙环。"));
    EXPECT_EQ(LoginKeychainError(Kind::invalidOrigin).text(english),
              QStringLiteral("The saved login can't be used. Sign in again."));
    EXPECT_EQ(LoginKeychainError(Kind::invalidItem).text(chinese), QStringLiteral("无法读取已保存的登录信息。"));
    EXPECT_EQ(LoginKeychainError(Kind::invalidSession).text(english),
              QStringLiteral("The login session cannot be saved or restored."));
}

}  // namespace
}  // namespace tessiv
