/*
 * Checks how host data from a profile is applied to proxies: swapping a proxy's server while
 * keeping its original name for TLS and HTTP, reading one host value, and working out which
 * addresses to pin for the servers in use. The cases are tables of small YAML or JSON inputs with
 * the exact result, and pinsFor turns a hosts snippet and a list of servers into the call under
 * test.
 */
#include "engine/MihomoHosts.h"
#include "engine/YamlDocument.h"

#include <gtest/gtest.h>

using namespace tessiv;
using nlohmann::json;

namespace {

using Pins = MihomoHosts::PinnedHosts;

// Wraps the snippet as the value of a hosts key and gives each server a minimal definition holding
// just name and server. The parsed document stays in a local, so it outlives the call that reads
// from it.
Pins pinsFor(const std::string& hostsYaml, const std::vector<std::string>& servers) {
    const auto document = YamlDocument::parse("hosts: " + hostsYaml + "\n");
    json definitions = json::array();
    for (const auto& server : servers) definitions.push_back({{"name", server}, {"server", server}});
    return MihomoHosts::proxyHostPins(document.root()->value("hosts"), definitions);
}

}  // namespace

// The original name goes into the field that suits the proxy type: sni for trojan, servername for
// vless, the Host header for ws. A non-empty name already set there is kept.
TEST(MihomoHosts, ReplacesTheHostAndKeepsTheOriginalName) {
    struct Row {
        const char* name;
        const char* definition;
        const char* expected;
    };
    // Presence and emptiness count differently by type. For tuic an empty servername is still
    // copied to sni, while for vmess an empty servername is filled from sni. A reality-opts key
    // turns TLS handling on even when null, but tls set to the text "true" does not.
    const std::vector<Row> rows{
        {"trojan gets sni", R"({"type":"trojan","server":"a.example"})",
         R"({"type":"trojan","server":"b.example","sni":"a.example"})"},
        {"trojan keeps a set sni", R"({"type":"trojan","server":"a.example","sni":"s.example"})",
         R"({"type":"trojan","server":"b.example","sni":"s.example"})"},
        {"sni from servername", R"({"type":"tuic","server":"a.example","servername":""})",
         R"({"type":"tuic","server":"b.example","servername":"","sni":""})"},
        {"vmess servername from sni",
         R"({"type":"vmess","server":"a.example","tls":true,"sni":"cdn.example","servername":""})",
         R"({"type":"vmess","server":"b.example","tls":true,"sni":"cdn.example","servername":"cdn.example"})"},
        {"reality counts as TLS", R"({"type":"vless","server":"a.example","reality-opts":null})",
         R"({"type":"vless","server":"b.example","reality-opts":null,"servername":"a.example"})"},
        {"tls must be the Boolean true", R"({"type":"vless","server":"a.example","tls":"true"})",
         R"({"type":"vless","server":"b.example","tls":"true"})"},
        {"http with TLS uses sni", R"({"type":"http","server":"a.example","tls":true,"server-name":"h.example"})",
         R"({"type":"http","server":"b.example","tls":true,"server-name":"h.example","sni":"h.example"})"},
        {"ws host header kept",
         R"({"type":"vmess","server":"a.example","network":"WS","ws-opts":{"headers":{"host":"x.example"}}})",
         R"({"type":"vmess","server":"b.example","network":"WS","ws-opts":{"headers":{"host":"x.example"}}})"},
        {"ws host header added",
         R"({"type":"vmess","server":"a.example","network":"ws","ws-opts":{"path":"/p","headers":7}})",
         R"({"type":"vmess","server":"b.example","network":"ws","ws-opts":{"path":"/p","headers":{"Host":"a.example"}}})"},
        {"xhttp host", R"({"type":"vless","server":"a.example","network":"xhttp","xhttp-opts":{"host":""}})",
         R"({"type":"vless","server":"b.example","network":"xhttp","xhttp-opts":{"host":"a.example"}})"},
        {"plain ss", R"({"type":"ss","server":"a.example","network":"tcp"})",
         R"({"type":"ss","server":"b.example","network":"tcp"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MihomoHosts::replacingHost(json::parse(row.definition), "a.example", "b.example"),
                  json::parse(row.expected));
    }
}

