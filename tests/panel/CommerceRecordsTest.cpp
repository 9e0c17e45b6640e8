/*
 * Decodes the commerce and announcement records from JSON text and checks the rules that turn them
 * into prices, fees, order states, checkout results and pages. The tables list edge cases next to
 * the expected value, with nullopt where the input must be refused. Some refusals happen while
 * decoding, and others only in a later mapping step such as PanelCheckout::from, so those tests
 * check the two stages separately. Nothing here uses a gateway or shares state between tests.
 */
#include "panel/PanelAnnouncement.h"
#include "panel/PanelCheckout.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelOrder.h"
#include "panel/PanelPlan.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"

#include <QTimeZone>

#include <algorithm>

#include "DecodedRecord.h"

#include <gtest/gtest.h>

using namespace tessiv;
using tessiv::testing::decoded;

namespace {

// The texts passed in end in Z, which is what makes the result UTC. Qt reads an ISO text without
// an offset as local time.
QDateTime utc(const char* text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs); }

}  // namespace

TEST(commerce, PeriodRawValues) {
    // The texts are matched to kAllPanelPeriods by index, so both lists must keep the same order,
    // and a period added there needs its text here.
    const QStringList raw = {"month_price",    "quarter_price",    "half_year_price", "year_price",
                             "two_year_price", "three_year_price", "onetime_price",   "reset_price"};
    for (std::size_t i = 0; i < kAllPanelPeriods.size(); ++i) {
        SCOPED_TRACE(raw[static_cast<qsizetype>(i)].toStdString());
        EXPECT_EQ(rawValue(kAllPanelPeriods[i]), raw[static_cast<qsizetype>(i)]);
        EXPECT_EQ(panelPeriod(raw[static_cast<qsizetype>(i)]), kAllPanelPeriods[i]);
    }
    // Only the exact text is recognised: the short form, another letter case and empty text give
    // no period.
    EXPECT_EQ(panelPeriod(u"month"), std::nullopt);
    EXPECT_EQ(panelPeriod(u"Month_price"), std::nullopt);
    EXPECT_EQ(panelPeriod(u""), std::nullopt);
}

