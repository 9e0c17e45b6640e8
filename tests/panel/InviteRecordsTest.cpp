/*
 * Checks how invite and commission JSON turns into records, without a gateway or a client. Most
 * tests are tables: a row's fragment is wrapped in a complete object, decoded and compared with
 * the expected fields. They separate two outcomes that are easy to confuse, input that makes the
 * whole decode fail and input that only leaves a field empty or at its default. The later tests
 * cover the step after decoding, where a link prefix and a code become a share address and
 * repeated codes are dropped.
 */
#include "panel/PanelInvite.h"
#include "panel/PanelObjectReader.h"
#include "service/JsonValue.h"

#include <QTimeZone>

#include "DecodedRecord.h"

#include <gtest/gtest.h>

using namespace tessiv;
using tessiv::testing::decoded;

namespace {

// Stays optional so that it fits the optional fields of the tables. A literal that does not parse
// would silently turn into "no value expected", so the texts passed here must be well formed.
std::optional<PanelDecimal> dec(std::string_view text) { return PanelDecimal::parse(text); }

}  // namespace

// Decoding is lenient for any object and fails only for another JSON type, such as the array at
// the end.
TEST(commission, OptionsTable) {
    struct Row {
        std::string json;
        QStringList methods;
        bool closed;
        QString currency;
    };
    // Blank methods, duplicates and methods with control characters are dropped, while " Alipay "
    // keeps its spaces. The two spellings of "Café", composed and with a combining accent, count
    // as one and the first stays. A single non-string element empties the whole list. "1", 2 and
    // true mean closed, but "yes" does not. Currencies are trimmed and upper-cased; a missing or
    // unusable one gives CNY.
    const std::vector<Row> rows = {
        {R"({"withdraw_methods":["Alipay","   ","Alipay","US\tDT"],"withdraw_close":"1","currency":" usd "})",
         {"Alipay"}, true, "USD"},
        {R"({"withdraw_methods":[" Alipay ","Bank\n","Caf\u00e9","Cafe\u0301","PayPal"],"withdraw_close":2})",
         {" Alipay ", "Caf\u00e9", "PayPal"}, true, "CNY"},
        {R"({"withdraw_methods":["Alipay",3],"withdraw_close":0,"currency":"eur"})", {}, false, "EUR"},
        {R"({"withdraw_methods":"Alipay","withdraw_close":false,"currency":"usdt"})", {}, false, "USDT"},
        {R"({"withdraw_close":true,"currency":"人民币"})", {}, true, "CNY"},
        {R"({"withdraw_close":"yes","currency":"US$"})", {}, false, "CNY"},
        {R"({"currency":""})", {}, false, "CNY"},
        {R"({"currency":5})", {}, false, "CNY"},
        {R"({})", {}, false, "CNY"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto options = decoded<PanelCommissionOptions>(row.json);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->withdrawalMethods, row.methods);
        EXPECT_EQ(options->withdrawalsClosed, row.closed);
        EXPECT_EQ(options->currencyCode, row.currency);
    }
    EXPECT_FALSE(decoded<PanelCommissionOptions>("[]"));
}