TEST(MihomoHosts, ReadsHostValues) {
    using Host = MihomoHosts::SubscriptionHost;
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? ", " : "") + "10.0.0." + std::to_string(i);
    seventeen += "]";
    // A value is either a list of addresses or one domain, and a mix gives nothing. Addresses are
    // normalised before duplicates go, so 0:0:0:0:0:0:0:1 becomes ::1. The text 10.1 is not a full
    // IPv4 address and is read as a domain.
    const std::vector<std::pair<std::string, std::optional<Host>>> rows{
        {"203.0.113.7", Host{QStringList{"203.0.113.7"}}},
        {"[10.0.0.1, 10.0.0.1, \"0:0:0:0:0:0:0:1\"]", Host{QStringList{"10.0.0.1", "::1"}}},
        {"\" 2001:DB8::A \"", Host{QStringList{"2001:db8::a"}}},
        {"B.Example.", Host{QString("b.example")}},
        {"[b.example]", Host{QString("b.example")}},
        {"[10.0.0.1, b.example]", std::nullopt},
        {"\"fe80::1%en0\"", std::nullopt},
        {"10.1", Host{QString("10.1")}},
        {"localhost", std::nullopt},
        {"[]", std::nullopt},
        {"{a: b}", std::nullopt},
        {"[[10.0.0.1]]", std::nullopt},
        {seventeen, std::nullopt},
    };
    for (const auto& [yaml, expected] : rows) {
        SCOPED_TRACE(yaml);
        const auto document = YamlDocument::parse("v: " + yaml + "\n");
        EXPECT_EQ(MihomoHosts::subscriptionHost(*document.root()->value("v")), expected);
    }
}

TEST(MihomoHosts, PinsTheDomainsProxiesUse) {
    auto chain = [](int names) {
        std::string yaml = "{";
        for (int i = 1; i < names; ++i)
            yaml += "h" + std::to_string(i) + ".example: h" + std::to_string(i + 1) + ".example, ";
        return yaml + "h" + std::to_string(names) + ".example: 10.0.0.9}";
    };
    struct Row {
        const char* name;
        std::string hosts;
        std::vector<std::string> servers;
        Pins expected;
    };
    // Keys and servers are compared after lowering case and dropping the final dot, so the three
    // spellings of x.example are one domain. Repeating it removes the entry, and the third
    // occurrence must not bring it back. Following eight names to an address works; nine names or
    // a loop give no pin.
    const std::vector<Row> rows{
        {"normalised server",
         "{node.example.com: 203.0.113.7}",
         {"Node.Example.COM."},
         {{"node.example.com", {"203.0.113.7"}}}},
        {"alias to addresses",
         "{a.example: b.example, b.example: [10.0.0.1, 10.0.0.1, \"0:0:0:0:0:0:0:1\"]}",
         {"a.example"},
         {{"a.example", {"10.0.0.1", "::1"}}}},
        {"repeated domain loses its entry",
         "{x.example: 10.0.0.1, X.EXAMPLE.: 10.0.0.2, x.example: 10.0.0.3}",
         {"x.example"},
         {}},
        {"chain of eight", chain(8), {"h1.example"}, {{"h1.example", {"10.0.0.9"}}}},
        {"chain of nine", chain(9), {"h1.example"}, {}},
        {"loop", "{a.example: b.example, b.example: a.example}", {"a.example"}, {}},
        {"IP server", "{10.0.0.1: 10.0.0.2}", {"10.0.0.1"}, {}},
        {"unused entries dropped",
         "{a.example: 10.0.0.1, b.example: 10.0.0.2}",
         {"b.example", "b.example"},
         {{"b.example", {"10.0.0.2"}}}},
        {"non-text key ignored", "{[a]: 10.0.0.1, a.example: 10.0.0.2}", {"a.example"}, {{"a.example", {"10.0.0.2"}}}},
        {"not a mapping", "[a.example]", {"a.example"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pinsFor(row.hosts, row.servers), row.expected);
    }
}

TEST(MihomoHosts, IgnoresHostTablesOverTheirSize) {
    auto table = [](int pairs) {
        std::string yaml = "{";
        for (int i = 0; i < pairs; ++i) yaml += "h" + std::to_string(i) + ".example: 10.0.0.1, ";
        return yaml + "}";
    };
    // The limit is 2048 pairs. One more discards the whole table, so even h0.example, its first
    // entry, is not pinned.
    EXPECT_EQ(pinsFor(table(2048), {"h0.example"}).size(), 1);
    EXPECT_TRUE(pinsFor(table(2049), {"h0.example"}).isEmpty());
}
