// The account page end to end: tessiv-devtool screen account against the
// loopback tessiv-test-server, with a private session bus and gnome-keyring.
#include "../../panel/PanelFixture.h"

#include "support/SecretServiceSession.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessiv::testing {
namespace {

// A run of rule objects without the enclosing brackets, to be joined into a list. The plan name
// carries markup so that a test can prove it is shown as plain text. The expiry 4102444800 is the
// start of 2100 in UTC, and 1073741824 bytes are 1 GB.
const QByteArray kPanelRules = R"(
  {"path":"passport/auth/login","method":"POST","data":{"auth_data":"fixture-token-1"}},
  {"path":"passport/auth/register","method":"POST","data":{"auth_data":"fixture-token-2"}},
  {"path":"passport/comm/sendEmailVerify","method":"POST","data":true},
  {"path":"user/info","method":"GET","data":{"email":"a@b.c"}},
  {"path":"user/getSubscribe","method":"GET","data":{"plan_id":3,"plan":{"id":3,"name":"<b>Pro</b>","renew":1,"show":1},
   "expired_at":4102444800,"u":0,"d":0,"transfer_enable":1073741824}})";

// Puts the sign-up requirements in front of the shared rules. The argument is pasted in as it
// stands, so it has to be a complete JSON object.
QByteArray script(const QByteArray& requirements) {
  return R"({"rules":[{"path":"guest/comm/config","method":"GET","data":)" + requirements + "}," + kPanelRules + "]}";
}

struct ToolRun {
    // Stays -1 unless the tool exits normally, so a crash or a killed run cannot pass for exit
    // code 0.
    int status = -1;
    QString out;
    QString err;
};

// One service and one keyring, shared by the runs of a test.
class AccountEndToEnd : public ::testing::Test {
protected:
    // Has to run before devtool() or requests(), which both dereference the server. It returns
    // void because gtest's ASSERT macros can only leave such a function.
    void start(const QByteArray& requirements) {
        ASSERT_TRUE(keyring.failure().isEmpty()) << keyring.failure().toStdString();
        server = std::make_unique<PanelFixture>(
            script(requirements),
            PanelFixture::ConfigurationSources{PanelFixture::document(), {QStringLiteral("/oss/config.json")}});
        ASSERT_TRUE(server->failure().isEmpty()) << server->failure().toStdString();
    }