// An amount may be a number or a string with spaces around it, but needs digits on both sides of a
// decimal point and takes no plus sign, exponent or comma. "12.50" is stored as 12.5, so no
// scaling takes place.
TEST(commission, RecordAmountsTable) {
    struct Row {
        std::string amount;
        std::optional<PanelDecimal> expected;  // none: the record fails
    };
    const std::vector<Row> rows = {
        {R"("12.50")", dec("12.5")}, {"12.5", dec("12.5")}, {"1200", dec("1200")}, {R"("-3")", dec("-3")},
        {R"(" 7 ")", dec("7")},       {R"("12.")", std::nullopt}, {R"("")", std::nullopt},
        {R"(".5")", std::nullopt},    {R"("1e3")", std::nullopt}, {R"("1,5")", std::nullopt},
        {R"("+1")", std::nullopt},    {"null", std::nullopt},     {"true", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.amount);
        // The id and the timestamp are given as strings on purpose, to show that numeric text is
        // accepted for them too.
        const auto record = decoded<PanelCommissionRecord>(R"({"id":"4","trade_no":"T","order_amount":100,"get_amount":)" +
                                                          row.amount + R"(,"created_at":"1700000000"})");
        ASSERT_EQ(record.has_value(), row.expected.has_value());
        if (record) {
            EXPECT_EQ(record->commissionAmountCents, *row.expected);
            EXPECT_EQ(record->id, 4);
            EXPECT_EQ(record->createdAt, QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
        }
    }
    // Each of these leaves out one required member: order_amount, then trade_no, then id.
    EXPECT_FALSE(decoded<PanelCommissionRecord>(R"({"id":1,"trade_no":"T","get_amount":1})"));
    EXPECT_FALSE(decoded<PanelCommissionRecord>(R"({"id":1,"order_amount":1,"get_amount":1})"));
    EXPECT_FALSE(decoded<PanelCommissionRecord>(R"({"trade_no":"T","order_amount":1,"get_amount":1})"));
}

// A page counts as full from ten records on, so 9 gives false while 10 and 11 give true. A last
// page of exactly ten therefore still reports more.
TEST(commission, PageHasMore) {
    for (const int count : {0, 9, 10, 11}) {
        SCOPED_TRACE(count);
        QList<PanelCommissionRecord> records(count);
        EXPECT_EQ(PanelCommissionPage::from(records).hasMore, count > 9);
    }
}

TEST(invite, StatisticsTable) {
    struct Row {
        std::string stat;
        PanelInviteStatistics expected;
    };
    // The expected fields don't follow the array order: they come from positions 0, 3, 2 and 4, so
    // [3,150,1200,20,3500] gives 3, 20, 1200, 3500. Position 1 and anything past 4 are ignored.
    // The count must be whole and not negative ("3.0" is fine, 3.5 is not), and position 3 rejects
    // -10 while position 2 keeps it. A short array, or no array at all, leaves fields empty
    // without failing the payload.
    const std::vector<Row> rows = {
        {"[3,150,1200,20,3500]", {3, dec("20"), dec("1200"), dec("3500")}},
        {R"(["3","x","12.5","20.5","3500",99])", {3, dec("20.5"), dec("12.5"), dec("3500")}},
        {"[3.5,0,-10,-10,0]", {std::nullopt, std::nullopt, dec("-10"), dec("0")}},
        {"[-1,0,null,null,null]", {}},
        {R"(["3.0",1])", {3, std::nullopt, std::nullopt, std::nullopt}},
        {"[2,1]", {2, std::nullopt, std::nullopt, std::nullopt}},
        {"[]", {}},
        {R"("3,1,2")", {}},
        {"null", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stat);
        const auto payload = decoded<InviteCodesPayload>(R"({"codes":[],"stat":)" + row.stat + "}");
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->statistics, row.expected);
    }
}

