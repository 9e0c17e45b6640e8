/*
 * Checks the value types and windowstate functions that decide when a window restores a session,
 * loads nodes, warns about an empty profile and watches tickets. The tests build keys from shared
 * panel and session constants, pass them in and compare the result with a table row. No window or
 * event loop is created here, so phase, panel, session and completed load are all handed over as
 * arguments. Keys compare by value: in the node-load cases a key equal to the completed one means
 * nothing is loading, and a differing one means new work.
 */
#include "app/WindowKeys.h"

#include "service/EncryptedGateway.h"
#include "service/TessivCrypto.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

const QUrl kPanel(u"https://panel.example"_s);
const QUrl kOther(u"https://other.example"_s);
// Both sessions copy kPanel, which must stay declared above them, because objects in one source
// file are initialized in order. Alice and Bob share that panel, so swapping them changes only the
// email and the token.
const AccountSession kAlice{u"alice@example.com"_s, u"token-a"_s, kPanel};
const AccountSession kBob{u"bob@example.com"_s, u"token-b"_s, kPanel};

NodeLoadKey keyFor(std::optional<AccountSession> session, qint64 revision = 0, qint64 payment = 0) {
    // The origin is fixed to kPanel and the demo flag to false, so rows that vary either one spell
    // out the whole key.
    return {kPanel, std::move(session), false, revision, payment};
}

