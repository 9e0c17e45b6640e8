/*
 * Drives a WebsiteHandoffAction against a scripted panel and website and checks which address it
 * opens, what feedback it gives and which requests it sends. Bed holds the state the action asks
 * for through callbacks, so a test can change that state while a hand-off is under way. A test
 * scripts the replies, presses the entry, pumps events until the action stops running, then
 * compares the recorded addresses, the feedback and the request counts. Where the moment matters,
 * the proof's reply is held, and the test changes the state before releasing it.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "app/WebsiteHandoffAction.h"
#include "panel/WebsiteHandoff.h"
#include "support/RecordingUrlOpener.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QString kProof = QStringLiteral("proof_ABCDEFGHIJ-0123");
// Both messages are compared in full with the feedback, so a change of wording in the action has
// to be made here too.
const QString kAutoSignInFailed = QStringLiteral("暂时无法自动登录，请在网站登录。");
const QString kBrowserRefused = QStringLiteral("无法打开网站，请检查默认浏览器。");

// Each rule is scripted with a times of 1, so a test that allows for two proof requests lists it
// twice.
std::string quickLogin(int delayMs = 0) {
    return R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,"delay_ms":)" +
           std::to_string(delayMs) + R"(,"data":"https://127.0.0.1/#/login?verify=)" + kProof.toStdString() + R"("})";
}

// The proof's reply, sent once the fixture releases "proof".
std::string heldQuickLogin() {
    // The hold name must match the one the tests pass to whenHeld and release.
    return R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,"hold":"proof",)"
           R"("data":"https://127.0.0.1/#/login?verify=)" +
           kProof.toStdString() + R"("})";
}

std::string quickLoginRefused() {
    return R"({"path":"passport/auth/getQuickLoginUrl","method":"POST","times":1,"status":500})";
}

// The window around the action, with the fixture's panel and website.
struct Bed {
    // Members are initialised in the order they are declared, not the order written here: website
    // comes before websiteURL, which copies it, and action comes last because it is built from
    // opener and requestSession. Being last, it is also destroyed first.
    explicit Bed(PanelFixture& fixture)
        : website(QStringLiteral("https://127.0.0.1:%1/").arg(fixture.port())),
          client(PanelClient(website, fixture.gateway())),
          session(sessionFor(fixture)),
          requestSession(WebsiteHandoffSession::Options{fixture.certificates().clientConfiguration()}),
          action(window(), opener, requestSession) {}

    WebsiteHandoffAction::Window window() {
        // The callbacks read the fields when they are called, so a change made during a hand-off
        // shows at the next call. They hold this, so a Bed must stay where it was built.
        return {[this] { return signingOut; },
                [this] { return websiteURL; },
                [this] { return client; },
                [this] { return session; },
                [this](OperationFeedback f) { feedback.append(f); },
                [] { return std::optional(QLocale(QLocale::Chinese, QLocale::China)); }};
    }

    bool finish() {
        // A cancelled action counts as finished too, even if the panel has yet to answer.
        return pumpUntil([&] { return !action.isRunning(); });
    }

    QUrl website;
    // Kept apart from website so that a test can take the address away and still have the original
    // to compare with.
    std::optional<QUrl> websiteURL = website;
    std::optional<PanelClient> client;
    std::optional<AccountSession> session;
    bool signingOut = false;
    QList<OperationFeedback> feedback;
    RecordingUrlOpener opener;
    WebsiteHandoffSession requestSession;
    WebsiteHandoffAction action;
};

int count(PanelFixture& fixture, const char* path) {
    int n = 0;
    for (const JsonValue& payload : fixture.payloads()) {
        if (payload.find("_path")->toQString() == QString::fromLatin1(path)) ++n;
    }
    return n;
}

int handoffs(PanelFixture& fixture) {
    int n = 0;
    for (const JsonValue& line : fixture.lines()) {
        // Lines without an event are skipped. The serialized form keeps its JSON quotes, which is
        // why the compared text has them as well.
        if (line.find("event") && line.find("event")->serialized() == R"("handoff")") ++n;
    }
    return n;
}

}  // namespace

TEST(WebsiteHandoffAction, signedInOpensTheSignedInAddressOnce) {
    // The 300 ms delay keeps the first proof pending during the second press. The spare reply
    // means a second hand-off would be answered and show up in the counts.
    PanelFixture fixture(gatewayScript({quickLogin(300), quickLogin()}, R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    int changes = 0;
    QObject::connect(&bed.action, &WebsiteHandoffAction::runningChanged, [&] { ++changes; });
    // A double press starts one hand-off.
    bed.action.openOfficialWebsite();
    EXPECT_TRUE(bed.action.isRunning());
    bed.action.openOfficialWebsite();
    ASSERT_TRUE(bed.finish());
    // One change to running and one back; the second press adds none.
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(bed.opener.opened.size(), 1);
    const QString prefix = QStringLiteral("https://127.0.0.1:%1/#app-login/").arg(fixture.port());
    const QString opened = bed.opener.opened[0].toString(QUrl::FullyEncoded);
    EXPECT_TRUE(opened.startsWith(prefix)) << opened.toStdString();
    EXPECT_EQ(opened.size(), prefix.size() + WebsiteHandoff::kTicketSize);
    EXPECT_TRUE(bed.feedback.isEmpty());
    EXPECT_EQ(count(fixture, "passport/auth/getQuickLoginUrl"), 1);
    EXPECT_EQ(handoffs(fixture), 1);
}

TEST(WebsiteHandoffAction, failuresWarnOnceThenOpenThePlainWebsite) {
    struct Row {
        const char* name;
        std::string panel;
        std::string website;
        // Requests that reach the website: 0 when the panel refuses the proof, since there is
        // nothing to hand over, and 1 when the website itself fails.
        int handoffs;
    };
    const std::vector<Row> rows = {
        {"proof refused", quickLoginRefused(), R"({"rules":[]})", 0},
        {"website refuses the proof", quickLogin(), R"({"rules":[{"times":1,"status":500}]})", 1},
        {"website answers a short ticket", quickLogin(), R"({"rules":[{"times":1,"ticket":"short"}]})", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PanelFixture fixture(gatewayScript({row.panel}, row.website));
        ASSERT_EQ(fixture.failure(), QString());
        Bed bed(fixture);
        bed.action.openOfficialWebsite();
        ASSERT_TRUE(bed.finish());
        ASSERT_EQ(bed.feedback.size(), 1);
        EXPECT_EQ(bed.feedback[0].kind, OperationFeedback::Kind::warning);
        EXPECT_EQ(bed.feedback[0].message, kAutoSignInFailed);
        EXPECT_EQ(bed.opener.opened, QList<QUrl>{bed.website});
        EXPECT_EQ(handoffs(fixture), row.handoffs);
    }
}

TEST(WebsiteHandoffAction, aRefusedAddressWarnsWithoutFallingBack) {
    PanelFixture fixture(gatewayScript({quickLogin()}, R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    bed.opener.accepts = false;
    bed.action.openOfficialWebsite();
    ASSERT_TRUE(bed.finish());
    ASSERT_EQ(bed.opener.opened.size(), 1);
    // The one recorded address is not the plain one, so the refusal was of the signed-in address
    // and no second try followed.
    EXPECT_NE(bed.opener.opened[0], bed.website);
    ASSERT_EQ(bed.feedback.size(), 1);
    EXPECT_EQ(bed.feedback[0].message, kBrowserRefused);
}

TEST(WebsiteHandoffAction, aSignOutDuringTheProofOpensNothing) {
    PanelFixture fixture(gatewayScript({heldQuickLogin()}, R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    bed.action.openOfficialWebsite();
    bool freeAtOnce = false;
    // This runs while finish() pumps events, with the proof still unanswered. The running state is
    // read before the release, so it can only come from cancel(), not from the reply.
    fixture.whenHeld(QStringLiteral("proof"), [&] {
        bed.signingOut = true;
        bed.action.cancel();
        // The entry is free before the proof's answer comes.
        freeAtOnce = !bed.action.isRunning();
        bed.session.reset();
        fixture.release(QStringLiteral("proof"));
    });
    ASSERT_TRUE(bed.finish());
    EXPECT_TRUE(freeAtOnce);
    EXPECT_TRUE(bed.opener.opened.isEmpty());
    EXPECT_TRUE(bed.feedback.isEmpty());
    // A press while the sign-out runs does nothing.
    bed.action.openOfficialWebsite();
    EXPECT_FALSE(bed.action.isRunning());
    EXPECT_TRUE(bed.opener.opened.isEmpty());
    EXPECT_EQ(handoffs(fixture), 0);
}

TEST(WebsiteHandoffAction, anAccountSwitchDuringTheProofOpensNothing) {
    PanelFixture fixture(gatewayScript({heldQuickLogin()}, R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    bed.action.openOfficialWebsite();
    fixture.whenHeld(QStringLiteral("proof"), [&] {
        // Nothing cancels here: the action has to notice by itself that the session is no longer
        // the one it started with, and then neither warns nor opens the plain website.
        bed.session->authorization = QStringLiteral("token-2");
        fixture.release(QStringLiteral("proof"));
    });
    ASSERT_TRUE(bed.finish());
    EXPECT_TRUE(bed.opener.opened.isEmpty());
    EXPECT_TRUE(bed.feedback.isEmpty());
    EXPECT_EQ(handoffs(fixture), 0);
}

TEST(WebsiteHandoffAction, signedOutOrWithoutClientOpensThePlainWebsite) {
    PanelFixture fixture(gatewayScript({}, R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    bed.session.reset();
    bed.action.openOfficialWebsite();
    // The plain address opens within the press itself, so no pumping is needed.
    EXPECT_FALSE(bed.action.isRunning());
    // With the session back, only the missing client leads to the plain website.
    bed.session = sessionFor(fixture);
    bed.client.reset();
    bed.action.openOfficialWebsite();
    EXPECT_EQ(bed.opener.opened, (QList<QUrl>{bed.website, bed.website}));
    // Without a website address nothing happens.
    bed.websiteURL.reset();
    bed.action.openOfficialWebsite();
    EXPECT_EQ(bed.opener.opened.size(), 2);
    EXPECT_TRUE(bed.feedback.isEmpty());
    EXPECT_TRUE(fixture.payloads().isEmpty());
}

// A cancelled hand-off lets the entry go at once; a press straight after it
// runs a hand-off of its own that only its own end finishes.
TEST(WebsiteHandoffAction, aCancelFreesTheEntryAtOnceAndLeavesTheNextHandoffAlone) {
    PanelFixture fixture(gatewayScript({quickLogin(), quickLogin()}, R"({"rules":[]})"));
    ASSERT_EQ(fixture.failure(), QString());
    Bed bed(fixture);
    // Each pair holds the running state and the number of opened addresses at the moment of the
    // signal.
    std::vector<std::pair<bool, qsizetype>> changes;
    QObject::connect(&bed.action, &WebsiteHandoffAction::runningChanged,
                     [&] { changes.emplace_back(bed.action.isRunning(), bed.opener.opened.size()); });
    bed.action.openOfficialWebsite();
    bed.action.cancel();
    EXPECT_FALSE(bed.action.isRunning());
    bed.action.openOfficialWebsite();
    EXPECT_TRUE(bed.action.isRunning());
    ASSERT_TRUE(bed.finish());
    // Not running again only once the second hand-off has opened its address.
    const std::vector<std::pair<bool, qsizetype>> expected = {{true, 0}, {false, 0}, {true, 0}, {false, 1}};
    // First press {true, 0}, cancel {false, 0}, second press {true, 0}, its end {false, 1}. A late
    // end of the cancelled hand-off would add a pair or finish the second one with 0 addresses
    // opened.
    EXPECT_EQ(changes, expected);
    EXPECT_TRUE(bed.feedback.isEmpty());
    EXPECT_EQ(handoffs(fixture), 1);
}
