/*
 * Drives AccountActions against a scripted panel and in-memory stores, checking what is sent, what
 * session is installed and which window hooks run. Each test scripts its replies in a
 * PanelFixture, builds a Bed around a client for it, and runs the coroutines to their end with
 * run() or failureOf(). The Bed plays the window: its fields are the state the actions read, and
 * its log records the order of the hooks. A Bed with no panel address is in demo mode; one with an
 * address but no client is a panel that is not ready.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "app/AccountActions.h"
#include "panel/AccountSessionManager.h"
#include "service/KeychainItems.h"
#include "service/PanelError.h"
#include "service/SessionKeychain.h"
#include "support/MemorySecretStore.h"
#include "support/MemoryUserDefaults.h"
#include "ui/Cancellation.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QString kService = QString::fromLatin1(SessionKeychain::kService);
const QString kNotReady = QStringLiteral("服务暂未就绪，请稍后重试。");
const QString kWrongCode = QStringLiteral("演示验证码不正确。");

// `hold`: the reply waits for the fixture's release of that name.
std::string registration(const std::string& token, const std::string& hold = {}) {
    // The token is inserted as JSON source, so a text token must bring its own quotes: "5" yields
    // "auth_data":5, a number, while R"("abc")" yields a string.
    return R"({"path":"passport/auth/register","method":"POST","times":1,)" +
           (hold.empty() ? std::string() : R"("hold":")" + hold + R"(",)") + R"("data":{"auth_data":)" + token + "}}";
}

// The window around the actions: its state in plain fields, every hook
// logged in order.
struct Bed {
    // The members are initialized in the order they are declared, so secrets exists before
    // sessions uses it, and sessions before actions does. Keep that order when adding fields.
    explicit Bed(std::optional<PanelClient> panel, std::optional<QUrl> origin)
        : client(std::move(panel)), panelURL(std::move(origin)), secrets(std::make_shared<MemorySecretStore>()),
          sessions(std::make_shared<MemoryUserDefaults>(), SessionKeychain(KeychainItems(kService, secrets))),
          actions(window(), sessions) {}

    // The hooks capture this, so a Bed has to stay where it was built. They read its fields at the
    // time of the call, which lets a test change the page or the panel address halfway through an
    // action.
    AccountActions::Window window() {
        AccountActions::Window w;
        w.isDemo = [this] { return !panelURL.has_value(); };
        w.client = [this] { return client; };
        w.panelURL = [this] { return panelURL; };
        w.session = [this]() -> std::optional<AccountSession> {
            const auto& published = sessions.session();
            // A session counts only for the panel now configured; after the address changes, the
            // window sees no session even if the manager still publishes one.
            if (!published || published->panelURL != panelURL) return std::nullopt;
            return published;
        };
        w.page = [this] { return page; };
        w.setPage = [this](Page p) {
            page = p;
            log.append(QStringLiteral("page"));
        };
        w.showFeedback = [this](OperationFeedback f) { feedback.append(f); };
        w.forgetProfile = [this] { log.append(QStringLiteral("forgetProfile")); };
        w.disconnect = [this] { log.append(QStringLiteral("disconnect")); };
        w.clearServers = [this] { log.append(QStringLiteral("clearServers")); };
        w.cancelWebsiteHandoff = [this] {
            log.append(QStringLiteral("cancelHandoff"));
            // Records whether the session still existed when the handoff was cancelled, which lets
            // the sign-out tests check the order of those two steps.
            log.append(sessions.session() ? QStringLiteral("session") : QStringLiteral("no session"));
        };
        // A fixed locale keeps the messages independent of the machine; the English warning text
        // in the last test relies on it.
        w.locale = [] { return std::optional(QLocale(QLocale::English)); };
        return w;
    }

    std::optional<PanelClient> client;
    std::optional<QUrl> panelURL;
    Page page = Page::account;
    QStringList log;
    QList<OperationFeedback> feedback;
    std::shared_ptr<MemorySecretStore> secrets;
    AccountSessionManager sessions;
    AccountActions actions;
};

// Keeps the order in which the requests arrived, so back() is the latest registration.
QList<JsonValue> registrations(PanelFixture& fixture) {
    QList<JsonValue> result;
    for (const JsonValue& payload : fixture.payloads()) {
        if (payload.find("_path")->toQString() == QStringLiteral("passport/auth/register")) result.append(payload);
    }
    return result;
}

}  // namespace

TEST(AccountActions, registrationSendsTheFieldsAsTyped) {
    using Members = std::map<std::string, std::string>;
    struct Row {
        const char* name;
        QString code;
        QString invite;
        Members extra;
    };
    // The last column lists the members expected beyond email and password. An empty code or
    // invite must be left out of the request altogether, not sent as an empty string, while " I "
    // must keep its spaces.
    const std::vector<Row> rows = {
        {"code and invite", QStringLiteral("123456"), QStringLiteral("INV"),
         {{"email_code", R"("123456")"}, {"invite_code", R"("INV")"}}},
        {"no invite", QStringLiteral("123456"), QString(), {{"email_code", R"("123456")"}}},
        {"neither", QString(), QString(), {}},
        {"invite only, untrimmed", QString(), QStringLiteral(" I "), {{"invite_code", R"(" I ")"}}},
    };
    std::vector<std::string> rules;
    // One reply for each row, numbered in row order: row 0 is answered with "tok-0", row 1 with
    // "tok-1", and so on.
    for (size_t i = 0; i < rows.size(); ++i) rules.push_back(registration(R"("tok-)" + std::to_string(i) + R"(")"));
    PanelFixture fixture(gatewayScript(rules));
    ASSERT_EQ(fixture.failure(), QString());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        Bed bed(clientOf(fixture), fixture.origin());
        // The capitals here and the spaces around the password below show that neither field is
        // normalized before it is sent.
        const QString email = QStringLiteral("New@Example.test");
        run(bed.actions.registerAccount(email, QStringLiteral(" pw "), row.code, row.invite));
        // The comparison below dereferences the session, so a missing one has to end the test
        // here.
        ASSERT_TRUE(bed.sessions.session().has_value());
        EXPECT_EQ(*bed.sessions.session(),
                  (AccountSession{email, QStringLiteral("tok-%1").arg(i), fixture.origin()}));
        // The registration ends on the home page, signed in.
        bed.actions.finishSignIn(std::nullopt);
        EXPECT_EQ(bed.page, Page::overview);
        EXPECT_TRUE(bed.feedback.isEmpty());
        const auto sent = registrations(fixture);
        // The fixture is shared by all rows while the Bed is new, so the count grows by exactly
        // one per row: a second request for the same registration would show here.
        ASSERT_EQ(sent.size(), qsizetype(i + 1));
        Members expected{{"_path", R"("passport/auth/register")"},
                         {"_method", R"("POST")"},
                         {"email", R"("New@Example.test")"},
                         {"password", R"(" pw ")"}};
        expected.insert(row.extra.begin(), row.extra.end());
        // Compares the whole set of members, so an unexpected extra one fails as well as a missing
        // one.
        EXPECT_EQ(sentMembers(sent.back()), expected);
        EXPECT_EQ(sent.back().find("auth_data"), nullptr);
    }
}

TEST(AccountActions, unusableRegistrationTokensInstallNothing) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"line feed", R"("abc\n")"},
        {"empty", R"("")"},
        {"next line", R"("abc\u0085")"},
        {"line separator", R"("abc\u2028")"},
        {"paragraph separator", R"("abc\u2029")"},
        {"not text", "5"},
    };
    std::vector<std::string> rules;
    for (const auto& [name, token] : rows) rules.push_back(registration(token));
    PanelFixture fixture(gatewayScript(rules));
    ASSERT_EQ(fixture.failure(), QString());
    for (const auto& [name, token] : rows) {
        SCOPED_TRACE(name);
        Bed bed(clientOf(fixture), fixture.origin());
        const auto failure = failureOf(bed.actions.registerAccount(QStringLiteral("a@example.test"),
                                                                   QStringLiteral("pw"), {}, {}));
        // The reply itself arrives normally; it is the token that makes it invalid, and neither
        // the manager nor the keyring may keep anything of it.
        EXPECT_EQ(panelErrorOf(failure), PanelError::Kind::invalidResponse);
        EXPECT_FALSE(bed.sessions.session().has_value());
        EXPECT_EQ(bed.secrets->itemCount(), 0);
    }
}

TEST(AccountActions, aReplyAfterThePanelMovedInstallsNothing) {
    PanelFixture fixture(gatewayScript({registration(R"("tok-late")", "registration"),
                                        answer("passport/auth/login", "POST", R"({"auth_data":"tok-login"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(clientOf(fixture), fixture.origin());
    // The configuration moves the panel while the registration is out.
    fixture.whenHeld(QStringLiteral("registration"), [&] {
        // The address must change before the release. In the other order the reply could be
        // handled while the old panel was still current, and the test would prove nothing.
        bed.panelURL = QUrl(QStringLiteral("https://moved.example.test"));
        fixture.release(QStringLiteral("registration"));
    });
    const auto failure = failureOf(
        bed.actions.registerAccount(QStringLiteral("a@example.test"), QStringLiteral("pw"), {}, {}));
    // A reply for a panel that is no longer configured ends as a cancellation, not as an error to
    // show the user.
    EXPECT_TRUE(isA<Cancelled>(failure));
    EXPECT_FALSE(bed.sessions.session().has_value());
    EXPECT_EQ(bed.secrets->itemCount(), 0);
    // Stricter than the item count: the keyring was not even asked, so nothing was stored and then
    // removed again.
    EXPECT_EQ(bed.secrets->totalCalls(), 0);
    EXPECT_EQ(registrations(fixture).size(), 1);

    // The same for a sign-in.
    Bed signIn(clientOf(fixture), fixture.origin());
    // Here the address differs from the client's panel before the call starts, so no reply has to
    // be held.
    signIn.panelURL = QUrl(QStringLiteral("https://moved.example.test"));
    EXPECT_TRUE(isA<Cancelled>(failureOf(signIn.actions.signIn(QStringLiteral("a@example.test"), QStringLiteral("pw")))));
    EXPECT_EQ(signIn.secrets->itemCount(), 0);
}

TEST(AccountActions, signInStoresTheSessionInTheKeyring) {
    PanelFixture fixture(gatewayScript({answer("passport/auth/login", "POST", R"({"auth_data":"tok-login"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(clientOf(fixture), fixture.origin());
    run(bed.actions.signIn(QStringLiteral("a@example.test"), QStringLiteral("pw")));
    ASSERT_TRUE(bed.sessions.session().has_value());
    EXPECT_EQ(bed.sessions.session()->authorization, QStringLiteral("tok-login"));
    // The session is both published in memory and saved as a single keyring item.
    EXPECT_EQ(bed.secrets->itemCount(), 1);
    EXPECT_EQ(bed.actions.accountEmail(), QStringLiteral("a@example.test"));
}

TEST(AccountActions, withoutAPanelClientNothingIsSent) {
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    // An address without a client: this is not demo mode, so the calls must be refused rather than
    // simulated.
    Bed bed(std::nullopt, fixture.origin());
    const QString e = QStringLiteral("a@example.test");
    EXPECT_EQ(rejectionOf(failureOf(bed.actions.signIn(e, QStringLiteral("pw")))), kNotReady);
    EXPECT_EQ(rejectionOf(failureOf(bed.actions.registerAccount(e, QStringLiteral("pw"), {}, {}))), kNotReady);
    EXPECT_EQ(rejectionOf(failureOf(bed.actions.resetPassword(e, QStringLiteral("pw"), QStringLiteral("1")))),
              kNotReady);
    EXPECT_EQ(rejectionOf(failureOf(bed.actions.sendCode(e))), kNotReady);
    // The refusals happen before anything goes out, so the fixture has seen no request at all.
    EXPECT_TRUE(fixture.payloads().isEmpty());
}

TEST(AccountActions, demoModeRules) {
    // No address makes isDemo true, and no fixture is needed because demo calls reach no panel.
    Bed bed(std::nullopt, std::nullopt);
    const QString e = QStringLiteral("demo@example.test");
    const QString pw = QStringLiteral("pw");
    struct Row {
        const char* name;
        std::function<QCoro::Task<void>()> call;
        std::optional<QString> rejection;
    };
    // The rows run in order on one Bed. Registration accepts an empty code but password reset does
    // not, and the code is compared exactly: "804918" is off by one digit and " 804917" only by a
    // space, yet both are rejected. Rows with std::nullopt expect no rejection.
    const std::vector<Row> rows = {
        {"register, empty code", [&] { return bed.actions.registerAccount(e, pw, {}, {}); }, std::nullopt},
        {"register, demo code", [&] { return bed.actions.registerAccount(e, pw, QStringLiteral("804917"), {}); },
         std::nullopt},
        {"register, other code", [&] { return bed.actions.registerAccount(e, pw, QStringLiteral("804918"), {}); },
         kWrongCode},
        {"register, code with a space", [&] { return bed.actions.registerAccount(e, pw, QStringLiteral(" 804917"), {}); },
         kWrongCode},
        {"reset, demo code", [&] { return bed.actions.resetPassword(e, pw, QStringLiteral("804917")); }, std::nullopt},
        {"reset, empty code", [&] { return bed.actions.resetPassword(e, pw, {}); }, kWrongCode},
        {"reset, other code", [&] { return bed.actions.resetPassword(e, pw, QStringLiteral("000000")); }, kWrongCode},
        {"send code", [&] { return bed.actions.sendCode(e); }, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rejectionOf(failureOf(row.call())), row.rejection);
    }
    // Checked after the whole sequence, so the rejected calls in between have not left the demo
    // account without its address.
    EXPECT_EQ(bed.actions.demoEmail(), e);

    // Demo sign-in takes any address here, even with an empty password, and replaces the one used
    // above.
    run(bed.actions.signIn(QStringLiteral("other@example.test"), {}));
    EXPECT_EQ(bed.actions.accountEmail(), QStringLiteral("other@example.test"));
    run(bed.actions.signOut());
    EXPECT_EQ(bed.actions.demoEmail(), std::nullopt);
    EXPECT_FALSE(bed.actions.isSigningOut());
    // A demo sign-out leaves the simulated connection and the sample nodes.
    EXPECT_EQ(bed.log, (QStringList{QStringLiteral("cancelHandoff"), QStringLiteral("no session")}));
    // Covers everything so far: registering, resetting, signing in and signing out in demo mode
    // never touch the keyring.
    EXPECT_EQ(bed.secrets->totalCalls(), 0);
    // Demo mode never installs a panel session.
    EXPECT_TRUE(isA<Cancelled>(failureOf(bed.actions.setSession(
        AccountSession{e, QStringLiteral("tok"), QUrl(QStringLiteral("https://panel.example.test"))},
        QUrl(QStringLiteral("https://panel.example.test"))))));
}

TEST(AccountActions, signOutAsksTheManagerFirstThenTakesTheConnectionDown) {
    PanelFixture fixture(gatewayScript({answer("passport/auth/login", "POST", R"({"auth_data":"tok-login"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(clientOf(fixture), fixture.origin());
    run(bed.actions.signIn(QStringLiteral("a@example.test"), QStringLiteral("pw")));
    // Makes sure there is a stored item to delete; otherwise the zero count at the end would pass
    // without sign-out doing anything.
    ASSERT_EQ(bed.secrets->itemCount(), 1);
    bool signingOutSeen = false;
    // isSigningOut is true only while the coroutine runs, and run() returns after that, so the
    // signal is the one place where the test can catch it.
    QObject::connect(&bed.actions, &AccountActions::isSigningOutChanged,
                     [&] { signingOutSeen = signingOutSeen || bed.actions.isSigningOut(); });
    run(bed.actions.signOut());
    EXPECT_TRUE(signingOutSeen);
    EXPECT_FALSE(bed.actions.isSigningOut());
    // The exact list fixes the order: the handoff is cancelled while the session still exists, and
    // only then are the profile, the connection and the servers dropped. It also shows that
    // sign-out does not change the page, since setPage would add "page".
    EXPECT_EQ(bed.log, (QStringList{QStringLiteral("cancelHandoff"), QStringLiteral("session"),
                                    QStringLiteral("forgetProfile"), QStringLiteral("disconnect"),
                                    QStringLiteral("clearServers")}));
    EXPECT_EQ(bed.secrets->itemCount(), 0);
    EXPECT_FALSE(bed.actions.accountEmail().has_value());
}

TEST(AccountActions, finishSignInReturnsHomeOnlyFromTheAccountPage) {
    // One login reply for each of the two Beds below.
    PanelFixture fixture(gatewayScript({answer("passport/auth/login", "POST", R"({"auth_data":"tok-a"})"),
                                        answer("passport/auth/login", "POST", R"({"auth_data":"tok-b"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    {
        Bed bed(clientOf(fixture), fixture.origin());
        // Nobody signed in: nothing happens.
        bed.actions.finishSignIn(std::nullopt);
        EXPECT_EQ(bed.page, Page::account);
        run(bed.actions.signIn(QStringLiteral("a@example.test"), QStringLiteral("pw")));
        // The user has moved on to another page while signing in, so finishing must neither pull
        // them back home nor show the message it was given.
        bed.page = Page::store;
        bed.actions.finishSignIn(OperationFeedback::make(QStringLiteral("x"), OperationFeedback::Kind::success));
        EXPECT_EQ(bed.page, Page::store);
        EXPECT_TRUE(bed.feedback.isEmpty());
        bed.page = Page::account;
        const auto given = OperationFeedback::make(QStringLiteral("已登录"), OperationFeedback::Kind::success);
        // The same session, now from the account page: the page changes and the given feedback is
        // passed on unaltered.
        bed.actions.finishSignIn(given);
        EXPECT_EQ(bed.page, Page::overview);
        ASSERT_EQ(bed.feedback.size(), 1);
        EXPECT_EQ(bed.feedback[0], given);
    }
    {
        // The keyring refuses the new session: signed in anyway, with a warning.
        Bed bed(clientOf(fixture), fixture.origin());
        // -25291 is secret_status::notAvailable. It is set before the sign-in, so the save fails
        // while the login itself succeeds.
        bed.secrets->setUnavailable(-25291);
        run(bed.actions.signIn(QStringLiteral("a@example.test"), QStringLiteral("pw")));
        // The warning checked below comes from this notice, so without it the later checks would
        // fail for an unrelated reason.
        ASSERT_EQ(bed.sessions.notice(), AccountSessionManager::Notice::saveFailed);
        bed.actions.finishSignIn(std::nullopt);
        EXPECT_EQ(bed.page, Page::overview);
        // No feedback was passed in, so the single entry is the warning that finishSignIn made
        // from the failed save.
        ASSERT_EQ(bed.feedback.size(), 1);
        EXPECT_EQ(bed.feedback[0].kind, OperationFeedback::Kind::warning);
        EXPECT_EQ(bed.feedback[0].message,
                  QStringLiteral("You\u2019re signed in, but the keyring couldn\u2019t save the session. "
                                 "You may need to sign in again after restarting."));
    }
}