    // Starts a new process for each call, while the home directory, keyring and server stay the
    // same. That lets a second run find the session and the saved login of the first.
    ToolRun devtool(const QStringList& arguments) {
        // Builds on the keyring's environment, so the tool talks to the private session bus and
        // not to the user's own.
        QProcessEnvironment environment = keyring.environment();
        QStringList sources;
        for (const QUrl& url : server->sourceURLs()) sources << url.toString();
        environment.insert(QStringLiteral("TESSIV_FAKE_SOURCES"), sources.join(u' '));
        environment.insert(QStringLiteral("TESSIV_FAKE_CA"), server->certificates().caPath());
        environment.insert(QStringLiteral("TEV_CONFIG_MASTER_KEY"), QString::fromUtf8(server->masterKeyText()));
        // Settings and data go to the temporary home, which keeps the user's files out of the test
        // and carries state from one run to the next.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Renders without a display, so the tests also run on a machine with no desktop.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(environment);
        // The language is fixed to English because the scripts find fields and buttons by their
        // visible text.
        process.start(builtTool(QStringLiteral("devtool/tessiv-devtool")),
                      QStringList{QStringLiteral("screen"), QStringLiteral("account"), QStringLiteral("--lang"),
                                  QStringLiteral("en")} +
                          arguments);
        ToolRun run;
        // A run that hangs is killed. The second wait collects the dead process, so that its exit
        // status is known and its output can still be read for the failure message.
        if (!process.waitForFinished(90'000)) {
            process.kill();
            process.waitForFinished();
        }
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // The decrypted requests the panel received for `path`.
    QList<JsonValue> requests(const QString& path) {
        QList<JsonValue> found;
        for (const JsonValue& payload : server->payloads()) {
            const JsonValue* at = payload.find("_path");
            // toQString() gives an optional, so a payload whose path is not text compares unequal
            // and is skipped.
            if (at && at->toQString() == std::optional(path)) found << payload;
        }
        return found;
    }

    // The two placeholders tell a missing field from one of another type, and a failed comparison
    // prints which it was.
    static QString text(const JsonValue& payload, const char* key) {
        const JsonValue* value = payload.find(key);
        return value ? value->toQString().value_or(QStringLiteral("<not text>")) : QStringLiteral("<absent>");
    }

    // Asks the keyring through a separate program, so the check does not depend on the code that
    // saved the item.
    QString savedItems() {
        QProcess search;
        search.setProcessEnvironment(keyring.environment());
        // With --all each match is listed, not just one. A duplicate would otherwise go unnoticed
        // by the tests that count items.
        search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                     QStringLiteral("service"),
                                                     QStringLiteral("local.tessiv.macos.login")});
        search.waitForFinished(30'000);
        // Both streams are joined, so the attribute lines are found whichever of them carries
        // them.
        return QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
    }

    // gtest builds a new fixture for each test, so no keyring item, stored session or request
    // leaks into the next one.
    SecretServiceSession keyring;
    QTemporaryDir home;
    std::unique_ptr<PanelFixture> server;
};

TEST_F(AccountEndToEnd, TypedSignInIsSavedAndAFilledOneIsNotOfferedAgain) {
    // All switches are 0, so neither a code, an invite nor a captcha is asked for.
    start(R"({"is_email_verify":0,"is_invite_force":0,"is_recaptcha":0})");
    // The address is typed with spaces around it and has to reach the panel without them. A typed
    // sign-in raises the offer to save, which accept-alert answers.
    const ToolRun first = devtool({QStringLiteral("--script"),
                               QStringLiteral("type Email= a@b.c ; type Password=pw; click Sign In; accept-alert; "
                                              "print-page")});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    // Compares the whole output, so an extra banner or another page would fail here.
    EXPECT_EQ(first.out, "page=overview\nbanner=Sign-in details saved to the keyring.\n");
    const auto logins = requests(QStringLiteral("passport/auth/login"));
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(text(logins[0], "email"), "a@b.c");
    EXPECT_EQ(text(logins[0], "password"), "pw");

    const QString items = savedItems();
    EXPECT_EQ(items.count(QStringLiteral("attribute.service = local.tessiv.macos.login")), 1) << items.toStdString();
    // The saved item is filed under the panel's origin, not under the email address.
    EXPECT_TRUE(items.contains(QStringLiteral("attribute.account = ") + server->origin().toString()))
        << items.toStdString();

    // The stored session comes back; after signing out the keyring fills the
    // form, and an unchanged filled sign-in goes home without an alert.
    const ToolRun second = devtool({QStringLiteral("--script"),
                                QStringLiteral("click Sign Out; click Fill from Keyring; click Sign In; print-page")});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(second.out, "page=overview\n");
    // The server's log spans both runs: one typed sign-in and one filled from the keyring make
    // two.
    EXPECT_EQ(requests(QStringLiteral("passport/auth/login")).size(), 2);
    // The filled sign-in must not add a second item.
    EXPECT_EQ(savedItems().count(QStringLiteral("attribute.service = local.tessiv.macos.login")), 1);
}

TEST_F(AccountEndToEnd, RegistrationWithCodeAndInviteRequired) {
    start(R"({"is_email_verify":1,"is_invite_force":1,"is_recaptcha":0})");
    // Waits for the code field before typing, because it belongs to the requirements the panel
    // sends. The code and the invite are typed with spaces around them and must arrive as "123"
    // and "inv".
    const ToolRun run = devtool(
        {QStringLiteral("--state"), QStringLiteral("register"), QStringLiteral("--script"),
         QStringLiteral("wait-text Email verification code; type Email=a@b.c; click Send Code; "
                        "wait-text Check your email for the verification code.; print; type Password=pw; "
                        "type Email verification code= 123 ; type Invite code= inv; click Create Account; print-page; "
                        "print")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The countdown starts at 60 once the mail went out.
    const auto countdown = QRegularExpression(QStringLiteral("^Resend in (\\d+)s$"), QRegularExpression::MultilineOption)
                               .match(run.out);
    ASSERT_TRUE(countdown.hasMatch()) << run.out.toStdString();
    // The lower bound allows five seconds between sending the mail and printing the page.
    EXPECT_GE(countdown.captured(1).toInt(), 55);
    EXPECT_LE(countdown.captured(1).toInt(), 60);
    // The new account is signed in and the page stays, showing its profile.
    const QStringList parts = run.out.split(QStringLiteral("--\n"));
    ASSERT_EQ(parts.size(), 3) << run.out.toStdString();
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("page=account\n"))) << run.out.toStdString();
    // Compares whole lines, so a label that merely occurs inside a longer text does not count.
    for (const char* shown : {"Signed-in email", "a@b.c", "Sign Out"})
        EXPECT_TRUE(parts[1].split(u'\n').contains(QString::fromUtf8(shown))) << shown << "\n" << run.out.toStdString();
    const auto sent = requests(QStringLiteral("passport/comm/sendEmailVerify"));
    // One click sends exactly one mail.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(text(sent[0], "email"), "a@b.c");
    const auto registrations = requests(QStringLiteral("passport/auth/register"));
    ASSERT_EQ(registrations.size(), 1);
    EXPECT_EQ(text(registrations[0], "email"), "a@b.c");
    EXPECT_EQ(text(registrations[0], "password"), "pw");
    EXPECT_EQ(text(registrations[0], "email_code"), "123");
    EXPECT_EQ(text(registrations[0], "invite_code"), "inv");
}

// With a captcha required, registration moves to the browser.
TEST_F(AccountEndToEnd, CaptchaRegistrationOpensExactlyTheWebsite) {
    start(R"({"is_email_verify":1,"is_invite_force":0,"is_recaptcha":1,"recaptcha_site_key":"k"})");
    const ToolRun run = devtool({QStringLiteral("--state"), QStringLiteral("register"), QStringLiteral("--script"),
                             QStringLiteral("click Sign Up in Browser; print-page")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The complete output is compared, so exactly one address is opened and the account page
    // stays. The port differs from run to run and is taken from the server.
    EXPECT_EQ(run.out, QStringLiteral("opened=https://127.0.0.1:%1/\npage=account\n").arg(server->port()));
    // Nothing may be registered from the app itself in this case.
    EXPECT_TRUE(requests(QStringLiteral("passport/auth/register")).isEmpty());
}

TEST_F(AccountEndToEnd, SignedInProfileShowsThePanelsPlanAndSignsOut) {
    start(R"({"is_email_verify":0,"is_invite_force":0,"is_recaptcha":0})");
    const ToolRun run = devtool({QStringLiteral("--signed-in"), QStringLiteral("--script"),
                                 QStringLiteral("wait-text Current plan; print; click Renew; click Sign Out; "
                                                "wait-text Sign In; print-page")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // Takes the text before the first separator, which is the page as printed before Renew and
    // Sign Out are clicked.
    const QStringList shown = run.out.section(QStringLiteral("--\n"), 0, 0).split(u'\n');
    for (const char* text : {"Signed-in email", "a@example.test", "Sign Out", "Current plan", "Renew", "<b>Pro</b>",
                             "Expires", "Jan 1, 2100", "Plan allowance", "1 GB"}) {
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << "\n" << run.out.toStdString();
    }
    // The plan card's button hands the renewal of plan 3 to the store; the
    // sign-out ends on the sign-in form.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nopen-plans=renew plan=3\n"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.endsWith(QStringLiteral("page=account\n"))) << run.out.toStdString();
    // Neither printing the page nor the clicks may fetch the subscription a second time.
    EXPECT_EQ(requests(QStringLiteral("user/getSubscribe")).size(), 1);
}

}  // namespace
}  // namespace tessiv::testing
