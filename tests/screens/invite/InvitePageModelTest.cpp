/*
 * Checks the model behind the invite page without widgets: its states, loads, code creation,
 * commission guards, share link and copying. Page joins a model to its clipboard and inputs; a
 * test edits the inputs, hands them over with apply() and waits for settled() before reading the
 * snapshot. The request taken from the model ties later actions to the load they came from, and
 * the revision goes up with a reload. Together with the calls recorded by the fixture, these show
 * that a stale action is ignored and that one change leads to one reload.
 */
#include "InviteTesting.h"

#include "screens/invite/InvitePageModel.h"
#include "service/PanelError.h"
#include "support/MemoryClipboard.h"
#include "support/TestEnvironment.h"

#include <QTimeZone>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using PageState = InvitePageModel::PageState;
using Kind = InvitePageModel::LoadResult::Kind;

namespace {

const QLocale kEnglish(QLocale::English);

// The last figure, 3500 cents, is the available commission that the commission guards compare
// with.
const std::string kOverview =
    R"({"path":"invites","method":"GET","data":{"codes":[{"code":"a1","created_at":100}],"stat":[3,150,1200,20,3500]}})";
const std::string kOptions =
    R"({"path":"user/comm/config","method":"GET","data":{"withdraw_methods":["Alipay"],"currency":"usd"}})";

// The clipboard is declared before the model because the model's constructor takes it. It
// therefore also outlives the model when members are destroyed in reverse.
struct Page {
    explicit Page(PanelFixture& fixture, QLocale locale = kEnglish) : model(clipboard, locale) {
        inputs.client = clientOf(fixture);
        inputs.session = sessionFor(fixture);
    }
    // Edits to the inputs reach the model through this call, so a test can change several of them
    // and apply them as one step.
    void apply() { model.setInputs(inputs); }
    // Returns at once in a state that is not loading, signed out included. After a reload it still
    // waits for the new load, because reload() enters the loading state before it returns.
    bool settled() {
        return spinUntil([this] { return model.state() != PageState::loading; });
    }
    std::optional<QString> banner() const {
        // The accessor is reached through a non-const model, hence the cast in this const method.
        // The value is only read.
        const auto& value = const_cast<InvitePageModel&>(model).feedback().value();
        return value ? std::optional(value->message) : std::nullopt;
    }

