/*
 * Checks the rules behind the support page that can be decided from plain values: the chat
 * address, the identity and lifetime of sheets, where the chat may navigate, what a load report
 * means, and when a ticket can be answered or counts as changed. Most tests run a table of rows
 * through one function and put the row's name in the trace, so a failure tells which case broke.
 * Times and load events are handed in as arguments, and no request is sent.
 */
#include "panel/OperationTesting.h"

#include "screens/support/CrispNavigationPolicy.h"
#include "screens/support/SupportSheet.h"
#include "screens/support/SupportTicketConversation.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::China);

// The address is the same for all sessions made here, so two of them differ just in the email and
// the token. That lets a test change one of the two alone.
AccountSession sessionOf(const char* email, const char* token = "t") {
    return AccountSession{QString::fromLatin1(email), QString::fromLatin1(token),
                          QUrl(QStringLiteral("https://panel.example.test"))};
}

PanelSupportTicketMessage message(qint64 id, const QString& text, bool own) {
    return PanelSupportTicketMessage{id, text, own, std::nullopt};
}

// `open` and `status` are set independently, which allows pairs such as a ticket that is not open
// but has an unknown status. The rules below are tested on such pairs.
PanelSupportTicketDetail detailOf(bool open, PanelSupportTicketStatus status,
                                  QList<PanelSupportTicketMessage> messages) {
    PanelSupportTicketDetail detail;
    detail.ticket.id = 42;
    detail.ticket.subject = QStringLiteral("s");
    detail.ticket.isOpen = open;
    detail.ticket.status = status;
    detail.messages = std::move(messages);
    return detail;
}

}  // namespace

TEST(SupportChatAddress, LocaleGoesLastAndOtherItemsStayAsTheyWere) {
    struct Row {
        const char* name;
        const char* address;
        QLocale locale;
        const char* expected;  // empty: no address
    };
    // The locale items are taken out and one is appended: "?locale=a&x=1&locale=b" loses both,
    // keeps "x=1" and ends in "&locale=zh" for Chinese. Names are compared after percent-decoding
    // but with their case, so "%6Cocale" is replaced while "Locale" stays. The other items must
    // keep their order and their escapes.
    const std::vector<Row> rows = {
        {"the settings' own form, English", "https://chat.example.test/chat/embed/?website_id=6f9619ff", kEnglish,
         "https://chat.example.test/chat/embed/?website_id=6f9619ff&locale=en"},
        {"a French locale item is replaced", "https://chat.example.test/chat/embed/?locale=fr&website_id=ab", kEnglish,
         "https://chat.example.test/chat/embed/?website_id=ab&locale=en"},
        {"two locale items give one at the end", "https://c.test/chat/embed/?locale=a&x=1&locale=b", kChinese,
         "https://c.test/chat/embed/?x=1&locale=zh"},
        {"a capital Locale stays", "https://c.test/chat/embed/?Locale=fr&website_id=ab", kEnglish,
         "https://c.test/chat/embed/?Locale=fr&website_id=ab&locale=en"},
        {"no query, Chinese", "https://c.test/chat/embed/", kChinese, "https://c.test/chat/embed/?locale=zh"},
        {"encoded bytes stay byte for byte", "https://c.test/chat/embed/?q=a%2Bb%26c&p=%E4%BD%A0", kEnglish,
         "https://c.test/chat/embed/?q=a%2Bb%26c&p=%E4%BD%A0&locale=en"},
        {"an encoded locale name is still locale", "https://c.test/chat/embed/?%6Cocale=fr", kEnglish,
         "https://c.test/chat/embed/?locale=en"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Strict parsing keeps Qt from correcting the address, and the fully encoded form shows
        // the escapes. Decoded output could hide that "%2B" had turned into "+".
        const auto result = supportChatURL(QUrl(QString::fromLatin1(row.address), QUrl::StrictMode), row.locale);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->toString(QUrl::FullyEncoded), QString::fromLatin1(row.expected));
    }
    // No address, and a relative one without scheme and host, both give no result instead of a
    // half-built address.
    EXPECT_FALSE(supportChatURL(std::nullopt, kEnglish).has_value());
    EXPECT_FALSE(supportChatURL(QUrl(QStringLiteral("chat/embed/")), kEnglish).has_value());
}