TEST(WindowKeys, NodeLoadKeyComparesEveryMember) {
    const NodeLoadKey base = keyFor(kAlice, 1, 2);
    struct Case {
        const char* what;
        NodeLoadKey other;
        bool equal;
    };
    // Every row after the first changes one member of base, so a member dropped from the
    // comparison shows up under its own name. The token row keeps Alice's email and panel: a new
    // token alone makes a different key.
    const std::vector<Case> cases = {
        {"same", keyFor(kAlice, 1, 2), true},
        {"origin", {kOther, kAlice, false, 1, 2}, false},
        {"no origin", {std::nullopt, kAlice, false, 1, 2}, false},
        {"session", keyFor(kBob, 1, 2), false},
        {"token", keyFor(AccountSession{kAlice.email, u"token-x"_s, kPanel}, 1, 2), false},
        {"no session", keyFor(std::nullopt, 1, 2), false},
        {"demo", {kPanel, kAlice, true, 1, 2}, false},
        {"revision", keyFor(kAlice, 2, 2), false},
        {"payment", keyFor(kAlice, 1, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base == c.other, c.equal);
    }
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_NE((SessionRestoreKey{kPanel, 1}), (SessionRestoreKey{kPanel, 2}));
    EXPECT_NE((SessionRestoreKey{kPanel, 1}), (SessionRestoreKey{std::nullopt, 1}));
    EXPECT_EQ((SessionRestoreKey{std::nullopt, 1}), (SessionRestoreKey{std::nullopt, 1}));
}

TEST(WindowKeys, SessionBelongsOnlyToItsOwnPanel) {
    const AccountSession local{u"a@b.c"_s, u"t"_s, std::nullopt};
    struct Case {
        const char* what;
        std::optional<AccountSession> published;
        std::optional<QUrl> panel;
        std::optional<AccountSession> expected;
    };
    // Two absent panels count as equal, so the local session passes when nothing is configured,
    // while Alice's session, which names a panel, does not.
    const std::vector<Case> cases = {
        {"same origin", kAlice, kPanel, kAlice},
        {"other origin", kAlice, kOther, std::nullopt},
        {"no panel configured", kAlice, std::nullopt, std::nullopt},
        {"both absent", local, std::nullopt, local},
        {"nothing published", std::nullopt, kPanel, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windowstate::session(c.published, c.panel), c.expected);
    }
}

TEST(WindowKeys, LoadingFlagsTellFirstLoadsFromReloads) {
    struct Case {
        const char* what;
        std::optional<AccountSession> session;
        std::optional<NodeLoadKey> completed;
        NodeLoadKey current;
        bool loading, initial;
    };
    // The initial flag depends on whose nodes were loaded last. Alice going from revision 0 to 1
    // is loading but not initial; Bob after Alice's load is both, as is Alice after a signed-out
    // load. Without a session neither flag is set, even though no load has completed.
    const std::vector<Case> cases = {
        {"no session", std::nullopt, std::nullopt, keyFor(std::nullopt), false, false},
        {"first load", kAlice, std::nullopt, keyFor(kAlice), true, true},
        {"finished", kAlice, keyFor(kAlice), keyFor(kAlice), false, false},
        {"raised revision", kAlice, keyFor(kAlice), keyFor(kAlice, 1), true, false},
        {"completed payment", kAlice, keyFor(kAlice), keyFor(kAlice, 0, 1), true, false},
        {"new session", kBob, keyFor(kAlice), keyFor(kBob), true, true},
        {"after signed-out load", kAlice, keyFor(std::nullopt), keyFor(kAlice), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(windowstate::nodesLoading(c.session, c.completed, c.current), c.loading);
        EXPECT_EQ(windowstate::loadingInitialNodes(c.session, c.completed, c.current), c.initial);
    }
}

TEST(WindowKeys, EmptyProfileWarningWaitsForNoticesAndTheCurrentLoad) {
    const NodeLoadKey current = keyFor(kAlice);
    struct Case {
        const char* what;
        std::optional<NodeLoadKey> unreported;
        bool planNotice, subscriptionLoading;
        bool due;
    };
    // The unreported key must equal the current one: revision 1 against the current 0 yields no
    // warning, even with both flags clear.
    const std::vector<Case> cases = {
        {"due", current, false, false, true},
        {"nothing unreported", std::nullopt, false, false, false},
        {"a newer load started", keyFor(kAlice, 1), false, false, false},
        {"plan notice exists", current, true, false, false},
        {"subscription loading", current, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = windowstate::emptyProfileFeedbackKey(c.unreported, current, c.planNotice, c.subscriptionLoading);
        EXPECT_EQ(key, c.due ? c.unreported : std::nullopt);
    }
}

TEST(WindowKeys, TaskKeysFollowTheStartupPhase) {
    const NodeLoadKey current = keyFor(kAlice);
    // Restoring a session starts at raw phase 1 and loading nodes at 2, so at phase 1 only the
    // restore key exists. Both keys remain present in the later phases.
    for (int raw = 0; raw <= 5; ++raw) {
        const StartupPhase phase = *startupPhaseFromRawValue(raw);
        SCOPED_TRACE(raw);
        EXPECT_EQ(windowstate::sessionRestoreTaskKey(phase, kPanel, 3).has_value(), raw >= 1);
        EXPECT_EQ(windowstate::nodeLoadTaskKey(phase, current).has_value(), raw >= 2);
    }
    EXPECT_EQ(windowstate::sessionRestoreTaskKey(StartupPhase::ready, kPanel, 3), (SessionRestoreKey{kPanel, 3}));
    EXPECT_EQ(windowstate::nodeLoadTaskKey(StartupPhase::ready, current), current);
}

PanelClient client(const QList<QUrl>& origins, const QString& siteKey, const QUrl& website = kPanel) {
    // The result of make is dereferenced unchecked, so callers must pass origins and a key that it
    // accepts.
    return PanelClient(website, *EncryptedGateway::make(origins, TessivCrypto(siteKey)));
}

TEST(WindowKeys, TicketMonitorRequestComparesWebsiteGatewayAndSession) {
    const QUrl a(u"https://a.example"_s), b(u"https://b.example"_s);
    const PanelClient base = client({a, b}, u"key-1"_s);
    const auto request = windowstate::ticketMonitorRequest(StartupPhase::ready, kAlice, base);
    ASSERT_TRUE(request.has_value());
    struct Case {
        const char* what;
        TicketMonitorRequest other;
        bool equal;
    };
    // The first row builds a separate client from the same values and must still compare equal.
    // Gateway origins are an ordered list: {b, a} differs from {a, b}.
    const std::vector<Case> cases = {
        {"same values, another client object", {client({a, b}, u"key-1"_s), kAlice}, true},
        {"gateway key", {client({a, b}, u"key-2"_s), kAlice}, false},
        {"origin order", {client({b, a}, u"key-1"_s), kAlice}, false},
        {"website", {client({a, b}, u"key-1"_s, kOther), kAlice}, false},
        {"session", {client({a, b}, u"key-1"_s), kBob}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(*request == c.other, c.equal);
    }
    // Ticket monitoring needs the ready phase, a session and a client together; these checks take
    // away one of the three at a time.
    for (int raw = 0; raw < 5; ++raw)
        EXPECT_FALSE(windowstate::ticketMonitorRequest(*startupPhaseFromRawValue(raw), kAlice, base).has_value());
    EXPECT_FALSE(windowstate::ticketMonitorRequest(StartupPhase::ready, std::nullopt, base).has_value());
    EXPECT_FALSE(windowstate::ticketMonitorRequest(StartupPhase::ready, kAlice, std::nullopt).has_value());
}

}  // namespace
}  // namespace tessiv
