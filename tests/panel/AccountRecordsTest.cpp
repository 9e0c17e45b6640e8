/*
 * Decodes JSON texts into the account records and compares each result with the record it should
 * give. The tables pair a text with either a full record or nullopt, and the decoded() helper
 * folds a refused text into nullopt, so one equality check covers success and refusal alike. Where
 * the kind of exception or the treatment of a whole list matters, a test calls the reader directly
 * instead. The tests share no state and use no gateway, so they can run in any order.
 */
#include "panel/PanelNode.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelSubscription.h"
#include "panel/RegistrationPayload.h"
#include "service/PanelError.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using tessiv::JsonValue;
using tessiv::PanelDecodingError;
using tessiv::PanelNode;
using tessiv::PanelObjectReader;
using tessiv::PanelSubscription;
using tessiv::PanelTrafficQuota;
using tessiv::RegistrationPayload;

namespace {

JsonValue parsed(std::string_view json) {
    return JsonValue::parse(json);
}

// Parsing and decoding both happen inside the try. A PanelDecodingError gives nullopt silently,
// while a PanelError also has to be of kind invalidResponse or the running test is marked as
// failed. Other exceptions pass through to the test.
template <typename T>
std::optional<T> decoded(const std::string& json) {
    try {
        return T::fromJson(parsed(json));
    } catch (const PanelDecodingError&) {
        return std::nullopt;
    } catch (const tessiv::PanelError& error) {
        // EXPECT is needed here because the ASSERT macros return void, which does not compile in a
        // function that returns a value.
        EXPECT_EQ(error.kind(), tessiv::PanelError::Kind::invalidResponse);
        return std::nullopt;
    }
}

}  // namespace

// The expected id joins type and panel id with a hyphen: "vmess" and 7 give "vmess-7", and -3
// gives "ss--3". A missing type, id or name refuses the node, whereas bad optional members only
// lose their value.
TEST(account, NodeTable) {
    struct Row {
        std::string json;
        std::optional<PanelNode> expected;
    };
    // For is_online, 3 counts as true, "0" as false, and "on" as unknown. One number among the
    // tags empties the whole list, so ["a",1] gives no tags rather than "a". An id may come as
    // text, but "7.0" is refused.
    const std::vector<Row> rows = {
        {R"({"type":"vmess","id":7,"name":"Tokyo 1","tags":["fast","jp"],"is_online":1})",
         PanelNode{"vmess-7", "Tokyo 1", "vmess", {"fast", "jp"}, true}},
        {R"({"id":"12","type":"trojan","name":"x"})", PanelNode{"trojan-12", "x", "trojan", {}, std::nullopt}},
        {R"({"type":"ss","id":7,"name":"n","is_online":3})", PanelNode{"ss-7", "n", "ss", {}, true}},
        {R"({"type":"ss","id":7,"name":"n","is_online":"0"})", PanelNode{"ss-7", "n", "ss", {}, false}},
        {R"({"type":"ss","id":7,"name":"n","is_online":false})", PanelNode{"ss-7", "n", "ss", {}, false}},
        {R"({"type":"ss","id":7,"name":"n","is_online":"on"})", PanelNode{"ss-7", "n", "ss", {}, std::nullopt}},
        {R"({"type":"ss","id":7,"name":"n","tags":["a",1]})", PanelNode{"ss-7", "n", "ss", {}, std::nullopt}},
        {R"({"type":"ss","id":7,"name":"n","tags":"a"})", PanelNode{"ss-7", "n", "ss", {}, std::nullopt}},
        {R"({"type":"ss","id":-3,"name":"n"})", PanelNode{"ss--3", "n", "ss", {}, std::nullopt}},
        {R"({"id":7,"name":"n"})", std::nullopt},
        {R"({"type":"ss","name":"n"})", std::nullopt},
        {R"({"type":"ss","id":null,"name":"n"})", std::nullopt},
        {R"({"type":"ss","id":"7.0","name":"n"})", std::nullopt},
        {R"({"type":"ss","id":7})", std::nullopt},
        {R"({"type":7,"id":7,"name":"n"})", std::nullopt},
        {R"(["vmess",7])", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(decoded<PanelNode>(row.json), row.expected);
    }
}

TEST(account, NodeListFailsWhole) {
    // The second node has no id. The good first node must not be returned alone, so the whole list
    // has to throw.
    const auto list = parsed(R"([{"type":"a","id":1,"name":"x"},{"type":"b","name":"y"}])");
    EXPECT_THROW(PanelObjectReader::decodeList(list, PanelNode::fromJson), PanelDecodingError);
    const auto two = PanelObjectReader::decodeList(
        parsed(R"([{"type":"vmess","id":1,"name":"x"},{"type":"trojan","id":1,"name":"x"}])"), PanelNode::fromJson);
    ASSERT_EQ(two.size(), 2);
    // Both nodes carry panel id 1, and only the type prefix keeps "vmess-1" and "trojan-1" apart.
    EXPECT_NE(two[0].id, two[1].id);
    EXPECT_TRUE(PanelObjectReader::decodeList(parsed("[]"), PanelNode::fromJson).isEmpty());
}

// Each expected record starts from the defaults and sets just what the JSON should fill in, so the
// comparison also proves that the remaining fields were left alone.
TEST(account, SubscriptionTable) {
    const auto at = [](qint64 s) { return QDateTime::fromSecsSinceEpoch(s, Qt::UTC); };
    struct Row {
        const char* name;
        std::string json;
        std::optional<PanelSubscription> expected;
    };
    std::vector<Row> rows;
    {
        // The outer plan_id 5 wins over the nested id 9, the name " Pro\n" is trimmed, and numbers
        // given as text, such as "20", are read as numbers.
        PanelSubscription s;
        s.planID = 5;
        s.planName = QStringLiteral("Pro");
        s.expirationDate = at(1'800'000'000);
        s.trafficLimitBytes = 500;
        s.quota = PanelTrafficQuota{10, 20, 500};
        s.allowsRenewal = true;
        s.isListed = false;
        rows.push_back({"full reply",
                        R"({"plan_id":5,"plan":{"id":9,"name":" Pro\n","renew":1,"show":false},)"
                        R"("expired_at":"1800000000","transfer_enable":500,"u":10,"d":"20"})",
                        s});
    }
    {
        // Null and missing plan_id both fall back to the nested id. In the second row, renew 2
        // must leave the renewal flag at its default; it is not read as true the way a node's
        // is_online 3 is.
        PanelSubscription s;
        s.planID = 9;
        rows.push_back({"null plan_id takes the nested id", R"({"plan_id":null,"plan":{"id":9}})", s});
        rows.push_back({"missing plan_id takes the nested id", R"({"plan":{"id":"9","renew":2}})", s});
    }
    {
        // A plan_id that is present but 0 stops the fallback, so the nested 9 is not used and
        // planID keeps its default. The other nested members are still read.
        PanelSubscription s;
        s.allowsRenewal = true;
        s.isListed = true;
        rows.push_back(
            {"plan_id 0 hides the nested id", R"({"plan_id":0,"plan":{"id":9,"renew":true,"show":"1"}})", s});
    }
    {
        // These five rows share one untouched record: zero or negative ids, a blank name, a limit
        // of -1 and an expiry of 0 all count as not given.
        PanelSubscription s;
        rows.push_back({"only a null plan", R"({"plan":null})", s});
        rows.push_back({"nested id 0", R"({"plan":{"id":0,"name":"  "}})", s});
        rows.push_back({"plan not an object", R"({"plan":"Pro","plan_id":-4})", s});
        rows.push_back({"no limit, no quota", R"({"plan":null,"transfer_enable":-1,"u":1,"d":1})", s});
        rows.push_back({"expiry 0", R"({"plan":null,"expired_at":0})", s});
    }
    {
        // A negative u spoils the quota but not the limit, which is kept on its own as 100.
        PanelSubscription s;
        s.trafficLimitBytes = 100;
        rows.push_back({"limit without usage figures", R"({"plan_id":null,"transfer_enable":"100","u":-1,"d":0})", s});
    }
    // A reply needs plan_id or plan to count as a subscription. A null value is enough, as the
    // rows above show, but a plan_id that is unreadable text is refused.
    rows.push_back({"neither key", R"({})", std::nullopt});
    rows.push_back({"neither key, other members", R"({"u":1,"d":1,"transfer_enable":3})", std::nullopt});
    rows.push_back({"plan_id not numeric", R"({"plan_id":"pro"})", std::nullopt});
    rows.push_back({"not an object", R"([])", std::nullopt});
    // Neither key is the panel's own invalid response, not a decoding error.
    EXPECT_THROW(PanelSubscription::fromJson(parsed("{}")), tessiv::PanelError);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decoded<PanelSubscription>(row.json), row.expected);
    }
}

