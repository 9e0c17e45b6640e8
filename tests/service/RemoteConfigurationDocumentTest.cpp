#include "service/RemoteConfiguration.h"
#include "service/RemoteConfigurationDocument.h"
#include "service/RemoteConfigurationError.h"
#include "service/ServiceKeyText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace tessiv;
using nlohmann::json;

namespace {

json baseDocument() {
    return json::parse(R"({
        "config_version": 1,
        "panel_type": "v2board",
        "domains": ["https://a.example.com", "https://b.example.com/base"],
        "contact": {"website": "https://www.example.com"}
    })");
}

RemoteConfiguration decode(const std::string& text) {
    return RemoteConfigurationDocument::configuration(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

bool refused(const std::string& text) {
    try {
        decode(text);
    } catch (const RemoteConfigurationError& error) {
        return error.kind() == RemoteConfigurationError::Kind::invalidDocument;
    }
    return false;
}

json hosts(int count) {
    json object = json::object();
    object["server_replace_enabled"] = true;
    for (int i = 1; i < count; ++i) object["h" + std::to_string(i) + ".example"] = "x.example";
    return object;
}

json strings(int count, const std::string& value = "") {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back(value.empty() ? "id" + std::to_string(i) : value);
    return list;
}

}  // namespace

TEST(RemoteConfigurationDocument, DecodesAMinimalDocumentWithDefaults) {
    const auto configuration = decode(baseDocument().dump());
    ASSERT_EQ(configuration.domains.size(), 2);
    EXPECT_EQ(configuration.domains[1].toString(), "https://b.example.com/base");
    EXPECT_EQ(configuration.websiteURL.toString(), "https://www.example.com");
    EXPECT_EQ(configuration.crispWebsiteID, std::nullopt);
    EXPECT_EQ(configuration.nodeVisibility, RemoteConfiguration::NodeVisibility::defaults());
    EXPECT_TRUE(configuration.serverReplacements.empty());
    EXPECT_EQ(configuration.macOSUpdate, std::nullopt);
    EXPECT_EQ(configuration.gatewayCrypto, std::nullopt);
}

TEST(RemoteConfigurationDocument, DecodesAFullDocument) {
    auto document = baseDocument();
    document["domains"] = {"https://A.example.com/", "https://a.example.com:443", "https://c.example.com:8443/x//"};
    document["contact"]["crisp_website_id"] = "  0F8FAD5B-D9CB-469F-A165-70867728950E\n";
    document["gateway"] = {{"site_key", "  secret site key \n"}};
    document["node_visibility"] = {{"show_ss_nodes", false}, {"show_fallback", nullptr}, {"hiddenNodeIds", {" n1 ", "n2"}}};
    document["server_replace"] = {{"server_replace_enabled", true}, {"_comment", 5}, {"_comment_hosts", {1}},
                                  {"Old.Example.COM.", " new.example.com "}, {"10.0.0.1", "::1"}};
    document["update"] = {{"min_version", " 1.2 "}, {"changelog", "  notes  "},
                          {"latest", {{"macos", {{"version", "v2.0.0-beta.1"}, {"url", " https://dl.example.com/a.dmg?x=1 "},
                                                 {"force", true}}}}}};
    const auto configuration = decode(document.dump());
    ASSERT_EQ(configuration.domains.size(), 2);
    EXPECT_EQ(configuration.domains[0].toString(), "https://a.example.com");
    EXPECT_EQ(configuration.domains[1].toString(), "https://c.example.com:8443/x");
    EXPECT_EQ(configuration.crispWebsiteID, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(configuration.gatewayCrypto, TessivCrypto(QStringLiteral("secret site key")));
    const RemoteConfiguration::NodeVisibility visibility{false, true, true, {"n1", "n2"}};
    EXPECT_EQ(configuration.nodeVisibility, visibility);
    const std::map<QString, QString> replacements = {{"old.example.com", "new.example.com"}, {"10.0.0.1", "::1"}};
    EXPECT_EQ(configuration.serverReplacements, replacements);
    const RemoteConfiguration::MacOSUpdate update{"v2.0.0-beta.1", QUrl("https://dl.example.com/a.dmg?x=1"), "1.2",
                                                  "notes", true};
    EXPECT_EQ(configuration.macOSUpdate, update);
}

TEST(RemoteConfigurationDocument, AppliesEachRule) {
    struct Row {
        const char* name;
        std::function<void(json&)> change;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"version 2", [](json& d) { d["config_version"] = 2; }, false},
        {"version 1.0", [](json& d) { d["config_version"] = 1.0; }, false},
        {"version true", [](json& d) { d["config_version"] = true; }, false},
        {"version text", [](json& d) { d["config_version"] = "1"; }, false},
        {"version null", [](json& d) { d["config_version"] = nullptr; }, false},
        {"version missing", [](json& d) { d.erase("config_version"); }, false},
        {"panel type case", [](json& d) { d["panel_type"] = "V2board"; }, false},
        {"no domains", [](json& d) { d["domains"] = json::array(); }, false},
        {"nine domains", [](json& d) { d["domains"] = strings(9, "https://a.example.com"); }, false},
        {"eight equal domains", [](json& d) { d["domains"] = strings(8, "https://a.example.com/"); }, true},
        {"domain not text", [](json& d) { d["domains"] = {"https://a.example.com", 5}; }, false},
        {"domain refused", [](json& d) { d["domains"] = {"http://a.example.com"}; }, false},
        {"domain too long", [](json& d) { d["domains"] = {"https://a.example.com/" + std::string(2027, 'p')}; }, false},
        {"domain at the limit", [](json& d) { d["domains"] = {"https://a.example.com/" + std::string(2026, 'p')}; }, true},
        {"domains an object", [](json& d) { d["domains"] = json::object(); }, false},
        {"contact missing", [](json& d) { d.erase("contact"); }, false},
        {"contact null", [](json& d) { d["contact"] = nullptr; }, false},
        {"website http", [](json& d) { d["contact"]["website"] = "http://www.example.com"; }, false},
        {"website user", [](json& d) { d["contact"]["website"] = "https://me@www.example.com"; }, false},
        {"website port 0", [](json& d) { d["contact"]["website"] = "https://www.example.com:0"; }, false},
        {"website spaces", [](json& d) { d["contact"]["website"] = "  https://www.example.com/a?b#c  "; }, true},
        {"website missing", [](json& d) { d["contact"].erase("website"); }, false},
        {"crisp empty", [](json& d) { d["contact"]["crisp_website_id"] = "  "; }, true},
        {"crisp null", [](json& d) { d["contact"]["crisp_website_id"] = nullptr; }, true},
        {"crisp braces", [](json& d) { d["contact"]["crisp_website_id"] = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }, false},
        {"crisp no dashes", [](json& d) { d["contact"]["crisp_website_id"] = "0f8fad5bd9cb469fa16570867728950e"; }, false},
        {"crisp nil uuid", [](json& d) { d["contact"]["crisp_website_id"] = "00000000-0000-0000-0000-000000000000"; }, true},
        {"crisp number", [](json& d) { d["contact"]["crisp_website_id"] = 5; }, false},
        {"site key spaces", [](json& d) { d["gateway"] = {{"site_key", "   "}}; }, false},
        {"site key with tab", [](json& d) { d["gateway"] = {{"site_key", "a\tb"}}; }, false},
        {"site key missing", [](json& d) { d["gateway"] = json::object(); }, false},
        {"gateway null", [](json& d) { d["gateway"] = nullptr; }, true},
        {"visibility empty", [](json& d) { d["node_visibility"] = json::object(); }, true},
        {"flag a number", [](json& d) { d["node_visibility"] = {{"show_ss_nodes", 0}}; }, false},
        {"both id lists", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", json::array()}, {"hiddenNodeIds", json::array()}}; }, false},
        {"both, one null", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", nullptr}, {"hiddenNodeIds", {"a"}}}; }, true},
        {"4096 ids", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", strings(4096)}}; }, true},
        {"4097 ids", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", strings(4097)}}; }, false},
        {"blank id", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", {"a", " \n"}}}; }, false},
        {"id of 257 bytes", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", {std::string(257, 'i')}}}; }, false},
        {"id of 256 bytes", [](json& d) { d["node_visibility"] = {{"hidden_node_ids", {std::string(256, 'i')}}}; }, true},
        {"replacements off, bad host", [](json& d) { d["server_replace"] = {{"server_replace_enabled", false}, {"bad_host", 5}}; }, true},
        {"replacements flag missing", [](json& d) { d["server_replace"] = {{"bad_host", 5}}; }, true},
        {"replacements flag text", [](json& d) { d["server_replace"] = {{"server_replace_enabled", "true"}}; }, false},
        {"same host twice", [](json& d) { d["server_replace"] = {{"server_replace_enabled", true}, {"A.example", "b.example"}, {"a.example.", "c.example"}}; }, false},
        {"value a number", [](json& d) { d["server_replace"] = {{"server_replace_enabled", true}, {"a.example", 5}}; }, false},
        {"name with _", [](json& d) { d["server_replace"] = {{"server_replace_enabled", true}, {"a_b.example", "c.example"}}; }, false},
        {"value refused", [](json& d) { d["server_replace"] = {{"server_replace_enabled", true}, {"a.example", "-c.example"}}; }, false},
        {"1024 members", [](json& d) { d["server_replace"] = hosts(1024); }, true},
        {"1025 members", [](json& d) { d["server_replace"] = hosts(1025); }, false},
        {"latest empty", [](json& d) { d["update"] = {{"latest", json::object()}}; }, true},
        {"macos null", [](json& d) { d["update"] = {{"latest", {{"macos", nullptr}}}}; }, true},
        {"no macos, bad min version", [](json& d) { d["update"] = {{"min_version", "x"}, {"latest", json::object()}}; }, true},
        {"version leading space", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", " 1.0"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, false},
        {"four groups and build", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "1.2.3.4+b7"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, true},
        {"five groups", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "1.2.3.4.5"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, false},
        {"arabic-indic digits", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "\xd9\xa1.\xd9\xa2"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, true},
        {"version of 65 bytes", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "1.0-" + std::string(61, 'a')}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, false},
        {"force missing", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "1.0"}, {"url", "https://d.example/a"}}}}}}; }, false},
        {"url missing", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "1.0"}, {"force", true}}}}}}; }, false},
        {"version missing", [](json& d) { d["update"] = {{"latest", {{"macos", {{"url", "https://d.example/a"}, {"force", true}}}}}}; }, false},
        {"url http", [](json& d) { d["update"] = {{"latest", {{"macos", {{"version", "1.0"}, {"url", "http://d.example/a"}, {"force", true}}}}}}; }, false},
        {"changelog 16385 bytes", [](json& d) { d["update"] = {{"changelog", " " + std::string(16385, 'c') + " "}, {"latest", {{"macos", {{"version", "1.0"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, false},
        {"changelog 16384 bytes", [](json& d) { d["update"] = {{"changelog", " " + std::string(16384, 'c') + " "}, {"latest", {{"macos", {{"version", "1.0"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, true},
        {"min version refused", [](json& d) { d["update"] = {{"min_version", "one"}, {"latest", {{"macos", {{"version", "1.0"}, {"url", "https://d.example/a"}, {"force", false}}}}}}; }, false},
        {"unknown members", [](json& d) { d["extra"] = {{"anything", {1, 2, 3}}}; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto document = baseDocument();
        row.change(document);
        if (row.valid) {
            EXPECT_NO_THROW(decode(document.dump()));
        } else {
            EXPECT_TRUE(refused(document.dump()));
        }
    }
}

TEST(RemoteConfigurationDocument, RefusesMalformedText) {
    const std::string base = baseDocument().dump();
    const std::vector<std::string> rows = {
        "",
        "[]",
        "null",
        "{\"config_version\":1",
        base + "x",
        // a repeated member, at the top and deep inside an ignored member
        R"({"config_version":1,"config_version":1,"panel_type":"v2board","domains":["https://a.example.com"],"contact":{"website":"https://w.example"}})",
        R"({"x":{"y":1,"y":2},"config_version":1,"panel_type":"v2board","domains":["https://a.example.com"],"contact":{"website":"https://w.example"}})",
        // invalid UTF-8 and a NUL inside a domain
        "{\"config_version\":1,\"panel_type\":\"v2board\",\"domains\":[\"https://a.example.com\xff\"],\"contact\":{\"website\":\"https://w.example\"}}",
        R"({"config_version":1,"panel_type":"v2board","domains":["https://a.example.com\u0000"],"contact":{"website":"https://w.example"}})",
        std::string(10000, '[') + std::string(10000, ']'),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.substr(0, 60));
        EXPECT_TRUE(refused(row));
    }
}

TEST(RemoteConfiguration, NormalizesNodeHosts) {
    struct Row {
        QString text;
        std::optional<QString> host;
    };
    const std::vector<Row> rows = {
        {"Node-1.Example.COM.", "node-1.example.com"},
        {"  node.example.com \n", "node.example.com"},
        {"-node.example.com", std::nullopt},
        {"node-.example.com", std::nullopt},
        {"node..example.com", std::nullopt},
        {"node.example.com..", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"999.1.1.1", "999.1.1.1"},
        {"10.0.0.1", "10.0.0.1"},
        {"::1", "::1"},
        {"2001:DB8::1", "2001:db8::1"},
        {"[::1]", std::nullopt},
        {"node_1.example.com", std::nullopt},
        {"nöde.example.com", std::nullopt},
        {QString(63, 'a') + ".example", QString(63, 'a') + ".example"},
        {QString(64, 'a') + ".example", std::nullopt},
        {QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(61, 'd'),
         QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(61, 'd')},  // 253 bytes
        {QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." + QString(62, 'd'), std::nullopt},
        {QStringLiteral("1.2.3.4") + QChar(0) + "x", std::nullopt},
        {"1.2.3.4:80", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(RemoteConfiguration::normalizedNodeHost(row.text), row.host);
    }
}

TEST(ServiceKeyText, ValidatesMasterKeys) {
    const QByteArray key(32, '\x5a');
    const QString text = QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    ASSERT_EQ(text.size(), 43);
    EXPECT_EQ(ServiceKeyText::validatedMasterKey(text), key);
    EXPECT_EQ(ServiceKeyText::validatedMasterKey(" " + text + "\n"), key);
    const std::vector<QString> refusedKeys = {
        text + "=", text.left(42), "", QString(text).replace(0, 1, "+"), QString(text).replace(0, 1, "/"),
        text.left(42) + "B",  // leftover bits
        QString::fromLatin1(QByteArray(31, 'x').toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
        text.left(20) + " " + text.mid(20),
    };
    for (const auto& row : refusedKeys) {
        SCOPED_TRACE(row.toStdString());
        try {
            ServiceKeyText::validatedMasterKey(row);
            ADD_FAILURE() << "accepted";
        } catch (const RemoteConfigurationError& error) {
            EXPECT_EQ(error.kind(), RemoteConfigurationError::Kind::invalidKey);
        }
    }
}

TEST(ServiceKeyText, ValidatesGatewaySiteKeys) {
    struct Row {
        QString text;
        std::optional<QString> key;
    };
    const std::vector<Row> rows = {
        {QString(512, 'k'), QString(512, 'k')},
        {QString(513, 'k'), std::nullopt},
        {QString(170, QChar(0x4e2d)) + "kk", QString(170, QChar(0x4e2d)) + "kk"},  // 512 bytes
        {QString(171, QChar(0x4e2d)), std::nullopt},                             // 513 bytes
        {"\n key \r\n", "key"},
        {"a\tb", std::nullopt},
        {QStringLiteral("a") + QChar(0x200b) + "b", std::nullopt},  // zero-width space, Cf
        {QStringLiteral("a") + QChar(0) + "b", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"a key with spaces", "a key with spaces"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(RemoteConfiguration::validatedGatewaySiteKey(row.text), row.key);
    }
}