TEST(invite, CodeEntriesTable) {
    struct Row {
        std::string code;
        std::optional<QString> expected;
    };
    // Codes are trimmed and limited to 128 characters. A tab or a zero-width space inside is
    // refused, as are blank text, numbers and null.
    const std::vector<Row> rows = {
        {R"("  abc  ")", "abc"},
        {"\"" + std::string(128, 'a') + "\"", QString(128, 'a')},
        {"\"" + std::string(129, 'a') + "\"", std::nullopt},
        {R"("ab\tc")", std::nullopt},
        {R"("ab\u200bc")", std::nullopt},
        {R"("   ")", std::nullopt},
        {"5", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // The tested code sits beside a valid one, which shows that one bad entry fails the whole
        // payload and is not just skipped.
        const auto payload = decoded<InviteCodesPayload>(R"({"codes":[{"code":"ok"},{"code":)" + row.code + "}]}");
        ASSERT_EQ(payload.has_value(), row.expected.has_value());
        if (payload) {
            EXPECT_EQ(payload->codes[1].code, *row.expected);
        }
    }
    EXPECT_FALSE(decoded<InviteCodesPayload>(R"({"stat":[1]})"));
    EXPECT_FALSE(decoded<InviteCodesPayload>(R"({"codes":null})"));
    // A created_at of 0 means no date, not 1970, while the string "5" is read as seconds since the
    // epoch.
    const auto dated = *decoded<InviteCodesPayload>(R"({"codes":[{"code":"a","created_at":0},{"code":"b","created_at":"5"}]})");
    EXPECT_EQ(dated.codes[0].createdAt, std::nullopt);
    EXPECT_EQ(dated.codes[1].createdAt, QDateTime::fromSecsSinceEpoch(5, QTimeZone::utc()));
}

// A missing or null member leaves an empty optional at its own level: no links at all, or links
// without an invite. A member of the wrong type makes the whole decode fail.
TEST(invite, LinkConfiguration) {
    EXPECT_EQ(decoded<InviteLinkConfiguration>(R"({"links":{"invite":"https://x.test/r="}})")->links->invite,
              QString("https://x.test/r="));
    EXPECT_FALSE(decoded<InviteLinkConfiguration>(R"({})")->links);
    EXPECT_FALSE(decoded<InviteLinkConfiguration>(R"({"links":null})")->links);
    EXPECT_FALSE(decoded<InviteLinkConfiguration>(R"({"links":{}})")->links->invite);
    EXPECT_FALSE(decoded<InviteLinkConfiguration>(R"({"links":"x"})"));
    EXPECT_FALSE(decoded<InviteLinkConfiguration>(R"({"links":{"invite":5}})"));
}

TEST(invite, ShareAddressTable) {
    struct Row {
        QString prefix;
        QString code;
        std::optional<QString> expected;
    };
    const std::vector<Row> rows = {
        {"https://x.test/register?code=", "ab c/d", "https://x.test/register?code=ab%20c%2Fd"},
        {"  https://x.test/r/  ", "Z9-._~", "https://x.test/r/Z9-._~"},
        {"https://X.test:8443/#/register?code=", "q", "https://x.test:8443/#/register?code=q"},
        {"https://x.test/register?code=", "码", "https://x.test/register?code=%E7%A0%81"},
        {"https://x.test/register?code", "q", std::nullopt},
        {"http://x.test/r=", "q", std::nullopt},
        {"https://u@x.test/r=", "q", std::nullopt},
        {"https://x.test/" + QString(2048 - 15, 'a') + "=", "q", std::nullopt},
        {"https://x.test/" + QString(2048 - 16, 'a') + "=", "q", "https://x.test/" + QString(2048 - 16, 'a') + "=q"},
        {"https://x.test/r=", "@evil.test", "https://x.test/r=%40evil.test"},
        {"https://x.test/", "", "https://x.test/"},
        {"/relative/r=", "q", std::nullopt},
    };
    for (const auto& row : rows) {
        // Shortened so that the two rows of about 2048 characters don't flood a failure message.
        SCOPED_TRACE(row.prefix.left(60).toStdString());
        const auto url = invitationURL(row.prefix, row.code);
        EXPECT_EQ(url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt, row.expected);
    }
}

// Codes are compared with case, so "A" survives next to "a". Of the two "a" entries the first wins
// along with its date, and the later one without a date doesn't overwrite it.
TEST(invite, RepeatedCodesKeepTheFirst) {
    const QList<InviteCodesPayload::Entry> entries = {
        {"a", QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc())}, {"b", std::nullopt}, {"a", std::nullopt}, {"A", std::nullopt}};
    const auto codes = PanelInviteOverview::inviteCodes(entries, QString("https://x.test/r="));
    ASSERT_EQ(codes.size(), 3);
    EXPECT_EQ(codes[0], (PanelInviteCode{"a", QDateTime::fromSecsSinceEpoch(1, QTimeZone::utc()), QUrl("https://x.test/r=a")}));
    EXPECT_EQ(codes[1].code, "b");
    EXPECT_EQ(codes[2].code, "A");
    // Without a prefix the codes are still listed, only without a share address.
    EXPECT_FALSE(PanelInviteOverview::inviteCodes(entries, std::nullopt)[0].shareURL);
}