// Decoded by itself, a quota needs all three figures: a negative, missing or null one refuses it.
// In a subscription the same gap merely leaves the quota out. A usage of 0 is a valid figure.
TEST(account, QuotaTable) {
    const std::vector<std::pair<std::string, std::optional<PanelTrafficQuota>>> rows = {
        {R"({"u":"1024","d":0,"transfer_enable":2048})", PanelTrafficQuota{1024, 0, 2048}},
        {R"({"u":-1,"d":0,"transfer_enable":1})", std::nullopt},
        {R"({"u":1,"transfer_enable":1})", std::nullopt},
        {R"({"u":1,"d":1,"transfer_enable":null})", std::nullopt},
    };
    for (const auto& [json, expected] : rows) {
        SCOPED_TRACE(json);
        EXPECT_EQ(decoded<PanelTrafficQuota>(json), expected);
    }
}

TEST(account, RegistrationRequirementsTable) {
    using R = tessiv::PanelRegistrationRequirements;
    // A flag is on for 1, "1" or true; "2" and "yes" leave it off without failing the reply. A
    // null site key means none, but a number in its place refuses the whole payload.
    const std::vector<std::pair<std::string, std::optional<R>>> rows = {
        {R"({"is_email_verify":1,"is_invite_force":"2","is_recaptcha":false})", R{true, false, false, std::nullopt}},
        {R"({"is_email_verify":"1","is_invite_force":true,"is_recaptcha":1,"recaptcha_site_key":"k"})",
         R{true, true, true, QStringLiteral("k")}},
        {R"({"recaptcha_site_key":null})", R{}},
        {R"({"is_email_verify":"yes"})", R{}},
        {R"({"recaptcha_site_key":5})", std::nullopt},
        {R"(true)", std::nullopt},
    };
    for (const auto& [json, expected] : rows) {
        SCOPED_TRACE(json);
        const auto payload = decoded<RegistrationPayload>(json);
        // ASSERT ends the test here when just one side has a value, so *expected below is not read
        // while empty.
        ASSERT_EQ(payload.has_value(), expected.has_value());
        if (payload) {
            EXPECT_EQ(payload->value, *expected);
        }
    }
}