TEST(SupportSheet, IdentitiesAndTheSessionRule) {
    // The sheets need a client to be constructed. The gateway is made for that alone, and nothing
    // is sent through it.
    const PanelClient client(kTestWebsite, EncryptedGateway::make({QUrl(QStringLiteral("https://panel.example.test"))},
                                                                  TessivCrypto(QStringLiteral("k")), {})
                                               .value());
    PanelSupportTicket ticket;
    ticket.id = 42;
    const auto chatA = SupportSheet::chat(QUrl(QStringLiteral("https://a.test/")));
    const auto chatB = SupportSheet::chat(QUrl(QStringLiteral("https://b.test/")));
    const auto form = SupportSheet::newTicket(client, sessionOf("a@x.test"));
    const auto detail = SupportSheet::ticketDetail(ticket, client, sessionOf("a@x.test"));
    // The chat has one identity whatever its address, and so has the form. A conversation's
    // identity includes the ticket ID, so two tickets are two sheets.
    EXPECT_EQ(chatA.id(), QStringLiteral("chat"));
    EXPECT_EQ(chatA.id(), chatB.id());
    EXPECT_EQ(form.id(), QStringLiteral("ticket"));
    EXPECT_EQ(detail.id(), QStringLiteral("ticket-42"));

    // A chat is not bound to an account and survives the change with its address. The form and the
    // conversation carry the session they were opened with, so they go.
    EXPECT_EQ(sheetAfterSessionChange(chatA)->url, chatA.url);
    EXPECT_FALSE(sheetAfterSessionChange(form).has_value());
    EXPECT_FALSE(sheetAfterSessionChange(detail).has_value());
    EXPECT_FALSE(sheetAfterSessionChange(std::nullopt).has_value());

    // Three things must agree: the sheet is a conversation, the ticket ID is the same, and the
    // session is the same. The same email with another token is already a different session.
    EXPECT_TRUE(showsConversation(detail, 42, sessionOf("a@x.test")));
    EXPECT_FALSE(showsConversation(detail, 7, sessionOf("a@x.test")));
    EXPECT_FALSE(showsConversation(detail, 42, sessionOf("a@x.test", "other-token")));
    EXPECT_FALSE(showsConversation(chatA, 42, sessionOf("a@x.test")));
    EXPECT_FALSE(showsConversation(std::nullopt, 42, sessionOf("a@x.test")));
}

