/*
 * Pins down how the app remembers which support replies a user has read, and which tickets it
 * should fetch again. A state maps ticket ids to evidence: the newest support message seen, the
 * message read through, and the list summary that was last verified. Fetched details are folded in
 * with `record`, `unreadIDs` compares the two ids for listed tickets, and `verificationBatch`
 * picks tickets to fetch from a list already in ticket order. The state is then encoded as a
 * property list under a key made from origin and e-mail. The tests seed `entries()` directly, so
 * one step can be checked without running the others.
 */
#include "screens/support/SupportTicketReadState.h"

#include "plist/PropertyList.h"

#include <QProcess>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <vector>

using namespace tessiv;
using Evidence = SupportTicketReadState::Evidence;
using Summary = SupportTicketReadState::Summary;

namespace {

// Fixed to UTC, so the dates do not depend on the time zone of the machine running the tests.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// By default the ticket is open and was last answered by support. `updated` must be given, but
// nullopt leaves the date unset, which is how undated tickets are made.
PanelSupportTicket ticket(qint64 id, std::optional<qint64> updated, bool fromSupport = true,
                          PanelSupportTicketStatus status = PanelSupportTicketStatus::answered,
                          std::optional<qint64> created = std::nullopt) {
    PanelSupportTicket t;
    t.id = id;
    t.subject = QStringLiteral("t%1").arg(id);
    t.status = status;
    t.lastReplyIsFromSupport = fromSupport;
    // Derived from the status so the two cannot disagree: every status but closed counts as open.
    t.isOpen = status != PanelSupportTicketStatus::closed;
    if (updated) t.updatedAt = at(*updated);
    if (created) t.createdAt = at(*created);
    return t;
}

// A detail whose messages alternate as given: positive ids from support,
// negative ids from the user.
PanelSupportTicketDetail detail(const PanelSupportTicket& t, std::vector<qint64> messages) {
    PanelSupportTicketDetail d{t, {}};
    for (const qint64 id : messages) {
        // The sign carries the author and is then dropped: -3 becomes message 3 from the user,
        // while 4 stays message 4 from support.
        d.messages.append(PanelSupportTicketMessage{id < 0 ? -id : id, QStringLiteral("m"), id < 0, std::nullopt});
    }
    return d;
}

// Keeps order and repeats, so comparing the result also checks the sorting.
QList<qint64> ids(const QList<PanelSupportTicket>& tickets) {
    QList<qint64> result;
    for (const auto& t : tickets) result.append(t.id);
    return result;
}

}  // namespace

