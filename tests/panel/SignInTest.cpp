/*
 * Drives the panel client's sign-in, session and account calls against a scripted gateway. A case
 * scripts its answers by path and method, confirms that the fixture started, and runs the client's
 * operations against it. Outcomes are read as a returned value, an error kind or a rejection text.
 * The payloads recorded by the fixture then show what was really sent, which is also how the cases
 * prove that a bad token or a foreign session causes no request.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelClient.h"
#include "service/PanelError.h"
#include "service/PanelOrigin.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

using tessiv::AccountSession;
using tessiv::JsonValue;
using tessiv::PanelClient;
using tessiv::PanelError;
using tessiv::testing::answer;
using tessiv::testing::clientOf;
using tessiv::testing::failureOf;
using tessiv::testing::gatewayScript;
using tessiv::testing::panelErrorOf;
using tessiv::testing::PanelFixture;
using tessiv::testing::rejectionOf;

namespace {

using Members = std::map<std::string, std::string>;

// A payload's members, each value as compact JSON text.
Members members(const JsonValue& object) {
    // Values keep their JSON form, so the text "42" and the number 42 stay different. The map
    // sorts by name, so comparisons ignore member order, and a repeated name would keep its last
    // value.
    Members result;
    for (const auto& member : object.members()) result[member.name] = member.value.serialized();
    return result;
}

// Adds the JSON quotes and escapes, so that an expected text has the same form as the values from
// members.
std::string text(const std::string& value) {
    return JsonValue::quoted(value);
}

}  // namespace

TEST(signin, LoginSendsExactlyTheFormAndKeepsTheTokenAsReceived) {
    PanelFixture fixture(gatewayScript({answer("passport/auth/login", "POST", R"({"auth_data":"tok.EN-1"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    const auto client = clientOf(fixture);
    // Both inputs carry outer spaces and the e-mail has a capital. They must come back and go out
    // unchanged, so the client neither trims nor lowers them.
    const auto session =
        tessiv::testing::run(client.login(QStringLiteral(" Mixed@Example.test "), QStringLiteral(" pw ")));
    EXPECT_EQ(session.email, QStringLiteral(" Mixed@Example.test "));
    EXPECT_EQ(session.authorization, QStringLiteral("tok.EN-1"));
    EXPECT_EQ(session.panelURL, fixture.origin());
    const auto sent = fixture.payloads();
    // The count is asserted first because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1);
    // Comparing the whole map also fails on an extra member, so the login form is exactly the
    // e-mail and the password besides the path and method.
    EXPECT_EQ(members(sent[0]), (Members{{"_path", text("passport/auth/login")},
                                         {"_method", text("POST")},
                                         {"email", text(" Mixed@Example.test ")},
                                         {"password", text(" pw ")}}));
}

TEST(signin, LoginRefusesTokensTheGatewayWouldNotSend) {
    const std::vector<std::pair<std::string, bool>> tokens = {
        {R"("")", false},
        {R"("tok\nen")", false},
        {R"("token\n")", false},
        {R"("to ken")", false},
        {R"("t\u00f6ken")", false},
        {'"' + std::string(8193, 'a') + '"', false},
        {'"' + std::string(8192, 'a') + '"', true},
        {R"("Bearer abc")", true},
        {R"(17)", false},
    };
    for (const auto& [token, accepted] : tokens) {
        // Cut to 40 characters so that the rows with thousands of letters do not flood a failure
        // message.
        SCOPED_TRACE(token.substr(0, 40));
        // Each row gets its own gateway, because the token under test is part of the scripted
        // answer.
        PanelFixture fixture(gatewayScript({answer("passport/auth/login", "POST", R"({"auth_data":)" + token + "}")}));
        ASSERT_EQ(fixture.failure(), QString());
        const auto client = clientOf(fixture);
        const auto failure = failureOf(client.login(QStringLiteral("a@example.test"), QStringLiteral("pw")));
        if (accepted) {
            EXPECT_FALSE(failure);
        } else {
            EXPECT_EQ(panelErrorOf(failure), PanelError::Kind::invalidResponse);
        }
    }
}

TEST(signin, RegistrationSharesTheSignInRoutine) {
    PanelFixture fixture(gatewayScript({answer("passport/auth/register", "POST", R"({"auth_data":"reg-token"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    const auto client = clientOf(fixture);
    // The path, the e-mail for the session and the form body are separate arguments. Registration
    // can therefore add invite_code to the body and still get its session from the same auth_data
    // answer as login.
    const auto session = tessiv::testing::run(
        client.authorize(QStringLiteral("passport/auth/register"), QStringLiteral("new@example.test"),
                         nlohmann::json{{"email", "new@example.test"}, {"password", "pw"}, {"invite_code", "X1"}}));
    EXPECT_EQ(session.authorization, QStringLiteral("reg-token"));
    EXPECT_EQ(session.panelURL, fixture.origin());
    ASSERT_EQ(fixture.payloads().size(), 1);
    EXPECT_EQ(members(fixture.payloads()[0]).at("_path"), text("passport/auth/register"));
}

TEST(signin, SessionCheckTable) {
    // Here sent tells whether a request is expected at all, and an empty expected means that the
    // check succeeds.
    struct Row {
        const char* name;
        QString token;
        std::string email;  // what the panel answers
        std::optional<PanelError::Kind> expected;
        bool sent;
    };
    const std::vector<Row> rows = {
        {"same e-mail", "tok", R"("a@example.test")", std::nullopt, true},
        {"letter case differs", "tok", R"("A@EXAMPLE.test")", std::nullopt, true},
        {"bearer prefix and spaces", "  BeArEr tok ", R"("a@example.test")", std::nullopt, true},
        {"trailing space", "tok", R"("a@example.test ")", PanelError::Kind::invalidResponse, true},
        {"two at signs", "tok", R"("a@b@example.test")", PanelError::Kind::invalidResponse, true},
        {"nothing before the at", "tok", R"("@example.test")", PanelError::Kind::invalidResponse, true},
        {"control character", "tok", R"("a@exam\u0007ple.test")", PanelError::Kind::invalidResponse, true},
        {"another account", "tok", R"("b@example.test")", PanelError::Kind::invalidResponse, true},
        {"not a text", "tok", R"(42)", PanelError::Kind::invalidResponse, true},
        {"inner space in the token", "to k", R"("a@example.test")", PanelError::Kind::invalidResponse, false},
        {"non-ASCII token", QStringLiteral("t\u00f6k"), R"("a@example.test")", PanelError::Kind::invalidResponse,
         false},
        {"token too long", QString(8193, QLatin1Char('t')), R"("a@example.test")", PanelError::Kind::invalidResponse,
         false},
        {"empty token", QString(), R"("a@example.test")", PanelError::Kind::invalidResponse, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The answer is scripted even for rows that must not send, so a missing reply cannot be
        // the cause of their failure.
        PanelFixture fixture(gatewayScript({answer("user/info", "GET", R"({"email":)" + row.email + "}")}));
        ASSERT_EQ(fixture.failure(), QString());
        const auto client = clientOf(fixture);
        const AccountSession session{QStringLiteral("a@example.test"), row.token, fixture.origin()};
        EXPECT_EQ(panelErrorOf(failureOf(client.validateSession(session))), row.expected);
        const auto sent = fixture.payloads();
        // For a refused token the count must be 0. The assertion also guards the sent[0] reads
        // below.
        ASSERT_EQ(sent.size(), row.sent ? 1 : 0);
        if (row.sent) {
            // The stored token travels; the gateway sends it normalised.
            EXPECT_EQ(members(sent[0]).at("auth_data"), text("tok"));
            EXPECT_EQ(members(sent[0]).at("_path"), text("user/info"));
        }
    }
}

TEST(signin, TokenRuleSendsNothingForAForeignOrEmptySession) {
    // A usable subscription answer is ready, so the refusals below come from the client's own
    // check of the session.
    PanelFixture fixture(gatewayScript({answer("user/getSubscribe", "GET", R"({"plan":null})")}));
    ASSERT_EQ(fixture.failure(), QString());
    const auto client = clientOf(fixture);
    // The same origin with a slash added. It is refused as well, so the session's address has to
    // match exactly and not merely lead to the same host.
    const QUrl slash(fixture.origin().toString() + QStringLiteral("/"));
    const std::vector<std::pair<const char*, AccountSession>> sessions = {
        {"another origin",
         {QStringLiteral("a@example.test"), QStringLiteral("tok"),
          tessiv::validatedPanelURL(QStringLiteral("https://other.example.test"))}},
        {"trailing slash", {QStringLiteral("a@example.test"), QStringLiteral("tok"), slash}},
        {"no origin", {QStringLiteral("a@example.test"), QStringLiteral("tok"), std::nullopt}},
        {"empty token", {QStringLiteral("a@example.test"), QString(), fixture.origin()}},
    };
    for (const auto& [name, session] : sessions) {
        SCOPED_TRACE(name);
        // Asking for the token throws directly, while the two operations after it report the same
        // refusal as signInRequired through their failure.
        EXPECT_THROW(client.authorization(session), PanelError);
        EXPECT_EQ(panelErrorOf(failureOf(client.subscription(session))), PanelError::Kind::signInRequired);
        EXPECT_EQ(panelErrorOf(failureOf(client.nodes(session))), PanelError::Kind::signInRequired);
    }
    // validateSession checks the origin first: invalidAddress.
    EXPECT_EQ(panelErrorOf(failureOf(client.validateSession(sessions[0].second))), PanelError::Kind::invalidAddress);
    // One check at the end covers all the sessions above, since they share this fixture and its
    // payload list.
    EXPECT_TRUE(fixture.payloads().isEmpty());
    // The token comes back with its spaces. Trimming happens on the way to the gateway, as the
    // session check table shows, so callers of authorization must not expect the normalised form.
    const AccountSession good{QStringLiteral("a@example.test"), QStringLiteral(" tok "), fixture.origin()};
    EXPECT_EQ(client.authorization(good), QStringLiteral(" tok "));  // untrimmed
}

TEST(signin, RegistrationRequirementsAreAnonymous) {
    // Of the three flags only the number 1 comes out true. The text "2" and the plain false both
    // give false, and the site key is kept although its flag is off.
    PanelFixture fixture(gatewayScript({answer("guest/comm/config", "GET",
                                       R"({"is_email_verify":1,"is_invite_force":"2","is_recaptcha":false,)"
                                       R"("recaptcha_site_key":"site"})")}));
    ASSERT_EQ(fixture.failure(), QString());
    const auto requirements = tessiv::testing::run(clientOf(fixture).registrationRequirements());
    EXPECT_EQ(requirements, (tessiv::PanelRegistrationRequirements{true, false, false, QStringLiteral("site")}));
    ASSERT_EQ(fixture.payloads().size(), 1);
    // The exact map shows that no auth_data travels, so this call works before there is a session.
    EXPECT_EQ(members(fixture.payloads()[0]),
              (Members{{"_path", text("guest/comm/config")}, {"_method", text("GET")}}));
}

TEST(signin, EmailCodeAndPasswordResetFollowTheBooleanRule) {
    // Answers for one path are used up in order, and times says how many calls an entry serves.
    // The four code requests below therefore get true, true, false and "yes", and the two resets
    // get true and then false.
    PanelFixture fixture(gatewayScript({
        R"({"path":"passport/comm/sendEmailVerify","method":"POST","times":2,"data":true})",
        R"({"path":"passport/comm/sendEmailVerify","method":"POST","times":1,"data":false})",
        R"({"path":"passport/comm/sendEmailVerify","method":"POST","data":"yes"})",
        R"({"path":"passport/auth/forget","method":"POST","times":1,"data":true})",
        R"({"path":"passport/auth/forget","method":"POST","data":false})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const auto client = clientOf(fixture);
    const QString email = QStringLiteral("a@example.test");
    EXPECT_FALSE(failureOf(client.sendEmailCode(email, std::nullopt)));
    // An empty captcha is not the same as none: nullopt leaves recaptcha_data out, while an empty
    // string sends it as "". Payloads 0 and 1 below show the two forms.
    EXPECT_FALSE(failureOf(client.sendEmailCode(email, QString())));
    // A plain false counts as a rejection. The scripted answer has no message, so the text shown
    // to the user comes from the client.
    EXPECT_EQ(rejectionOf(failureOf(client.sendEmailCode(email, QStringLiteral("captcha")))),
              QStringLiteral("验证码发送失败，请稍后重试。"));
    // The text "yes" is no boolean, so it is reported as an invalid response and taken neither as
    // success nor as a rejection.
    EXPECT_EQ(panelErrorOf(failureOf(client.sendEmailCode(email, std::nullopt))), PanelError::Kind::invalidResponse);

    EXPECT_FALSE(failureOf(client.resetPassword(email, QStringLiteral("new pw"), QStringLiteral("123456"))));
    // The reset treats false like the code request does, but with a message of its own.
    EXPECT_EQ(rejectionOf(failureOf(client.resetPassword(email, QStringLiteral("new pw"), QStringLiteral("1")))),
              QStringLiteral("重设密码失败，请稍后重试。"));

    const auto sent = fixture.payloads();
    // Four code requests and two resets. Refused calls are counted too, because they fail only
    // after the answer has arrived, so the first reset is at index 4.
    ASSERT_EQ(sent.size(), 6);
    const std::string code = text("passport/comm/sendEmailVerify");
    const std::string post = text("POST");
    EXPECT_EQ(members(sent[0]), (Members{{"_path", code}, {"_method", post}, {"email", text("a@example.test")}}));
    EXPECT_EQ(
        members(sent[1]),
        (Members{{"_path", code}, {"_method", post}, {"email", text("a@example.test")}, {"recaptcha_data", text("")}}));
    EXPECT_EQ(members(sent[2]).at("recaptcha_data"), text("captcha"));
    // The code typed by the user travels as email_code and stays a JSON text, so digits such as
    // 123456 are not turned into a number.
    EXPECT_EQ(members(sent[4]), (Members{{"_path", text("passport/auth/forget")},
                                         {"_method", post},
                                         {"email", text("a@example.test")},
                                         {"password", text("new pw")},
                                         {"email_code", text("123456")}}));
}