TEST(CrispNavigationPolicy, FrameSchemeHostAndActivationTable) {
    using Frame = CrispNavigationPolicy::Frame;
    using Decision = CrispNavigationPolicy::Decision;
    // The host is given in mixed case, while the rows use lower and upper case, so the comparison
    // must ignore case.
    const CrispNavigationPolicy policy(QStringLiteral("Chat.Example.test"));
    // `link` says that the user activated a link, and `expected` is the decision for that address
    // in that frame. Rows come in pairs that differ in `link` alone, to show what the activation
    // changes.
    struct Row {
        const char* url;
        Frame frame;
        bool link;
        Decision expected;
    };
    // The main frame loads https on exactly the policy's host, at any port: 8443 is allowed, while
    // "x.chat.example.test" and a name that merely begins with the host are foreign. Embedded
    // frames may load https from elsewhere and about:blank. What is not allowed goes outside if a
    // link was activated and the scheme is http, https or mailto. For tel, javascript, file, data,
    // empty and relative addresses a link makes no difference, and Frame::none is not allowed to
    // load in any row.
    const std::vector<Row> rows = {
        {"https://chat.example.test/chat/embed/", Frame::main, false, Decision::allow},
        {"https://CHAT.example.test:8443/x", Frame::main, true, Decision::allow},
        {"http://chat.example.test/chat/embed/", Frame::main, false, Decision::cancel},
        {"http://chat.example.test/chat/embed/", Frame::main, true, Decision::cancelAndOpen},
        {"https://x.chat.example.test/", Frame::main, false, Decision::cancel},
        {"https://x.chat.example.test/", Frame::main, true, Decision::cancelAndOpen},
        {"https://chat.example.test.evil.test/", Frame::main, true, Decision::cancelAndOpen},
        {"https://chat.example.test.evil.test/", Frame::main, false, Decision::cancel},
        {"https://elsewhere.test/", Frame::main, false, Decision::cancel},
        {"https://elsewhere.test/", Frame::embedded, false, Decision::allow},
        {"about:blank", Frame::embedded, false, Decision::allow},
        {"about:blank", Frame::main, false, Decision::cancel},
        {"http://elsewhere.test/", Frame::embedded, false, Decision::cancel},
        {"http://elsewhere.test/", Frame::embedded, true, Decision::cancelAndOpen},
        {"data:text/html,x", Frame::embedded, true, Decision::cancel},
        {"https://elsewhere.test/window", Frame::none, true, Decision::cancelAndOpen},
        {"https://elsewhere.test/window", Frame::none, false, Decision::cancel},
        {"mailto:help@example.test", Frame::main, true, Decision::cancelAndOpen},
        {"mailto:help@example.test", Frame::none, false, Decision::cancel},
        {"tel:+15550100", Frame::main, true, Decision::cancel},
        {"javascript:alert(1)", Frame::main, true, Decision::cancel},
        {"file:///etc/hostname", Frame::main, true, Decision::cancel},
        {"data:text/html,hello", Frame::none, true, Decision::cancel},
        {"", Frame::main, true, Decision::cancel},
        {"/relative/only", Frame::main, true, Decision::cancel},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.url) + " frame " + std::to_string(int(row.frame)) + (row.link ? " link" : ""));
        EXPECT_EQ(policy.decide({QUrl(QString::fromLatin1(row.url)), row.frame, row.link}), row.expected);
    }
    // A policy without a host keeps every main-frame load out.
    EXPECT_EQ(CrispNavigationPolicy(QString()).decide({QUrl(QStringLiteral("https://x.test/")), Frame::main, false}),
              Decision::cancel);
}

