/*
 * Decodes panel JSON into support tickets, ticket details and traffic records, and checks the
 * values that come out and the inputs that are refused. Most checks go through decoded, which
 * gives an empty optional on refusal; describedFailure calls fromJson directly where the wording
 * of the error matters. The larger tests are tables: each row supplies a piece of JSON that is
 * spliced into a valid object, so a single member decides the outcome. SCOPED_TRACE names the row
 * in a failure report.
 */
#include "panel/PanelObjectReader.h"
#include "panel/PanelSupportTicket.h"
#include "panel/PanelTrafficRecord.h"
#include "service/JsonValue.h"

#include <QTimeZone>

#include "DecodedRecord.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tessiv;
using tessiv::testing::decoded;

namespace {

// Returns the text of the decoding error, or an empty string when the detail decodes, so a missing
// error also fails a comparison with expected text. An exception of another type is not caught
// here and fails the calling test.
std::string describedFailure(std::string_view json) {
    try {
        PanelSupportTicketDetail::fromJson(JsonValue::parse(json));
    } catch (const PanelDecodingError& error) {
        return error.description();
    }
    return {};
}

}  // namespace

TEST(tickets, StatusTable) {
    using S = PanelSupportTicketStatus;
    struct Row {
        // Raw JSON members without braces; the loop puts them between the subject and the closing
        // brace.
        std::string flags;
        S status;
        bool isOpen;
        bool fromSupport;
    };
    // A status of 1 means closed whatever the reply status is, while 0 needs a reply status of 0
    // or 1 to choose between awaiting support and answered. The two flags are worked out
    // separately from the status: isOpen needs a status of 0, and lastReplyIsFromSupport needs a
    // reply status of 1. That is why an unknown ticket can still be open or carry a support reply.
    // Numbers in quotes and booleans count like 0 and 1.
    const std::vector<Row> rows = {
        {R"("status":1,"reply_status":0)", S::closed, false, false},
        {R"("status":1,"reply_status":1)", S::closed, false, true},
        {R"("status":0,"reply_status":1)", S::answered, true, true},
        {R"("status":0,"reply_status":0)", S::awaitingSupport, true, false},
        {R"("status":0)", S::unknown, true, false},
        {R"("status":2,"reply_status":1)", S::unknown, false, true},
        {R"("reply_status":1)", S::unknown, false, true},
        {R"("status":"0","reply_status":"1")", S::answered, true, true},
        {R"("status":false,"reply_status":true)", S::answered, true, true},
        {R"("status":true)", S::closed, false, false},
        {R"("status":0,"reply_status":2)", S::unknown, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        // The ID is sent as text and the subject with spaces around it, so each row also shows
        // that "15" becomes 15 and that the subject is not trimmed.
        const auto ticket = decoded<PanelSupportTicket>(R"({"id":"15","subject":" s ",)" + row.flags + "}");
        ASSERT_TRUE(ticket);
        EXPECT_EQ(ticket->id, 15);
        EXPECT_EQ(ticket->subject, " s ");
        EXPECT_EQ(ticket->status, row.status);
        EXPECT_EQ(ticket->isOpen, row.isOpen);
        EXPECT_EQ(ticket->lastReplyIsFromSupport, row.fromSupport);
    }
    // An ID must be a positive number, and a ticket without a subject is refused rather than given
    // an empty one.
    EXPECT_FALSE(decoded<PanelSupportTicket>(R"({"id":0,"subject":"s"})"));
    EXPECT_FALSE(decoded<PanelSupportTicket>(R"({"id":-2,"subject":"s"})"));
    EXPECT_FALSE(decoded<PanelSupportTicket>(R"({"id":"x","subject":"s"})"));
    EXPECT_FALSE(decoded<PanelSupportTicket>(R"({"id":1})"));
}

TEST(tickets, StatusTitles) {
    // Fixed locales are passed in, so the titles do not depend on the language of the machine that
    // runs the test.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(title(PanelSupportTicketStatus::closed, chinese), QString("已关闭"));
    EXPECT_EQ(title(PanelSupportTicketStatus::closed, english), QString("Closed"));
    EXPECT_EQ(title(PanelSupportTicketStatus::awaitingSupport, english), QString("Awaiting Support"));
    EXPECT_EQ(title(PanelSupportTicketStatus::answered, chinese), QString("已回复"));
    EXPECT_EQ(title(PanelSupportTicketStatus::unknown, chinese), QString("状态未知"));
    EXPECT_EQ(title(PanelSupportTicketStatus::unknown, english), QString("Unknown"));
}

TEST(tickets, DetailSortsMessagesStably) {
    // The messages arrive with IDs 9, 3, 5, 5. Sorting by ID must give 3, 5, 5, 9 and keep b1
    // before b2, because equal IDs stay in the order they arrived.
    const auto detail = decoded<PanelSupportTicketDetail>(
        R"({"id":7,"subject":"s","status":0,"reply_status":1,"message":[)"
        R"({"id":9,"message":"c","is_me":0},{"id":3,"message":"a","is_me":true},)"
        R"({"id":5,"message":"b1","is_me":"1","created_at":2},{"id":5,"message":"b2","is_me":false}]})");
    ASSERT_TRUE(detail);
    QStringList order;
    for (const auto& message : detail->messages) order << message.text;
    EXPECT_EQ(order, QStringList({"a", "b1", "b2", "c"}));
    EXPECT_TRUE(detail->messages[0].isFromCurrentUser);
    // This is b1, whose flag was the text "1"; b2 has false, so a swap of the two would show here
    // as well.
    EXPECT_TRUE(detail->messages[1].isFromCurrentUser);
    EXPECT_EQ(detail->messages[1].createdAt, QDateTime::fromSecsSinceEpoch(2, QTimeZone::utc()));
    EXPECT_FALSE(detail->messages[3].isFromCurrentUser);

    // An empty message list is a valid detail, but a missing one is not.
    EXPECT_TRUE(decoded<PanelSupportTicketDetail>(R"({"id":7,"subject":"s","message":[]})")->messages.isEmpty());
    EXPECT_FALSE(decoded<PanelSupportTicketDetail>(R"({"id":7,"subject":"s"})"));
    // A flag of 2 is refused instead of being read as true, with the same text as a missing flag.
    EXPECT_EQ(describedFailure(R"({"id":7,"subject":"s","message":[{"id":1,"message":"m","is_me":2}]})"),
              "Expected the message author flag.");
    EXPECT_EQ(describedFailure(R"({"id":7,"subject":"s","message":[{"id":1,"message":"m"}]})"),
              "Expected the message author flag.");
    // The author flag is valid here, so only the message ID of 0 can cause the refusal.
    EXPECT_EQ(describedFailure(R"({"id":7,"subject":"s","message":[{"id":0,"message":"m","is_me":1}]})"),
              "Expected a positive message ID.");
    EXPECT_EQ(describedFailure(R"({"id":0,"subject":"s","message":[]})"), "Expected a positive ticket ID.");
}

TEST(usage, RateTable) {
    struct Row {
        std::string rate;  // empty: no member
        bool decodes;
        // Empty both for a record without a rate and for a refused record; the decodes flag tells
        // the two apart.
        std::optional<QString> expected;
    };
    // An absent or null rate is allowed and stays unset. Text is accepted if it is a plain number
    // after trimming, so " 2 " gives 2, while "+1", "1." and "1,5" are refused. The first row has
    // no member at all, unlike the last one, which sends an empty JSON string and is refused.
    const std::vector<Row> rows = {
        {"", true, std::nullopt},          {"null", true, std::nullopt},     {"1.5", true, "1.5"},
        {R"("1.5")", true, "1.5"},         {"0", true, "0"},                 {R"(" 2 ")", true, "2"},
        {"1e1", true, "10"},               {"-0", true, "0"},                {"-1", false, std::nullopt},
        {R"("-1")", false, std::nullopt},  {R"("1,5")", false, std::nullopt}, {R"("x")", false, std::nullopt},
        {R"("+1")", false, std::nullopt},  {R"("1.")", false, std::nullopt},  {"true", false, std::nullopt},
        {"[1]", false, std::nullopt},      {R"("")", false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        // The comma belongs to the optional member, so leaving the member out still gives valid
        // JSON.
        const std::string member = row.rate.empty() ? "" : R"(,"server_rate":)" + row.rate;
        const auto record = decoded<PanelTrafficRecord>(R"({"record_at":0,"u":1,"d":2)" + member + "}");
        ASSERT_EQ(record.has_value(), row.decodes);
        if (record) {
            // Rates are compared as text, which also checks how they are written: 1e1 must read
            // "10" and -0 must read "0".
            EXPECT_EQ(record->serverRate ? std::optional<QString>(record->serverRate->toString()) : std::nullopt,
                      row.expected);
        }
    }
}

TEST(usage, RecordFieldsAndCountedBytes) {
    struct Row {
        std::string json;
        bool decodes;
        // Empty when the record has no rate, and also when the counted amount cannot be given as a
        // qint64.
        std::optional<qint64> counted;
    };
    const std::string max = "9223372036854775807";
    // Counted bytes are the sum of u and d times the rate, rounded down: 3 × 1.5 = 4.5 gives 4,
    // and 2147483648 × 0.1 gives 214748364. Twice the maximum at rate 0.5 is exactly the maximum,
    // so the sum must not overflow before it is multiplied. The rate with 22 decimals must give no
    // value, although the product itself would fit.
    const std::vector<Row> rows = {
        {R"({"record_at":"1700000000","u":3,"d":0,"server_rate":"1.5"})", true, 4},
        {R"({"record_at":0,"u":3,"d":4,"server_rate":0})", true, 0},
        {R"({"record_at":0,"u":3,"d":4})", true, std::nullopt},
        {R"({"record_at":0,"u":1,"d":0,"server_rate":"0.999"})", true, 0},
        {R"({"record_at":0,"u":)" + max + R"(,"d":)" + max + R"(,"server_rate":1})", true, std::nullopt},
        {R"({"record_at":0,"u":)" + max + R"(,"d":)" + max + R"(,"server_rate":"0.5"})", true,
         std::numeric_limits<qint64>::max()},
        {R"({"record_at":0,"u":)" + max + R"(,"d":0,"server_rate":"0.3333333333333333333333"})", true, std::nullopt},
        {R"({"record_at":0,"u":1073741824,"d":1073741824,"server_rate":"0.1"})", true, 214748364},
        {R"({"record_at":-1,"u":1,"d":1})", false, std::nullopt},
        {R"({"record_at":0,"u":-1,"d":1})", false, std::nullopt},
        {R"({"record_at":0,"u":1})", false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto record = decoded<PanelTrafficRecord>(row.json);
        ASSERT_EQ(record.has_value(), row.decodes);
        if (record) {
            EXPECT_EQ(record->countedBytes(), row.counted);
        }
    }
    // The timestamp is read as seconds since the epoch in UTC, here sent as text.
    EXPECT_EQ(decoded<PanelTrafficRecord>(R"({"record_at":"1700000000","u":1,"d":1})")->recordedAt,
              QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
}
