/*
 * Checks how GatewayReplyRecord::read sorts a payload into data, a refusal with an optional code
 * and message, or an invalid response. The table test passes each text through outcome, which
 * flattens these endings into one string to compare. The second test reads a record directly, to
 * see where its data lies in memory.
 */
#include "service/GatewayReplyRecord.h"

#include "service/PanelError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessiv::GatewayReplyRecord;
using tessiv::JsonValue;
using tessiv::PanelError;

namespace {

// What reading a reply record gives, or "invalid" for an invalid response.
std::string outcome(const std::string& text) {
    try {
        const GatewayReplyRecord record = GatewayReplyRecord::read(QByteArrayView(text.data(), qsizetype(text.size())));
        if (record.ok) return "data " + std::string(record.data.text());
        // A missing member and one that is null both print as "-", so the rows hold the two to the
        // same result.
        return "refused " + (record.code ? record.code->toStdString() : std::string("-")) + " " +
               (record.message ? record.message->toStdString() : std::string("-"));
    } catch (const PanelError& error) {
        // Keeps a panel error of another kind apart from a malformed payload, so a row expecting
        // "invalid" cannot pass on the wrong error.
        return error.kind() == PanelError::Kind::invalidResponse ? "invalid" : "other error";
    }
}

}  // namespace

TEST(GatewayReplyRecord, ReadsOkThenDataOrCodeAndMessage) {
    // A code of 5 is ignored beside ok true but makes the record invalid beside ok false, where
    // the code is read. The row that is too deep has 256 arrays inside the outer object, which
    // makes 257 levels.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"ok":true,"data":[1, {"a":"b"}]})", R"(data [1, {"a":"b"}])"},
        {R"( {"data" : {"x":null} , "ok" : true} )", R"(data {"x":null})"},  // data before ok
        {R"({"ok":true,"data":null})", "data null"},
        {R"({"ok":true,"data":"a\nb","code":5})", R"(data "a\nb")"},  // code is not read with ok
        {R"({"ok":true})", "invalid"},
        {R"({"ok":1,"data":[]})", "invalid"},
        {R"({"ok":"true","data":[]})", "invalid"},
        {R"({"data":[]})", "invalid"},
        {R"({"ok":true,"data":[],"ok":true})", "invalid"},  // repeated names
        {R"({"ok":true,"data":[],"data":[]})", "invalid"},
        {R"([{"ok":true,"data":[]}])", "invalid"},
        {R"({"ok":true,"data":[1,]})", "invalid"},
        {R"({"ok":true,"data":[]} {})", "invalid"},
        {"{\"ok\":true,\"data\":\"\xff\"}", "invalid"},
        {"{\"ok\":true,\"data\":" + std::string(256, '[') + std::string(256, ']') + "}", "invalid"},  // too deep
        {"", "invalid"},
        {R"({"ok":false,"code":"E1","message":"caf\u00e9 \"x\""})", "refused E1 café \"x\""},
        {R"({"ok":false,"code":null,"message":null})", "refused - -"},
        {R"({"ok":false})", "refused - -"},
        {R"({"ok":false,"data":[1]})", "refused - -"},
        {R"({"ok":false,"code":5})", "invalid"},
        {R"({"ok":false,"message":["m"]})", "invalid"},
        {R"({"ok":false,"message":"m","message":"n"})", "invalid"},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_EQ(outcome(text), expected);
    }
}

// The data stays a view into the payload: nothing of it is copied or decoded
// until its reader asks, and then it reads as the tree reader reads it.
TEST(GatewayReplyRecord, LeavesTheDataAsTextInThePayload) {
    // The escape is a backslash and an n, two characters in the payload that decode to one. The
    // text and the decoded value therefore differ, and a decoded copy could not pass for the
    // original.
    const std::string escaped = std::string(100'000, 'a') + "\\n";
    const std::string text = R"({"ok":true,"data":{"config":")" + escaped + R"("}})";
    const GatewayReplyRecord record = GatewayReplyRecord::read(QByteArrayView(text.data(), qsizetype(text.size())));
    ASSERT_TRUE(record.data.isObject());
    // Both ends of the data must lie inside the payload's own buffer, which holds for a view and
    // not for a copy. The payload therefore has to outlive the record.
    EXPECT_GE(record.data.text().data(), text.data());
    EXPECT_LE(record.data.text().data() + record.data.text().size(), text.data() + text.size());
    const JsonValue data = record.data.value();
    EXPECT_EQ(data.find("config")->stringView(), std::string(100'000, 'a') + "\n");
}