// A price of 0 is on sale, a later price of a period replaces the earlier,
// and prices compare by what is on sale whatever the order they came in.
TEST(commerce, PlanPricesHoldOnePricePerPeriod) {
    struct Row {
        const char* name;
        // The pairs are inserted in this order, while onSale lists what must be left afterwards,
        // with each period at most once.
        std::vector<std::pair<PanelPeriod, qint64>> inserted;
        std::vector<std::pair<PanelPeriod, qint64>> onSale;
    };
    const std::vector<Row> rows = {
        {"none", {}, {}},
        {"free is on sale", {{PanelPeriod::resetTraffic, 0}}, {{PanelPeriod::resetTraffic, 0}}},
        {"the last price counts", {{PanelPeriod::year, 100}, {PanelPeriod::year, -5}}, {{PanelPeriod::year, -5}}},
        {"first and last periods",
         {{PanelPeriod::resetTraffic, 8}, {PanelPeriod::month, 1}},
         {{PanelPeriod::month, 1}, {PanelPeriod::resetTraffic, 8}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tessiv::PanelPrices prices;
        // Inserting 100 and then -5 for a year leaves one entry of -5. The container keeps
        // negative amounts; it is plan decoding that drops them, as PlanPricesTable shows.
        for (const auto& [period, amount] : row.inserted) prices.insert(period, amount);
        EXPECT_EQ(prices.size(), qsizetype(row.onSale.size()));
        EXPECT_EQ(prices.isEmpty(), row.onSale.empty());
        tessiv::PanelPrices expected;
        // Goes through every period, not just the inserted ones, so that a price appearing under a
        // wrong period is caught too.
        for (const PanelPeriod period : tessiv::kAllPanelPeriods) {
            const auto sold = std::find_if(row.onSale.begin(), row.onSale.end(),
                                           [period](const auto& price) { return price.first == period; });
            EXPECT_EQ(prices.contains(period), sold != row.onSale.end()) << int(period);
            // No row uses -99 as a price, so getting it back can only mean that the period is not
            // on sale. A default of 0 would look the same as a free period.
            EXPECT_EQ(prices.value(period, -99), sold != row.onSale.end() ? sold->second : -99) << int(period);
            if (sold != row.onSale.end()) expected.insert(period, sold->second);
        }
        // expected was filled in the order of kAllPanelPeriods and prices in the order of the row.
        // The last row inserts the reset price before the month, so equality must not depend on
        // insertion order.
        EXPECT_EQ(prices, expected);
    }
    // A free month and no month at all must stay different.
    EXPECT_NE((tessiv::PanelPrices{{PanelPeriod::month, 0}}), tessiv::PanelPrices{});
}

// A price that cannot be used costs the plan that price only, whereas a bad id, name or content
// refuses the whole plan.
TEST(commerce, PlanPricesTable) {
    struct Row {
        std::string json;
        std::optional<tessiv::PanelPrices> prices;
    };
    // The text "15000" is read as a price; null, -1, "abc" and 1.5 are dropped, leaving the period
    // off sale. The key "month" is not a price key, so the plan "Off" decodes with no prices at
    // all.
    const std::vector<Row> rows = {
        {R"({"id":"3","name":"Pro","month_price":1500,"year_price":"15000","quarter_price":null,"onetime_price":-1})",
         tessiv::PanelPrices{{PanelPeriod::month, 1500}, {PanelPeriod::year, 15000}}},
        {R"({"id":1,"name":"Free","reset_price":0,"half_year_price":"abc","two_year_price":1.5})",
         tessiv::PanelPrices{{PanelPeriod::resetTraffic, 0}}},
        {R"({"id":1,"name":"All","month_price":1,"quarter_price":2,"half_year_price":3,"year_price":4,)"
         R"("two_year_price":5,"three_year_price":6,"onetime_price":7,"reset_price":8})",
         tessiv::PanelPrices{{PanelPeriod::month, 1}, {PanelPeriod::quarter, 2}, {PanelPeriod::halfYear, 3},
                             {PanelPeriod::year, 4}, {PanelPeriod::twoYears, 5}, {PanelPeriod::threeYears, 6},
                             {PanelPeriod::oneTime, 7}, {PanelPeriod::resetTraffic, 8}}},
        {R"({"id":1,"name":"Off","month":100})", tessiv::PanelPrices{}},
        {R"({"name":"No id","month_price":1})", std::nullopt},
        {R"({"id":1,"name":"x","content":5})", std::nullopt},
        {R"({"id":1})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto plan = decoded<PanelPlan>(row.json);
        // Ends the test on a mismatch, so that *row.prices is read only when it holds a value.
        ASSERT_EQ(plan.has_value(), row.prices.has_value());
        if (plan) {
            EXPECT_EQ(plan->prices, *row.prices);
        }
    }
    const auto plan = *decoded<PanelPlan>(R"({"id":"3","name":"Pro","transfer_enable":"100","capacity_limit":5})");
    EXPECT_EQ(plan.id, 3);
    // Qt treats a null and an empty QString as equal, so this shows that missing content gives no
    // text, not which of the two it is.
    EXPECT_EQ(plan.content, QString());
    EXPECT_EQ(plan.transferGB, 100);
    EXPECT_EQ(plan.remainingCapacity, 5);
}

TEST(commerce, PaymentFeeTable) {
    struct Row {
        // A piece of raw JSON placed into the object below, so quotes in it decide whether the fee
        // arrives as text or as a number.
        std::string fee;
        QString percentage;
    };
    // Surrounding spaces are tolerated and "1e3" becomes 1000, while "2.5%", "abc" and "1e999"
    // fall back to 0. The long decimal must keep its final 1, which a double would lose, so the
    // fee cannot pass through floating point.
    const std::vector<Row> rows = {
        {R"("2.5")", "2.5"},   {"2.5", "2.5"},      {R"("-3")", "-3"},    {"-3", "-3"},
        {R"("2.5%")", "0"},    {R"("abc")", "0"},   {R"("1e999")", "0"},  {R"("1e3")", "1000"},
        {"null", "0"},         {"true", "0"},       {R"("")", "0"},       {R"(" 0.6 ")", "0.6"},
        {"0.1000000000000000000000000000001", "0.1000000000000000000000000000001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fee);
        const auto method = decoded<PanelPaymentMethod>(R"({"id":1,"name":"Card","handling_fee_percent":)" + row.fee + "}");
        // An unreadable fee must not cost the user the payment method, so decoding has to succeed
        // in every row.
        ASSERT_TRUE(method);
        EXPECT_EQ(method->percentageFee.toString(), row.percentage);
    }
    const auto method = *decoded<PanelPaymentMethod>(R"({"id":"2","name":"Alipay","handling_fee_fixed":"100"})");
    EXPECT_EQ(method.fixedFee, 100);
    EXPECT_TRUE(method.percentageFee.isZero());
    // The fixed fee is a whole amount, so "1.5" falls back to 0 instead of being rounded to 1 or
    // 2.
    EXPECT_EQ(decoded<PanelPaymentMethod>(R"({"id":2,"name":"x","handling_fee_fixed":"1.5"})")->fixedFee, 0);
    EXPECT_FALSE(decoded<PanelPaymentMethod>(R"({"name":"x"})"));
    EXPECT_FALSE(decoded<PanelPaymentMethod>(R"({"id":1})"));
}

// The plan name keeps its spaces here, unlike the plan name of a subscription, which is trimmed.
// The total and the status are given as text and still read as numbers.
TEST(commerce, OrderRecordTable) {
    const auto order = decoded<PanelOrder>(
        R"({"trade_no":"T1","plan":{"name":" Pro "},"period":"month_price","total_amount":"1500",)"
        R"("balance_amount":200,"status":"3","created_at":1700000000})");
    ASSERT_TRUE(order);
    EXPECT_EQ(*order, (PanelOrder{"T1", QString(" Pro "), PanelPeriod::month, 1500, 200, PanelOrderStatus::completed(),
                                  QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc())}));

    struct Row {
        std::string json;
        bool decodes;
    };
    // Values of the right type but unknown meaning decode, such as status 7 or period "month".
    // Null for plan or period is fine as well, but an object without a name, a plan given as text
    // or a numeric period refuses the order, as does a missing total or status.
    const std::vector<Row> rows = {
        {R"({"trade_no":"T","total_amount":1,"status":7})", true},
        {R"({"trade_no":"T","total_amount":-5,"status":0,"plan":null,"period":null})", true},
        {R"({"trade_no":"T","total_amount":1,"status":0,"period":"month"})", true},
        {R"({"trade_no":"T","total_amount":1,"status":0,"plan":{}})", false},
        {R"({"trade_no":"T","total_amount":1,"status":0,"plan":"Pro"})", false},
        {R"({"trade_no":"T","total_amount":1,"status":0,"period":3})", false},
        {R"({"trade_no":"T","status":0})", false},
        {R"({"trade_no":"T","total_amount":1})", false},
        {R"({"trade_no":5,"total_amount":1,"status":0})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(decoded<PanelOrder>(row.json).has_value(), row.decodes);
    }
    // Shows what the tolerated values turn into: status 7 keeps its number, the unknown period
    // becomes nullopt, and a missing balance counts as 0.
    const auto unknown = *decoded<PanelOrder>(R"({"trade_no":"T","total_amount":1,"status":7,"period":"month"})");
    EXPECT_EQ(unknown.status, PanelOrderStatus::unknown(7));
    EXPECT_EQ(unknown.status.kind(), PanelOrderStatus::Case::unknown);
    EXPECT_EQ(unknown.period, std::nullopt);
    EXPECT_EQ(unknown.balanceApplied, 0);
}

TEST(commerce, OrderStatusTable) {
    struct Row {
        std::string json;
        std::optional<PanelOrderStatus::Case> expected;
        // Compared only when the row expects a status, so the default of 0 has no effect in rows
        // that are refused.
        qint64 code = 0;
    };
    using C = PanelOrderStatus::Case;
    // The status may be a number, numeric text, or either of these inside a data member. Codes 0
    // to 4 have a named case, and others such as -1 stay unknown but keep their code. A status
    // member is not unwrapped, and 3.5 is refused rather than cut to 3.
    const std::vector<Row> rows = {
        {"0", C::pending, 0},       {"1", C::processing, 1},       {"2", C::cancelled, 2},
        {"3", C::completed, 3},     {R"("3")", C::completed, 3},   {R"({"data":"3"})", C::completed, 3},
        {"4", C::discounted, 4},    {"7", C::unknown, 7},          {"-1", C::unknown, -1},
        {R"("+4")", C::discounted, 4}, {R"({"data":5})", C::unknown, 5},
        {R"("")", std::nullopt},    {R"({"data":"abc"})", std::nullopt}, {"null", std::nullopt},
        {"true", std::nullopt},     {R"({"status":3})", std::nullopt},   {"3.5", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto payload = decoded<OrderStatusPayload>(row.json);
        ASSERT_EQ(payload.has_value(), row.expected.has_value());
        if (payload) {
            EXPECT_EQ(payload->value.kind(), *row.expected);
            EXPECT_EQ(payload->value.code(), row.code);
        }
    }
}

TEST(commerce, HttpsUrlRule) {
    // The port and the path ending in a slash make the two relative forms differ: "/pay/1"
    // replaces the path /app/, while "pay/1" is added below it.
    const QUrl website("https://www.example.test:8443/app/");
    struct Row {
        QString text;
        // Decides whether the website is passed as a base; without one, only a complete https
        // address can be accepted.
        bool relative;
        std::optional<QString> expected;
    };
    // Scheme and host are lowercased. User information refuses the address with or without a base,
    // and so does plain http. With a base, "//other.host/p" takes over its https and may lead to
    // another host; without one it has no scheme and is refused.
    const std::vector<Row> rows = {
        {"https://pay.example.test/p?x=1", false, "https://pay.example.test/p?x=1"},
        {"HTTPS://Pay.Example.test/p", false, "https://pay.example.test/p"},
        {"http://pay.example.test/p", false, std::nullopt},
        {"https://user@pay.example.test/p", false, std::nullopt},
        {"https://user:pw@pay.example.test/p", false, std::nullopt},
        {"//other.host/p", false, std::nullopt},
        {"/pay/1", false, std::nullopt},
        {"https:///p", false, std::nullopt},
        {" https://pay.example.test/p", false, std::nullopt},
        {"/pay/1", true, "https://www.example.test:8443/pay/1"},
        {"pay/1", true, "https://www.example.test:8443/app/pay/1"},
        {"//other.host/p", true, "https://other.host/p"},
        {"http://pay.example.test/p", true, std::nullopt},
        {"https://u@pay.example.test/p", true, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto url = httpsURL(row.text, row.relative ? std::optional<QUrl>(website) : std::nullopt);
        // Both sides are compared as text, which makes the lowercased host and the resolved path
        // visible.
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, row.expected);
    }
}

TEST(commerce, CheckoutMappingTable) {
    const QUrl website("https://www.example.test/");
    // The prefix is 25 characters long, so 4096 - 25 + 1 = 4072 letters bring the link to 4097,
    // one over the limit. The last two rows use it whole, which is refused, and shortened by one
    // to 4096, which is accepted.
    const QString longText = "https://pay.example.test/" + QString(4096 - 25 + 1, 'a');
    struct Row {
        std::string json;
        std::optional<PanelCheckout> expected;  // none: unsupportedCheckout
    };
    // Type 1 redirects and may be relative to the website. Type 0 needs a complete https link:
    // spaces around it are trimmed, but a line break or zero-width space inside refuses it. Types
    // -1 and 2 mean paid and need a true value, for which type 2 also shows 1. Without a type, the
    // data decides: true is paid and a link is a payment link. A bare true or link works the same
    // way, but a bare 1 does not.
    const std::vector<Row> rows = {
        {R"({"type":1,"data":"/pay/7"})", PanelCheckout::redirect(QUrl("https://www.example.test/pay/7"))},
        {R"({"type":1,"data":"https://pay.example.test/x"})", PanelCheckout::redirect(QUrl("https://pay.example.test/x"))},
        {R"({"type":"1","data":"//other.host/x"})", PanelCheckout::redirect(QUrl("https://other.host/x"))},
        {R"({"type":1,"data":"http://pay.example.test/x"})", std::nullopt},
        {R"({"type":1,"data":true})", std::nullopt},
        {R"({"type":0,"data":"  https://pay.example.test/x \n"})", PanelCheckout::paymentLink(QUrl("https://pay.example.test/x"))},
        {R"({"type":0,"data":"/pay/7"})", std::nullopt},
        {R"({"type":0,"data":"//other.host/x"})", std::nullopt},
        {R"({"type":0,"data":"https://u@pay.example.test/x"})", std::nullopt},
        {R"({"type":0,"data":"https://pay.example.test/\nx"})", std::nullopt},
        {R"({"type":0,"data":"https://pay.example.test/\u200bx"})", std::nullopt},
        {R"({"type":0,"data":true})", std::nullopt},
        {R"({"type":-1,"data":true})", PanelCheckout::paid()},
        {R"({"type":2,"data":1})", PanelCheckout::paid()},
        {R"({"type":-1,"data":false})", std::nullopt},
        {R"({"type":2,"data":"https://pay.example.test/x"})", std::nullopt},
        {R"({"type":3,"data":"https://pay.example.test/x"})", std::nullopt},
        {R"({"type":5,"data":true})", std::nullopt},
        {R"({"data":true})", PanelCheckout::paid()},
        {R"({"data":"https://pay.example.test/x"})", PanelCheckout::paymentLink(QUrl("https://pay.example.test/x"))},
        {R"({"data":"http://pay.example.test/x"})", std::nullopt},
        {R"({})", std::nullopt},
        {"true", PanelCheckout::paid()},
        {"1", std::nullopt},
        {R"("https://pay.example.test/x")", PanelCheckout::paymentLink(QUrl("https://pay.example.test/x"))},
        {R"("//other.host/x")", std::nullopt},
        {"\"" + longText.toStdString() + "\"", std::nullopt},
        {"\"" + longText.chopped(1).toStdString() + "\"", PanelCheckout::paymentLink(QUrl(longText.chopped(1)))},
    };
    for (const auto& row : rows) {
        // Cut to 80 characters because two of the rows hold links of about 4096.
        SCOPED_TRACE(row.json.substr(0, 80));
        const auto payload = decoded<CheckoutPayload>(row.json);
        // Each row must decode, even {} and the refused links. Refusal is the task of
        // PanelCheckout::from, which throws instead of returning an empty result.
        ASSERT_TRUE(payload);
        try {
            const PanelCheckout checkout = PanelCheckout::from(*payload, website);
            // Reaching this line means that the mapping accepted the reply, which is wrong for a
            // row without an expected value. The stream names the kind it gave, and the assertion
            // also protects *row.expected below.
            ASSERT_TRUE(row.expected) << "gave kind " << static_cast<int>(checkout.kind);
            EXPECT_EQ(checkout, *row.expected);
        } catch (const PanelError& error) {
            EXPECT_EQ(error.kind(), PanelError::Kind::unsupportedCheckout);
            EXPECT_FALSE(row.expected);
        }
    }
    // A null or unreadable type fails the reply itself.
    EXPECT_FALSE(decoded<CheckoutPayload>(R"({"type":null,"data":true})"));
    EXPECT_FALSE(decoded<CheckoutPayload>(R"({"type":"one","data":true})"));
}

// Only id and title are required. A creation time that cannot be read leaves the time empty but
// keeps the announcement, while content of the wrong type refuses it.
TEST(announce, RecordTable) {
    struct Row {
        std::string json;
        std::optional<PanelAnnouncement> expected;
    };
    const auto at = [](qint64 seconds, int ms = 0) { return PanelAnnouncementTime{seconds, ms}; };
    // Time texts without an offset are read as UTC, and "16:00:00+0800" is 08:00 UTC, so the full
    // texts all come to 1709280000, once with 250 ms. A date alone gives no time. Zero and
    // negative seconds are real times rather than a missing value, and the largest qint64 is
    // stored unchanged.
    const std::vector<Row> rows = {
        {R"({"id":1,"title":"T","content":"C","created_at":1700000000})", PanelAnnouncement{1, "T", "C", at(1700000000)}},
        {R"({"id":"-4","title":"T","created_at":"1700000000"})", PanelAnnouncement{-4, "T", "", at(1700000000)}},
        {R"({"id":0,"title":"T","content":null,"created_at":0})", PanelAnnouncement{0, "T", "", at(0)}},
        {R"({"id":1,"title":"T","created_at":-86400})", PanelAnnouncement{1, "T", "", at(-86400)}},
        {R"({"id":1,"title":"T","created_at":9223372036854775807})",
         PanelAnnouncement{1, "T", "", at(std::numeric_limits<qint64>::max())}},
        {R"({"id":1,"title":"T","created_at":"2024-03-01T08:00:00.250Z"})",
         PanelAnnouncement{1, "T", "", at(1709280000, 250)}},
        {R"({"id":1,"title":"T","created_at":"2024-03-01T08:00:00Z"})", PanelAnnouncement{1, "T", "", at(1709280000)}},
        {R"({"id":1,"title":"T","created_at":"2024-03-01T08:00:00"})", PanelAnnouncement{1, "T", "", at(1709280000)}},
        {R"({"id":1,"title":"T","created_at":"2024-03-01T16:00:00+0800"})", PanelAnnouncement{1, "T", "", at(1709280000)}},
        {R"({"id":1,"title":"T","created_at":"2024-03-01"})", PanelAnnouncement{1, "T", "", std::nullopt}},
        {R"({"id":1,"title":"T","created_at":"yesterday"})", PanelAnnouncement{1, "T", "", std::nullopt}},
        {R"({"id":1,"title":"T","created_at":true})", PanelAnnouncement{1, "T", "", std::nullopt}},
        {R"({"id":1,"title":"T","content":5})", std::nullopt},
        {R"({"id":1})", std::nullopt},
        {R"({"id":"x","title":"T"})", std::nullopt},
        {R"({"title":"T"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(decoded<PanelAnnouncement>(row.json), row.expected);
    }
    EXPECT_EQ(at(1709280000, 250).toDateTime(), utc("2024-03-01T08:00:00.250Z"));
    EXPECT_EQ(at(0).toDateTime(), utc("1970-01-01T00:00:00Z"));
    // QDateTime counts in milliseconds, and these seconds times 1000 do not fit in a qint64. The
    // conversion has to give an invalid date here instead of a wrapped one.
    EXPECT_FALSE(at(std::numeric_limits<qint64>::max()).toDateTime().isValid());
    EXPECT_FALSE(at(std::numeric_limits<qint64>::min()).toDateTime().isValid());
}

// The reply may be a bare list, which carries no total, or an object with data and an optional
// total.
TEST(announce, PayloadShapes) {
    const auto bare = decoded<AnnouncementsPayload>(R"([{"id":1,"title":"a"},{"id":2,"title":"b"}])");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->data.size(), 2);
    EXPECT_EQ(bare->total, std::nullopt);
    const auto object = decoded<AnnouncementsPayload>(R"({"data":[],"total":"7"})");
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->data.isEmpty());
    EXPECT_EQ(object->total, 7);
    // A total alone is not enough, and in the next line an item without a title fails the whole
    // list. An unreadable total, in the last check, is simply dropped.
    EXPECT_FALSE(decoded<AnnouncementsPayload>(R"({"total":7})"));
    EXPECT_FALSE(decoded<AnnouncementsPayload>(R"([{"id":1,"title":"a"},{"id":2}])"));
    EXPECT_FALSE(decoded<AnnouncementsPayload>(R"("none")"));
    EXPECT_EQ(decoded<AnnouncementsPayload>(R"({"data":[],"total":"x"})")->total, std::nullopt);
}

TEST(announce, HasMoreTable) {
    struct Row {
        int items;
        std::optional<qint64> total;
        qint64 page;
        bool hasMore;
    };
    // With a total, pages of five are counted: page 2 reaches 10, so there is more when the total
    // is 11 or 12 but not when it is 10. Without a total, exactly five items suggest another page,
    // while four or six do not. An empty page ends the list even if the total claims 12.
    const std::vector<Row> rows = {
        {5, std::nullopt, 1, true},  {4, std::nullopt, 1, false}, {0, std::nullopt, 1, false},
        {6, std::nullopt, 1, false}, {5, 12, 1, true},            {5, 12, 2, true},
        {2, 12, 3, false},           {5, 10, 2, false},           {5, 10, 1, true},
        {5, 0, 1, false},            {5, -3, 1, false},           {0, 12, 1, false},
        {5, 11, 2, true},            {1, 1, 1, false},            {5, 6, 1, true},
    };
    for (const auto& row : rows) {
        // In the trace, -999 stands for a missing total, which keeps it distinct from the rows
        // with totals of 0 and -3.
        SCOPED_TRACE(::testing::Message() << row.items << " items, total " << row.total.value_or(-999) << ", page " << row.page);
        AnnouncementsPayload payload;
        // Only the number of items matters for the result, so they carry filler values.
        for (int i = 0; i < row.items; ++i) payload.data.append(PanelAnnouncement{i, "t", "", std::nullopt});
        payload.total = row.total;
        const auto page = PanelAnnouncementPage::from(payload, row.page);
        EXPECT_EQ(page.hasMore, row.hasMore);
        EXPECT_EQ(page.items.size(), row.items);
    }
    // Page numbers start at 1, and anything lower is raised to it; the announcements call relies
    // on this for pages 0 and -3.
    EXPECT_EQ(PanelAnnouncementPage::effectivePage(0), 1);
    EXPECT_EQ(PanelAnnouncementPage::effectivePage(-3), 1);
    EXPECT_EQ(PanelAnnouncementPage::effectivePage(1), 1);
    EXPECT_EQ(PanelAnnouncementPage::effectivePage(2), 2);
}