TEST(ReadState, StorageKeyIsPerOriginAndTrimmedLowerCaseEmail) {
    const QUrl origin(QStringLiteral("https://panel.example"));
    const QString key = SupportTicketReadState::storageKey(origin, QStringLiteral("user@example.com"));
    EXPECT_TRUE(key.startsWith(QStringLiteral("tessiv.supportTickets.read.")));
    // The prefix has 27 characters and a SHA-256 digest in hex has 64, so the key is 91 long and
    // shows neither origin nor e-mail in plain text.
    EXPECT_EQ(key.size(), 27 + 64);
    // The digest is computed again outside the app, which fixes the exact input bytes. `printf`
    // turns `\0` into a NUL byte, the separator that keeps origin and e-mail apart. `sha256sum`
    // prints a file name after the digest, hence the first 64 characters only. Changing this input
    // would leave states already stored under keys that are no longer looked up.
    QProcess digest;
    digest.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                        QStringLiteral("printf 'https://panel.example\\0user@example.com' | sha256sum")});
    ASSERT_TRUE(digest.waitForFinished(10'000));
    EXPECT_EQ(key.mid(27), QString::fromLatin1(digest.readAllStandardOutput().left(64)));
    struct Row {
        const char* name;
        QUrl origin;
        QString email;
        // Whether the row must give the same key as the plain origin and address above. Outer
        // blanks and letter case are ignored, but a blank inside the address, or another port,
        // makes a different key.
        bool same;
    };
    const std::vector<Row> rows = {
        {"blanks and letter case", origin, QStringLiteral(" \n User@Example.COM\t"), true},
        {"another origin", QUrl(QStringLiteral("https://panel2.example")), QStringLiteral("user@example.com"), false},
        {"another port", QUrl(QStringLiteral("https://panel.example:8443")), QStringLiteral("user@example.com"), false},
        {"another e-mail", origin, QStringLiteral("user2@example.com"), false},
        {"a blank inside", origin, QStringLiteral("user @example.com"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SupportTicketReadState::storageKey(row.origin, row.email) == key, row.same);
    }
}

TEST(ReadState, TicketOrderPutsLaterDatesAndHigherIdsFirst) {
    QList<PanelSupportTicket> tickets = {
        ticket(1, std::nullopt),                                       // no date at all: last
        ticket(2, 100),
        ticket(3, 100),                                                // tie with 2: higher id first
        ticket(4, std::nullopt, true, PanelSupportTicketStatus::answered, 150),  // created only
        ticket(5, 1),                                                  // the first second after 1970
        ticket(6, 253402300800),                                       // year 10000
        ticket(7, 50, true, PanelSupportTicketStatus::answered, 500),  // updated wins over created
        ticket(8, std::nullopt),
    };
    // The date used is the update, or the creation when there is no update. That gives 150 for
    // ticket 4, ahead of 3 and 2 at 100, and 50 for ticket 7 despite its creation at 500. Undated
    // 8 and 1 follow ticket 5 at second 1, again with the higher id first.
    SupportTicketReadState::sort(tickets);
    EXPECT_EQ(ids(tickets), QList<qint64>({6, 4, 3, 2, 7, 5, 8, 1}));
}

TEST(ReadState, RecordFoldsADetailIn) {
    const PanelSupportTicket listed = ticket(7, 200);
    const Summary summary = Summary::of(listed);
    // Dated 100 and 300 around the listed ticket's 200, so a stored summary can be older or newer
    // than the one a detail brings.
    const Summary older{at(100), false, true};
    const Summary newer{at(300), false, true};
    struct Row {
        const char* name;
        std::optional<Evidence> before;
        PanelSupportTicketDetail detail;
        // Raises the read-through id to the newest support message in the detail: {-1, 2, -3, 4,
        // -5} gives 4, as the user's own message 5 does not count. It never lowers the id, so a
        // stored 9 stays 9 when the detail ends at 4.
        bool markAsRead;
        // The expected return value: true exactly when the entry was created or differs from what
        // was stored.
        bool changed;
        Evidence after;
    };
    // The ids only grow, but the summary has two conditions. A detail dated 200 replaces a summary
    // dated 100 when its newest support id is 6 against a recorded 4. It does not when that id is
    // 4 against a recorded 9, since such a detail lacks a reply already seen. A stored summary
    // dated 300 also stays.
    const std::vector<Row> rows = {
        {"first support reply", std::nullopt, detail(listed, {-1, 2, -3, 4, -5}), false, true, {4, 0, summary}},
        {"opened: read through the newest support reply", Evidence{4, 0, summary},
         detail(listed, {-1, 2, -3, 4, -5}), true, true, {4, 4, summary}},
        {"opened again with nothing new", Evidence{4, 4, summary}, detail(listed, {2, 4}), true, false,
         {4, 4, summary}},
        {"no support message", std::nullopt, detail(listed, {-1, -2}), false, true, {0, 0, summary}},
        {"an older detail keeps the ids and the newer summary", Evidence{9, 9, newer}, detail(listed, {2, 4}), false,
         false, {9, 9, newer}},
        {"a detail below the recorded reply keeps the summary", Evidence{9, 0, older}, detail(listed, {4}), false,
         false, {9, 0, older}},
        {"a newer reply replaces an older summary", Evidence{4, 4, older}, detail(listed, {4, 6}), false, true,
         {6, 4, summary}},
        {"marking read never lowers", Evidence{9, 9, summary}, detail(listed, {4}), true, false, {9, 9, summary}},
        {"no summary yet, no date", Evidence{3, 1, std::nullopt}, detail(ticket(7, std::nullopt), {3}), false, true,
         {3, 1, Summary::of(ticket(7, std::nullopt))}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SupportTicketReadState state;
        // Without a `before` the state has no entry at all, so `record` has to create it. Key 7 is
        // the id of the tickets in the rows.
        if (row.before) state.entries()[7] = *row.before;
        EXPECT_EQ(state.record(row.detail, row.markAsRead), row.changed);
        // Stops here if the entry is missing, because `at(7)` below would throw.
        ASSERT_EQ(state.entries().count(7), 1U);
        EXPECT_EQ(state.entries().at(7), row.after);
        EXPECT_EQ(state.entries().size(), 1U);
    }
}

TEST(ReadState, UnreadCountsListedTicketsOnceAndOnlyWithAnEntry) {
    SupportTicketReadState state;
    state.entries()[1] = Evidence{5, 2, std::nullopt};
    state.entries()[2] = Evidence{5, 5, std::nullopt};
    state.entries()[9] = Evidence{5, 0, std::nullopt};  // left the list
    const QList<PanelSupportTicket> tickets = {ticket(1, 10), ticket(2, 10), ticket(3, 10), ticket(1, 10)};
    // Ticket 1 is unread because support's message 5 lies past the read-through 2. Ticket 2 is
    // read up to 5, ticket 3 has no entry and so no evidence of a reply, and ticket 9 is not
    // listed. The missing summaries play no part in this.
    EXPECT_EQ(state.unreadIDs(tickets), QSet<qint64>({1}));
}

TEST(ReadState, VerificationBatchPicksChangedTicketsByOldestAttempt) {
    using S = PanelSupportTicketStatus;
    // Evidence of a ticket that is read through its newest support reply and whose stored summary
    // equals the ticket passed in.
    const auto verified = [](const PanelSupportTicket& t) { return Evidence{3, 3, Summary::of(t)}; };
    struct Row {
        const char* name;
        QList<PanelSupportTicket> tickets;  // in ticket order
        SupportTicketReadState::Entries entries;
        // When a ticket was last tried, by id. An id without a time goes ahead of those with one.
        SupportTicketReadState::Attempts attempts;
        QList<qint64> batch;
    };
    // A batch holds at most four ids. Candidates come first: tickets support answered that have no
    // entry, or whose summary changed without its date going back. Untried ones lead, then older
    // attempts, and ties keep list order: with 6, 5, 4 and 3 all tried at 1000, the batch is 2, 1,
    // 6, 5. Room left over goes to answered tickets that are already read and unchanged, so 3
    // follows 2 in one row, while four candidates push 9 out in another.
    const std::vector<Row> rows = {
        {"only tickets support answered, never verified", {ticket(1, 60), ticket(2, 50, false, S::awaitingSupport)},
         {}, {}, {1}},
        {"six untried: the four newest", {ticket(6, 60), ticket(5, 50), ticket(4, 40), ticket(3, 30), ticket(2, 20), ticket(1, 10)},
         {}, {}, {6, 5, 4, 3}},
        {"six with four tried: the untried first",
         {ticket(6, 60), ticket(5, 50), ticket(4, 40), ticket(3, 30), ticket(2, 20), ticket(1, 10)},
         {}, {{6, at(1000)}, {5, at(1000)}, {4, at(1000)}, {3, at(1000)}}, {2, 1, 6, 5}},
        {"older attempts first", {ticket(3, 30), ticket(2, 20), ticket(1, 10)}, {},
         {{3, at(900)}, {2, at(800)}, {1, at(1000)}}, {2, 3, 1}},
        {"unchanged since verified: not fetched", {ticket(1, 10, false, S::awaitingSupport)},
         {{1, verified(ticket(1, 10, false, S::awaitingSupport))}}, {}, {}},
        {"the user's reply after a verified one: changed", {ticket(1, 20, false, S::awaitingSupport)},
         {{1, verified(ticket(1, 10))}}, {}, {1}},
        {"list date moved backwards: not a candidate", {ticket(1, 5, true, S::closed)},
         {{1, verified(ticket(1, 10))}}, {}, {}},
        {"answered and read: a re-check after the candidates",
         {ticket(3, 30), ticket(2, 20), ticket(1, 10, false, S::awaitingSupport)},
         {{3, verified(ticket(3, 30))}, {1, verified(ticket(1, 10, false, S::awaitingSupport))}}, {}, {2, 3}},
        {"answered but unread: no re-check", {ticket(3, 30)}, {{3, Evidence{5, 3, Summary::of(ticket(3, 30))}}}, {}, {}},
        {"re-checks only while the batch has room",
         {ticket(9, 90), ticket(8, 80), ticket(7, 70), ticket(6, 60), ticket(5, 50)},
         {{9, verified(ticket(9, 90))}}, {}, {8, 7, 6, 5}},
        {"a repeated id counts once", {ticket(4, 40), ticket(4, 40), ticket(3, 30), ticket(3, 30), ticket(2, 20), ticket(1, 10)},
         {}, {}, {4, 3, 2, 1}},
        {"five candidates keep four", {ticket(5, 50), ticket(4, 40), ticket(3, 30), ticket(2, 20), ticket(1, 10)},
         {}, {}, {5, 4, 3, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SupportTicketReadState state;
        state.entries() = row.entries;
        // Lists are compared in sequence, so the order of fetching is checked along with the
        // choice.
        EXPECT_EQ(state.verificationBatch(row.tickets, row.attempts), row.batch);
    }
}

TEST(ReadState, StoredValueRoundTripsAndAnythingElseIsEmpty) {
    SupportTicketReadState state;
    // The three entries cover a dated summary, one without a date, and none at all. 4102444800 is
    // above 2147483647, so the date would not survive a signed 32-bit field.
    state.entries()[7] = Evidence{12, 10, Summary{at(4102444800), false, true}};  // 2100-01-01
    state.entries()[8] = Evidence{0, 0, Summary{std::nullopt, true, false}};
    state.entries()[9] = Evidence{3, 3, std::nullopt};
    const auto bytes = state.encode();
    // `encode` may give no value, so this has to hold before the bytes are dereferenced.
    ASSERT_TRUE(bytes);
    EXPECT_EQ(SupportTicketReadState::decode(*bytes).entries(), state.entries());

    // Writes real binary property lists, so the rows built with it are refused for their content
    // and not for their format.
    const auto plist = [](const QVariant& value) {
        return *platform::PropertyList::serialize(value, platform::PropertyList::Format::Binary);
    };
    const QVariantMap good{{QStringLiteral("latestSupportID"), qint64(2)}, {QStringLiteral("readThroughID"), qint64(1)}};
    // Proves that the base entry is accepted as it is, without a summary. The rows below change
    // one thing about it, so a refusal can be traced to that change.
    EXPECT_EQ(SupportTicketReadState::decode(plist(QVariantMap{{QStringLiteral("5"), good}})).entries().size(), 1U);
    // Works on a copy: `insert` replaces an id already there or adds the summary, and `good` stays
    // intact for the other rows.
    const auto with = [&good](const QString& key, const QVariant& value) {
        QVariantMap entry = good;
        entry.insert(key, value);
        return entry;
    };
    const QVariantMap summary{{QStringLiteral("isClosed"), false}, {QStringLiteral("lastReplyIsFromSupport"), true}};
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // Decoding is all or nothing: in the last row the whole value is dropped, although entry 5 is
    // good. Keys must be plain whole numbers that fit 64 bits, and 99999999999999999999 is past
    // the limit of 9223372036854775807. Ids must be integers, so neither the text 2 nor the real
    // 1.5 is converted.
    const std::vector<Row> rows = {
        {"not a property list", QByteArray("{\"5\":{}}")},
        {"empty", QByteArray()},
        {"a list at the top", plist(QVariantList{good})},
        {"a word key", plist(QVariantMap{{QStringLiteral("five"), good}})},
        {"a key with a blank", plist(QVariantMap{{QStringLiteral(" 5"), good}})},
        {"a key past 64 bits", plist(QVariantMap{{QStringLiteral("99999999999999999999"), good}})},
        {"a missing id", plist(QVariantMap{{QStringLiteral("5"), QVariantMap{{QStringLiteral("readThroughID"), 1}}}})},
        {"an id as text", plist(QVariantMap{{QStringLiteral("5"), with(QStringLiteral("latestSupportID"), QStringLiteral("2"))}})},
        {"an id as a real", plist(QVariantMap{{QStringLiteral("5"), with(QStringLiteral("readThroughID"), 1.5)}})},
        {"a summary that is not a dictionary",
         plist(QVariantMap{{QStringLiteral("5"), with(QStringLiteral("verifiedSummary"), true)}})},
        {"a summary without isClosed",
         plist(QVariantMap{{QStringLiteral("5"), with(QStringLiteral("verifiedSummary"),
                                                       QVariantMap{{QStringLiteral("lastReplyIsFromSupport"), true}})}})},
        {"a date as text",
         plist(QVariantMap{{QStringLiteral("5"),
                            with(QStringLiteral("verifiedSummary"),
                                 QVariantMap{{QStringLiteral("isClosed"), false},
                                             {QStringLiteral("lastReplyIsFromSupport"), true},
                                             {QStringLiteral("date"), QStringLiteral("2020")}})}})},
        {"one good entry beside a bad one",
         plist(QVariantMap{{QStringLiteral("5"), good}, {QStringLiteral("6"), with(QStringLiteral("verifiedSummary"), 1)}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A refused value gives an empty state and no error, the same result as for empty bytes.
        EXPECT_TRUE(SupportTicketReadState::decode(row.bytes).isEmpty());
    }
    // A summary with both flags and no date is whole.
    EXPECT_EQ(SupportTicketReadState::decode(plist(QVariantMap{{QStringLiteral("5"), with(QStringLiteral("verifiedSummary"), summary)}}))
                  .entries()
                  .size(),
              1U);
}