    MemoryClipboard clipboard;
    InvitePageModel model;
    InvitePageModel::Inputs inputs;
};

// Separates loads of "invites", which are GET, from creations on the same path, which are POST.
int calls(PanelFixture& fixture, const QString& path, const QString& method) {
    int count = 0;
    for (const JsonValue& payload : payloadsOf(fixture, path)) {
        if (payload.find("_method")->toQString() == method) ++count;
    }
    return count;
}

// QCoro keeps exception_ptr for itself, so the failure travels wrapped.
struct Outcome {
    std::exception_ptr failure;
};

// Turns a thrown exception into a value. The await sits inside the try block, so a failure after a
// suspension is caught as well, and an Outcome with a null pointer means that the task finished
// normally.
QCoro::Task<Outcome> failureOf(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

// The page's submit action for the sheet, awaited: what it threw, if anything.
std::exception_ptr submitFailure(InvitePageModel& model, CommissionSubmission submission,
                                 InvitePageModel::CommissionPresentation p) {
    return run(failureOf(model.submitCommission(std::move(submission), p))).failure;
}

}  // namespace

TEST(invitePage, PageStatesFollowTheInputs) {
    PanelFixture fixture(gatewayScript({kOverview}));
    ASSERT_EQ(fixture.failure(), QString());
    AccountSession foreign = sessionFor(fixture);
    // The session is the same except for its panel address. It has to count as signed out, or
    // credentials from one panel would be used with another.
    foreign.panelURL = QUrl(QStringLiteral("https://elsewhere.example.test"));
    struct Case {
        const char* name;
        bool client;
        bool loading;
        std::optional<AccountSession> session;
        PageState expected;
    };
    // Without a client, the loading flag alone decides between waiting for the configuration and
    // being unavailable. With one, the session decides.
    const std::vector<Case> cases = {
        {"no client while the configuration loads", false, true, sessionFor(fixture), PageState::configurationLoading},
        {"no client", false, false, sessionFor(fixture), PageState::unavailable},
        {"signed out", true, false, std::nullopt, PageState::signedOut},
        {"another origin's session", true, false, foreign, PageState::signedOut},
        {"a usable session", true, false, sessionFor(fixture), PageState::loading},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new model for each row keeps the state of one case from leaking into the next, while
        // the shared fixture adds up the calls of all five.
        Page page(fixture);
        page.inputs.client = row.client ? std::optional(clientOf(fixture)) : std::nullopt;
        page.inputs.configurationLoading = row.loading;
        page.inputs.session = row.session;
        page.apply();
        EXPECT_EQ(page.model.state(), row.expected);
        // A request exists only where there is something to load, so its absence shows that the
        // other states start no work.
        EXPECT_EQ(page.model.request().has_value(), row.expected == PageState::loading);
        if (row.expected == PageState::loading) {
            ASSERT_TRUE(page.settled());
            EXPECT_EQ(page.model.state(), PageState::result);
        }
        drain();
    }
    // Only the usable session asked the panel.
    EXPECT_EQ(calls(fixture, QStringLiteral("invites"), QStringLiteral("GET")), 1);
}

TEST(invitePage, LoadOutcomesExpiredAndFailed) {
    // Each rule answers once, so the first load gets the 401 and the reload gets the 422. Both end
    // in the result state, and only the kind tells an expired session from an ordinary failure.
    PanelFixture fixture(gatewayScript({
        R"({"path":"invites","method":"GET","times":1,"status":401,"ok":false,"code":"AUTH_INVALID"})",
        R"({"path":"invites","method":"GET","times":1,"status":422,"ok":false,"code":"VALIDATION_ERROR",)"
        R"("message":"邀请码生成失败，请稍后重试。"})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    ASSERT_TRUE(page.settled());
    ASSERT_EQ(page.model.state(), PageState::result);
    EXPECT_EQ(page.model.shownSnapshot()->result.kind, Kind::expired);
    page.model.reload();
    // Loading has to begin inside reload() itself. Otherwise the wait below would return at once
    // with the old result.
    EXPECT_EQ(page.model.state(), PageState::loading);
    ASSERT_TRUE(page.settled());
    EXPECT_EQ(page.model.shownSnapshot()->result.kind, Kind::failed);
    // The panel's Chinese text, shown in English.
    EXPECT_EQ(page.model.shownSnapshot()->result.failure, QStringLiteral("Couldn't create an invite code. Try again shortly."));
    // A failed load is reported in the snapshot, not also in a banner.
    EXPECT_FALSE(page.banner());
}

TEST(invitePage, ALoadThatEndsAfterSignOutIsDropped) {
    PanelFixture fixture(gatewayScript({R"({"path":"invites","method":"GET","hold":"load","data":{"codes":[],"stat":[]}})"}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    // Signing out has to wait until the request is really held at the panel. Earlier, the test
    // would cover a load that had not started.
    ASSERT_TRUE(spinUntil([&] { return fixture.holds(QStringLiteral("load")); }));
    page.inputs.session.reset();
    page.apply();
    EXPECT_EQ(page.model.state(), PageState::signedOut);
    // The held load ends now, after the sign-out, and is dropped.
    ASSERT_TRUE(fixture.release(QStringLiteral("load")));
    // The condition is never true, so this spins for its full allowance. Nothing should happen
    // after the release, so there is no event to wait for, and a late answer gets time to do
    // damage.
    spinUntil([] { return false; }, 900);
    EXPECT_FALSE(page.model.snapshot());
    EXPECT_EQ(page.model.state(), PageState::signedOut);
}

TEST(invitePage, OneCreationPerRequestThenAReloadAndABanner) {
    // The delay keeps the first creation under way while the second is asked for.
    PanelFixture fixture(gatewayScript({kOverview, R"({"path":"invites","method":"POST","delay_ms":200,"data":true})"}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    ASSERT_TRUE(page.settled());
    // Copied, because the reload after the creation replaces the model's own request.
    const auto request = *page.model.request();
    page.model.generate(request);
    // Ignored while the first call is running, so the panel sees one POST, not two.
    page.model.generate(request);
    EXPECT_TRUE(page.model.isGenerating(request));
    // The amount would be acceptable on its own: it is the running creation that blocks the
    // commission actions.
    EXPECT_FALSE(page.model.commissionEnabled(request, PanelDecimal::fromInteger(3500)));
    ASSERT_TRUE(spinUntil([&] { return !page.model.generation(); }));
    EXPECT_EQ(page.banner(), QStringLiteral("Invite code generated"));
    EXPECT_EQ(page.model.revision(), 1);
    ASSERT_TRUE(page.settled());
    EXPECT_EQ(calls(fixture, QStringLiteral("invites"), QStringLiteral("POST")), 1);
    // The first load and the reload after the creation.
    EXPECT_EQ(calls(fixture, QStringLiteral("invites"), QStringLiteral("GET")), 2);
}

TEST(invitePage, ACreationThatEndsAfterTheRequestChangedSaysNothing) {
    PanelFixture fixture(gatewayScript({kOverview, R"({"path":"invites","method":"POST","hold":"create","data":true})"}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    ASSERT_TRUE(page.settled());
    page.model.generate(*page.model.request());
    ASSERT_TRUE(spinUntil([&] { return fixture.holds(QStringLiteral("create")); }));
    // Changes the request while the creation is still held, so its answer belongs to a request
    // that is no longer current.
    page.model.reload();
    // The creation's answer comes only once the request has changed.
    ASSERT_TRUE(fixture.release(QStringLiteral("create")));
    ASSERT_TRUE(spinUntil([&] { return !page.model.generation(); }));
    ASSERT_TRUE(page.settled());
    spinUntil([] { return false; }, 600);
    EXPECT_FALSE(page.banner());
    // The single step is the explicit reload above. A creation that still acted on its late answer
    // would have raised this to 2 and shown a banner.
    EXPECT_EQ(page.model.revision(), 1);
    EXPECT_FALSE(page.model.generation());
}

TEST(invitePage, ACreationRefusedForTheSessionShowsTheExpiredCard) {
    PanelFixture fixture(gatewayScript(
        {kOverview, R"({"path":"invites","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})"}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    ASSERT_TRUE(page.settled());
    page.model.generate(*page.model.request());
    ASSERT_TRUE(spinUntil([&] { return !page.model.generation(); }));
    // The overview had loaded without trouble, so the expired result comes from the refused
    // creation alone. The user then sees that the session is the problem, not the code.
    EXPECT_EQ(page.model.shownSnapshot()->result.kind, Kind::expired);
}

TEST(invitePage, CommissionGuardsRefuseWithoutCallingThePanel) {
    PanelFixture fixture(gatewayScript({kOverview, kOptions, answer("user/transfer", "POST", "true")}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    ASSERT_TRUE(page.settled());
    const auto request = *page.model.request();
    const PanelDecimal available = PanelDecimal::fromInteger(3500);
    const QString balanceText = QStringLiteral("The available commission has changed. Reopen this form and try again.");
    const QString checkText = QStringLiteral("Check the commission action and amount.");

    // The balance guard: an amount other than the overview's.
    page.model.openCommission(CommissionAction::transfer, request, PanelDecimal::fromInteger(3400));
    ASSERT_TRUE(page.model.commission());
    auto stale = *page.model.commission();
    EXPECT_EQ(rejectionOf(submitFailure(page.model, CommissionTransfer{100}, stale)), balanceText);
    page.model.cancelCommission(stale.id);
    // Has no effect here, because no submission reached the panel and so no refresh is pending.
    page.model.refreshAfterCommission();
    EXPECT_EQ(page.model.revision(), 0);

    // The action guard.
    page.model.openCommission(CommissionAction::transfer, request, available);
    // Copied, because the model clears its own presentation once a transfer succeeds.
    const auto p = *page.model.commission();
    struct Case {
        const char* name;
        CommissionSubmission submission;
    };
    // The first two lie just outside the allowed range of 1 to 3500 cents, and the third is a
    // withdrawal sent from a sheet opened for a transfer. None of them closes the sheet, so one
    // presentation serves all three.
    const std::vector<Case> cases = {
        {"nothing", CommissionTransfer{0}},
        {"above the balance", CommissionTransfer{3501}},
        {"another action", CommissionWithdrawal{QStringLiteral("Alipay"), QStringLiteral("a")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rejectionOf(submitFailure(page.model, row.submission, p)), checkText);
    }
    EXPECT_FALSE(page.model.commissionRefreshRequest());
    // A sheet that is no longer the page's gets signInRequired.
    auto replaced = p;
    // Action, request and amount stay equal, so only the id can reveal that this is not the open
    // sheet.
    replaced.id = QUuid::createUuid();
    const auto failure = submitFailure(page.model, CommissionTransfer{100}, replaced);
    // Must hold before the rethrow, since rethrowing a null exception pointer is undefined
    // behaviour.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), PanelError);
    EXPECT_EQ(calls(fixture, QStringLiteral("user/transfer"), QStringLiteral("POST")), 0);

    // A sound transfer closes the sheet, says so, and reloads once.
    EXPECT_EQ(submitFailure(page.model, CommissionTransfer{3500}, p), nullptr);
    EXPECT_FALSE(page.model.commission());
    EXPECT_EQ(page.banner(), QStringLiteral("Commission transferred to your account balance"));
    page.model.refreshAfterCommission();
    // The first call used up the pending refresh, so the second finds none and the revision stays
    // at 1.
    page.model.refreshAfterCommission();
    EXPECT_EQ(page.model.revision(), 1);
    ASSERT_TRUE(page.settled());
    EXPECT_EQ(calls(fixture, QStringLiteral("invites"), QStringLiteral("GET")), 2);
    const auto sent = payloadsOf(fixture, QStringLiteral("user/transfer"));
    ASSERT_EQ(sent.size(), 1);
    // The amount travels as a plain number of cents: 3500, neither 35 nor a quoted string.
    EXPECT_EQ(sent[0].find("transfer_amount")->serialized(), "3500");
}

TEST(invitePage, EveryStaleBalanceIsRefusedWithoutACallAndReloadsNothing) {
    struct Case {
        const char* name;
        std::string invites;
        qint64 shownCents;
    };
    // In the first row the balance differs from the sheet's. In the others there is none to
    // compare with: the figures stop after the fourth, or the load brought no overview. An unknown
    // balance is refused just like a different one.
    const std::vector<Case> cases = {
        {"another amount", kOverview, 3400},
        {"no available amount", R"({"path":"invites","method":"GET","data":{"codes":[],"stat":[3,0,0,20]}})", 3500},
        {"a failed load", R"({"path":"invites","method":"GET","status":500})", 3500},
        {"an expired load", R"({"path":"invites","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})", 3500},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PanelFixture fixture(gatewayScript({row.invites, answer("user/transfer", "POST", "true")}));
        ASSERT_EQ(fixture.failure(), QString());
        Page page(fixture);
        page.apply();
        ASSERT_TRUE(page.settled());
        // The sheet opens even after a failed or expired load, since opening checks the request
        // and the amount passed in, not the snapshot. That leaves the refusal to the submission.
        page.model.openCommission(CommissionAction::transfer, *page.model.request(),
                                  PanelDecimal::fromInteger(row.shownCents));
        ASSERT_TRUE(page.model.commission());
        const auto p = *page.model.commission();
        EXPECT_EQ(rejectionOf(submitFailure(page.model, CommissionTransfer{100}, p)),
                  QStringLiteral("The available commission has changed. Reopen this form and try again."));
        page.model.cancelCommission(p.id);
        page.model.refreshAfterCommission();
        EXPECT_EQ(page.model.revision(), 0);
        drain();
        EXPECT_EQ(calls(fixture, QStringLiteral("user/transfer"), QStringLiteral("POST")), 0);
        EXPECT_EQ(calls(fixture, QStringLiteral("invites"), QStringLiteral("GET")), 1);
    }
}

TEST(invitePage, CommissionButtonsCheckAgainWhenPressed) {
    PanelFixture fixture(gatewayScript({kOverview}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture);
    page.apply();
    ASSERT_TRUE(page.settled());
    const auto request = *page.model.request();
    // An absent, a zero and a negative amount each leave the sheet closed. The fourth attempt has
    // a good amount but a revision that is not current, so the request alone stops it.
    page.model.openCommission(CommissionAction::withdraw, request, std::nullopt);
    page.model.openCommission(CommissionAction::withdraw, request, PanelDecimal());
    page.model.openCommission(CommissionAction::withdraw, request, PanelDecimal::fromInteger(-5));
    auto old = request;
    old.revision = 7;
    page.model.openCommission(CommissionAction::withdraw, old, PanelDecimal::fromInteger(5));
    EXPECT_FALSE(page.model.commission());
    page.model.openCommission(CommissionAction::withdraw, request, PanelDecimal::fromInteger(5));
    ASSERT_TRUE(page.model.commission());
    const QUuid first = page.model.commission()->id;
    // While a sheet is open, another opening is ignored, not swapped in. The id and the action
    // both stay those of the withdrawal, so a form in use is not replaced.
    page.model.openCommission(CommissionAction::transfer, request, PanelDecimal::fromInteger(5));
    EXPECT_EQ(page.model.commission()->id, first);
    EXPECT_EQ(page.model.commission()->action, CommissionAction::withdraw);
}

TEST(invitePage, ShareLinkChoices) {
    const auto code = [](const char* text, std::optional<qint64> seconds, bool link) {
        PanelInviteCode value;
        value.code = QString::fromLatin1(text);
        if (seconds) value.createdAt = QDateTime::fromSecsSinceEpoch(*seconds, QTimeZone::utc());
        if (link) value.shareURL = QUrl(QStringLiteral("https://w.example.test/r?code=") + value.code);
        return value;
    };
    struct Case {
        const char* name;
        QList<PanelInviteCode> codes;
        std::optional<QString> chosen;
    };
    // Codes without a link are passed over before dates are compared, so in the last row the code
    // from 1 beats the one from 9. Equal dates keep list order, and a dated code wins over an
    // undated one wherever it stands.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"no links", {code("a", 1, false), code("b", 2, false)}, std::nullopt},
        {"the newest", {code("a", 1, true), code("b", 3, true), code("c", 2, true)}, "b"},
        {"equal times: the first", {code("a", 5, true), code("b", 5, true)}, "a"},
        {"undated before dated", {code("a", std::nullopt, true), code("b", 1, true)}, "b"},
        {"only undated", {code("a", std::nullopt, true), code("b", std::nullopt, true)}, "a"},
        {"the newest has no link", {code("a", 1, true), code("b", 9, false)}, "a"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto link = InvitePageModel::shareLink(row.codes);
        // The chosen code is read back from the link's query, so one comparison covers both which
        // code was picked and whether there was a link at all.
        EXPECT_EQ(link ? std::optional(QUrlQuery(*link).queryItemValue(QStringLiteral("code"))) : std::nullopt,
                  row.chosen);
    }
}

TEST(invitePage, ARefusedCopyKeepsTheClipboardAndSaysSo) {
    // No rules and no inputs: copying needs neither a session nor a loaded overview.
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    Page page(fixture, QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    page.clipboard.contents = QStringLiteral("what the user had");
    page.clipboard.refuses = true;
    // The caller's text is meant for success. On refusal the model replaces it with its own
    // message in the page's language and marks the banner as an error.
    page.model.copy(QStringLiteral("a1"), QStringLiteral("已复制邀请码"));
    EXPECT_EQ(page.banner(), QStringLiteral("无法复制到剪贴板"));
    EXPECT_EQ(page.model.feedback().value()->kind, OperationFeedback::Kind::error);
    EXPECT_EQ(page.clipboard.contents, QStringLiteral("what the user had"));
    page.clipboard.refuses = false;
    // The same call succeeds once the clipboard accepts writes, so the earlier refusal leaves
    // nothing behind that blocks a second try.
    page.model.copy(QStringLiteral("a1"), QStringLiteral("已复制邀请码"));
    EXPECT_EQ(page.banner(), QStringLiteral("已复制邀请码"));
    EXPECT_EQ(page.clipboard.contents, QStringLiteral("a1"));
}