TEST(CrispNavigationPolicy, LoadReportsGiveThePhase) {
    using Status = CrispLoadEvent::Status;
    using Domain = CrispLoadEvent::Domain;
    // An `expected` without a value means that the report leaves the phase as it is, which differs
    // from both ready and failed.
    struct Row {
        const char* name;
        CrispLoadEvent event;
        std::optional<CrispLoadPhase> expected;
    };
    // With an HTTP status the status decides, not the reported success: 200 to 299 is ready, 199
    // and 300 are failed, and a finished load with 503 is failed too. Code -3 counts as an abort
    // in the internal domain alone, where it changes nothing. The same number in the connection
    // domain is a failure.
    const std::vector<Row> rows = {
        {"started", {Status::started, Domain::none, 0}, std::nullopt},
        {"finished", {Status::succeeded, Domain::none, 0}, CrispLoadPhase::ready},
        {"status 200", {Status::succeeded, Domain::http, 200}, CrispLoadPhase::ready},
        {"status 299", {Status::succeeded, Domain::http, 299}, CrispLoadPhase::ready},
        {"status 199", {Status::succeeded, Domain::http, 199}, CrispLoadPhase::failed},
        {"status 300", {Status::succeeded, Domain::http, 300}, CrispLoadPhase::failed},
        {"status 404", {Status::failed, Domain::http, 404}, CrispLoadPhase::failed},
        {"status 503 on a finished load", {Status::succeeded, Domain::http, 503}, CrispLoadPhase::failed},
        {"stopped", {Status::stopped, Domain::none, 0}, std::nullopt},
        {"aborted", {Status::failed, Domain::internal, -3}, std::nullopt},
        {"the same code in another domain", {Status::failed, Domain::connection, -3}, CrispLoadPhase::failed},
        {"connection refused", {Status::failed, Domain::connection, -102}, CrispLoadPhase::failed},
        {"untrusted certificate", {Status::failed, Domain::certificate, -202}, CrispLoadPhase::failed},
        {"no such host", {Status::failed, Domain::dns, -105}, CrispLoadPhase::failed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(phaseAfter(row.event), row.expected);
    }
}

// A press is good for one navigation and for 1,000 units of time, the limit included. Pressed at
// 1,000, it admits one at 2,000 and is then used up. Pressed at 5,000, it is too old at 6,001. A
// reading of 8,999 after a press at 9,000 is refused as well, so a clock that steps back opens
// nothing.
TEST(CrispActivationGate, OnePressLetsOneNavigationThroughWithinASecond) {
    CrispActivationGate gate;
    EXPECT_FALSE(gate.consume(1'000));
    gate.notePress(1'000);
    EXPECT_TRUE(gate.consume(2'000));
    EXPECT_FALSE(gate.consume(2'000));
    gate.notePress(5'000);
    EXPECT_FALSE(gate.consume(6'001));
    EXPECT_FALSE(gate.consume(6'002));
    gate.notePress(9'000);
    EXPECT_FALSE(gate.consume(8'999));
}

TEST(SupportTicketDetail, CanReplyOnlyWhenOpenAndSupportWroteLast) {
    using S = PanelSupportTicketStatus;
    struct Row {
        const char* name;
        PanelSupportTicketDetail detail;
        bool expected;
    };
    // The answer comes from the open flag and the author of the last message. The third row has
    // the status answered and still gives false, because the user wrote last. An empty
    // conversation has no last message and gives false.
    const std::vector<Row> rows = {
        {"closed, support last", detailOf(false, S::closed, {message(1, "a", false)}), false},
        {"open, no messages", detailOf(true, S::awaitingSupport, {}), false},
        {"open, own last", detailOf(true, S::answered, {message(1, "a", false), message(2, "b", true)}), false},
        {"open, support last", detailOf(true, S::answered, {message(1, "a", true), message(2, "b", false)}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.detail.canReply(), row.expected);
    }
}

TEST(SupportTicketConversation, AnActionIsReflectedOnlyByItsOwnTrace) {
    using Action = SupportTicketConversation::Action;
    using S = PanelSupportTicketStatus;
    // The same word in two Unicode forms: é as the single U+00E9, and as e followed by U+0301.
    // Their code units differ, so a plain string comparison would call them unequal.
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    struct Row {
        const char* name;
        Action action;
        PanelSupportTicketDetail detail;
        bool expected;
    };
    // A reply is reflected by a message that is the user's own, has an ID above the given one and
    // carries the same text. With 3 given, message 4 counts; with 4 given, it does not. Added
    // blanks, other case and other characters do not match, while the two Unicode forms of one
    // text do. A close needs the status closed: a ticket that is not open but has an unknown
    // status is no proof.
    const std::vector<Row> rows = {
        {"own newer message", Action::reply("hi", 3), detailOf(true, S::awaitingSupport, {message(4, "hi", true)}),
         true},
        {"own message not newer", Action::reply("hi", 4), detailOf(true, S::awaitingSupport, {message(4, "hi", true)}),
         false},
        {"support's message", Action::reply("hi", 3), detailOf(true, S::answered, {message(4, "hi", false)}), false},
        {"other text", Action::reply("hi", 3), detailOf(true, S::awaitingSupport, {message(4, "hi!", true)}), false},
        {"stored untrimmed", Action::reply("hi", 3), detailOf(true, S::awaitingSupport, {message(4, " hi", true)}),
         false},
        {"other case", Action::reply("hi", 3), detailOf(true, S::awaitingSupport, {message(4, "Hi", true)}), false},
        {"composed draft, decomposed storage", Action::reply(composed, 0),
         detailOf(true, S::awaitingSupport, {message(1, decomposed, true)}), true},
        {"decomposed draft, composed storage", Action::reply(decomposed, 0),
         detailOf(true, S::awaitingSupport, {message(1, composed, true)}), true},
        {"no messages", Action::reply("hi", 0), detailOf(true, S::awaitingSupport, {}), false},
        {"close, closed", Action::close(), detailOf(false, S::closed, {}), true},
        {"close, still answered", Action::close(), detailOf(true, S::answered, {}), false},
        {"close, unknown", Action::close(), detailOf(false, S::unknown, {}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.action.isReflected(row.detail), row.expected);
    }
}
