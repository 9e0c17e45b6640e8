/*
 * Checks how subscription bytes become a profile: which documents and proxy items are accepted,
 * how definitions, tags, rules and host pins are cleaned, and what configuration is written for
 * the core. Most tests build YAML text, pass it through profileOf or failureOf, and compare the
 * outcome with exact values. Two failures are told apart throughout: invalidProfile for a document
 * that cannot be read or exceeds a budget, and noNodes for a readable one that leaves no usable
 * proxy. The later tests press on the size, node and text budgets with inputs placed just around
 * each limit.
 */
#include "engine/MihomoProfile.h"
#include "engine/MihomoRules.h"

#include "HostileProfiles.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tessiv;
using nlohmann::json;
using Kind = MihomoProfileError::Kind;

namespace {

// The inside of a flow mapping without its braces, so a test can append ", key: value" before
// wrapping it.
const std::string kValid = "name: HK 01, type: vmess, server: a.example, port: 443";

MihomoProfile profileOf(const std::string& yaml,
                        const std::optional<RemoteConfiguration::NodeVisibility>& visibility = std::nullopt,
                        const MihomoProfile::HostReplacements& replacements = {}, bool usesHosts = true) {
    return MihomoProfile(QByteArray::fromStdString(yaml), visibility, replacements, usesHosts);
}

// Returns nothing when the profile is accepted. Just MihomoProfileError is caught, so any other
// exception escapes and fails the test.
std::optional<Kind> failureOf(const QByteArray& bytes) {
    try {
        MihomoProfile(bytes, std::nullopt, {}, true);
        return std::nullopt;
    } catch (const MihomoProfileError& error) {
        return error.kind();
    }
}

// A bare string literal converts equally well to both overloads and would be ambiguous, so callers
// pass a std::string or a QByteArray by name.
std::optional<Kind> failureOf(const std::string& yaml) {
    return failureOf(QByteArray::fromStdString(yaml));
}

QStringList namesOf(const MihomoProfile& profile) {
    QStringList names;
    for (const auto& server : profile.servers()) names << server.id;
    return names;
}

json definitionsOf(const MihomoProfile& profile) {
    return json::parse(profile.proxyData().toStdString());
}

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. After a
// failed open the test goes on with empty bytes and is still marked as failed.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(TESSIV_ENGINE_TEST_DATA "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Wraps x in that many flow lists: nested(2) is [[x]].
std::string nested(int levels) {
    return std::string(std::size_t(levels), '[') + "x" + std::string(std::size_t(levels), ']');
}

}  // namespace

// Each row is the sole item of its profile, so refusing the item leaves no proxy and shows up as
// noNodes rather than invalidProfile.
TEST(MihomoProfile, ChecksEachProxyItem) {
    // 16384 bytes is the longest scalar an item may hold; the last row adds one byte and is
    // refused.
    const std::string longScalar(16384, 'p');
    const std::vector<std::pair<std::string, bool>> rows{
        {kValid, true},
        {"name: \" DIRECT\", type: vmess, server: a.example, port: 443", true},
        {"name: global, type: vmess, server: a.example, port: 443", false},
        {"name: Direct, type: vmess, server: a.example, port: 443", false},
        {"name: reject-drop, type: vmess, server: a.example, port: 443", false},
        {"name: \" \\t\\u3000\", type: vmess, server: a.example, port: 443", false},
        {"name: \"a\\u200Bb\", type: vmess, server: a.example, port: 443", false},
        {"name: \"a\\0b\", type: vmess, server: a.example, port: 443", false},
        {"name: \"a\\x7Fb\", type: vmess, server: a.example, port: 443", false},
        {"name: " + std::string(512, 'n') + ", type: vmess, server: a.example, port: 443", true},
        {"name: " + std::string(513, 'n') + ", type: vmess, server: a.example, port: 443", false},
        {"name: 123, type: vmess, server: a.example, port: 443", false},
        {"name: on, type: vmess, server: a.example, port: 443", false},
        {"name: HK, type: VMess, server: a.example, port: 443", true},
        {"name: HK, type: snell, server: a.example, port: 443", false},
        {"name: HK, type: relay, server: a.example, port: 443", false},
        {"name: HK, server: a.example, port: 443", false},
        {"name: HK, type: vmess, server: a b.example, port: 443", false},
        {"name: HK, type: vmess, server: \"a\\u2028b\", port: 443", false},
        {"name: HK, type: vmess, server: \"a\\x85b\", port: 443", false},
        {"name: HK, type: vmess, server: \"\", port: 443", false},
        {"name: HK, type: vmess, server: " + std::string(253, 's') + ", port: 443", true},
        {"name: HK, type: vmess, server: " + std::string(254, 's') + ", port: 443", false},
        {"name: HK, type: vmess, server: 1.2.3.4, port: 443", true},
        {"name: HK, type: vmess, server: 1.5, port: 443", false},
        {"name: HK, type: vmess, server: a.example, port: \"443\"", true},
        {"name: HK, type: vmess, server: a.example, port: \"+443\"", true},
        {"name: HK, type: vmess, server: a.example, port: 0443", true},
        {"name: HK, type: vmess, server: a.example, port: \"0\"", false},
        {"name: HK, type: vmess, server: a.example, port: 65536", false},
        {"name: HK, type: vmess, server: a.example, port: \" 443\"", false},
        {"name: HK, type: vmess, server: a.example, port: 443a", false},
        {"name: HK, type: vmess, server: a.example, port: \"+-443\"", false},
        {"name: HK, type: vmess, server: a.example, port: 443.0", false},
        {"name: HK, type: vmess, server: a.example, port: yes", false},
        {"name: HK, type: vmess, server: a.example, port: 99999999999999999999", false},
        {"name: HK, type: vmess, server: a.example", false},
        {kValid + ", created: 2001-12-14", false},
        {kValid + ", blob: !!binary aGVsbG8=", false},
        {kValid + ", ratio: .inf", false},
        {kValid + ", huge: 18446744073709551616", false},
        {kValid + ", 1: one", false},
        {kValid + ", ws-opts: {headers: {on: x}}", false},
        {kValid + ", note: \"nul \\0 inside\"", true},
        {kValid + ", extra: " + nested(18), true},
        {kValid + ", extra: " + nested(19), false},
        {kValid + ", padding: " + longScalar, true},
        {kValid + ", padding: " + longScalar + "p", false},
    };
    for (const auto& [item, accepted] : rows) {
        // Cut short because the padding rows run past 16 KiB.
        SCOPED_TRACE(item.substr(0, 120));
        const auto failure = failureOf("proxies:\n  - {" + item + "}\n");
        if (accepted) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, Kind::noNodes);
        }
    }
}

// A name is claimed by the first item that passes all checks. The first B has port 70000 and is
// refused, so the second B is taken and the third is dropped as a duplicate.
TEST(MihomoProfile, CleansTheDefinitionAndTakesTheFirstName) {
    const auto profile = profileOf(
        "base: &base {udp: true, type: trojan}\n"
        "proxies:\n"
        "  - {name: A, type: Trojan, server: a.example, port: 0443, interface-name: eth0, routing-mark: 255,\n"
        "     dialer-proxy: B, ip-version: ipv6, client-cert: c, client-key: k, certificate: x,\n"
        "     private-key-path: /p, cipher: auto}\n"
        "  - {name: B, type: ss, server: b.example, port: 70000}\n"
        "  - {name: B, <<: *base, server: b2.example, port: \"8443\", udp: false}\n"
        "  - {name: B, type: ss, server: b3.example, port: 1}\n"
        "  - [not, a, mapping]\n");
    EXPECT_EQ(namesOf(profile), (QStringList{"A", "B"}));
    // The plain scalar 0443 is read as octal: 4*64 + 4*8 + 3 = 291. B takes its type from the
    // merged base mapping, but its own udp: false wins over the merged true. Keys such as
    // dialer-proxy, routing-mark and private-key-path are removed, while cipher stays.
    EXPECT_EQ(definitionsOf(profile), json::parse(R"([
        {"name":"A","type":"trojan","server":"a.example","port":291,"cipher":"auto"},
        {"name":"B","type":"trojan","server":"b2.example","port":8443,"udp":false}])"));
    EXPECT_TRUE(profile.coreNodeNames().isEmpty());
    EXPECT_TRUE(profile.originalNodes().isEmpty());
    EXPECT_EQ(profile.servers().first(), (VPNServer{"A", "A", "", "", std::nullopt, std::nullopt, {}}));
}

// The percent sign triggers the alias. The second node already has a name shaped like an alias,
// but it holds no percent sign and so gets no entry in the map.
TEST(MihomoProfile, GivesNamesWithPercentACoreAlias) {
    const auto profile = profileOf(
        "proxies:\n"
        "  - {name: \"HK%01\", type: ss, server: a.example, port: 1}\n"
        "  - {name: \"tessiv-node-00000000-0000-0000-0000-000000000000\", type: ss, server: b.example, port: 1}\n");
    ASSERT_EQ(profile.coreNodeNames().size(), 1);
    const QString alias = profile.coreNodeNames().value("HK%01");
    // Requires upper-case hex digits, unlike the fixed prefix.
    EXPECT_TRUE(QRegularExpression("^tessiv-node-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(alias)
                    .hasMatch())
        << alias.toStdString();
    EXPECT_EQ(profile.coreName("HK%01"), alias);
    // The server list keeps the name from the subscription; the alias appears just in the
    // definition meant for the core. coreName maps the one to the other.
    EXPECT_EQ(profile.servers().first().id, QStringLiteral("HK%01"));
    EXPECT_EQ(definitionsOf(profile)[0]["name"], alias.toStdString());
}

TEST(MihomoProfile, ReservesAliasesOutsideTheGivenSet) {
    QSet<QString> aliases{"taken"};
    const QString first = MihomoProfile::reserveCoreAlias("tessiv-original", aliases);
    // The set is taken by reference and each call adds its result, so the second call sees the
    // first alias as taken. That is why the set ends with three entries, counting the one it began
    // with.
    const QString second = MihomoProfile::reserveCoreAlias("tessiv-original", aliases);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith("tessiv-original-"));
    // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.size(), QString("tessiv-original-").size() + 36);
    // Upper-cases everything and then restores the prefix, so the two sides match just when the
    // generated part has no lower-case letter.
    EXPECT_EQ(first, first.toUpper().replace("TESSIV-ORIGINAL-", "tessiv-original-"));
    EXPECT_EQ(aliases.size(), 3);
}

TEST(MihomoProfile, AppliesTheNodeVisibility) {
    const std::string yaml =
        "proxies:\n"
        "  - {name: S1, type: ss, server: a.example, port: 1}\n"
        "  - {name: S2, type: SS, server: a.example, port: 1}\n"
        "  - {name: R1, type: ssr, server: a.example, port: 1}\n"
        "  - {name: V1, type: vmess, server: a.example, port: 1}\n";
    RemoteConfiguration::NodeVisibility visibility;
    // Hides S1 and also S2, whose type is written SS, but not R1: ssr is a separate type.
    visibility.showsShadowsocks = false;
    visibility.hiddenNodeIDs = {"V1", "v1 "};
    EXPECT_EQ(namesOf(profileOf(yaml, visibility)), (QStringList{"R1"}));
    EXPECT_EQ(namesOf(profileOf(yaml, RemoteConfiguration::NodeVisibility{})), (QStringList{"S1", "S2", "R1", "V1"}));
    RemoteConfiguration::NodeVisibility hideOnly;
    hideOnly.hiddenNodeIDs = {"V1"};
    // The same profile is accepted without a visibility setting, which shows that the failure
    // below comes from hiding its one node.
    EXPECT_EQ(failureOf(QByteArray("proxies: [{name: V1, type: vmess, server: a.example, port: 1}]")), std::nullopt);
    EXPECT_THROW(profileOf("proxies: [{name: V1, type: vmess, server: a.example, port: 1}]", hideOnly),
                 MihomoProfileError);
}

// Tags are gathered in a fixed order rather than the order of the keys: B writes region before
// tag, yet " t " comes first. A list with a non-text member is dropped whole, so [x, 1] adds
// nothing, while an empty text inside a valid list is kept. Empty country values are left out, and
// scalars are not trimmed.
TEST(MihomoProfile, CollectsTags) {
    const auto profile = profileOf(
        "proxies:\n"
        "  - {name: A, type: ss, server: a.example, port: 1, tags: [Netflix, \"\"], country: JP}\n"
        "  - {name: B, type: ss, server: a.example, port: 1, tags: [x, 1], region: EU, tag: \" t \", country: \"\"}\n"
        "  - {name: C, type: ss, server: a.example, port: 1, tags: solo, tag: 5}\n");
    ASSERT_EQ(profile.servers().size(), 3);
    EXPECT_EQ(profile.servers()[0].tags, (QStringList{"Netflix", "", "JP"}));
    EXPECT_EQ(profile.servers()[1].tags, (QStringList{" t ", "EU"}));
    EXPECT_TRUE(profile.servers()[2].tags.isEmpty());
}

TEST(MihomoProfile, RejectsWholeDocuments) {
    // All 2001 items are valid, so the count alone decides. Cutting the text at its last item
    // marker gives the accepted case of 2000.
    std::string many = "proxies:\n";
    for (int i = 0; i < 2001; ++i)
        many += "  - {name: n" + std::to_string(i) + ", type: ss, server: a.example, port: 1}\n";
    struct Row {
        const char* name;
        QByteArray bytes;
        std::optional<Kind> expected;
    };
    // Broken encoding, syntax or structure gives invalidProfile, while a readable mapping with
    // missing, misplaced or too many proxies gives noNodes. The UTF-16 row passes its length of 6
    // because the bytes contain zeros that would otherwise end the array early. Nesting a million
    // levels deep has to end as an ordinary failure.
    const std::vector<Row> rows{
        {"invalid UTF-8", QByteArray("proxies: [{name: \"\xC3\x28\", type: ss, server: a, port: 1}]"),
         Kind::invalidProfile},
        {"overlong UTF-8", QByteArray("a: \xC0\xAF\n"), Kind::invalidProfile},
        {"surrogate in UTF-8", QByteArray("a: \xED\xA0\x80\n"), Kind::invalidProfile},
        {"UTF-16", QByteArray("\xFF\xFEp\0:\0", 6), Kind::invalidProfile},
        {"empty", QByteArray(), Kind::invalidProfile},
        {"root a sequence", QByteArray("- a\n"), Kind::invalidProfile},
        {"root a scalar", QByteArray("proxies\n"), Kind::invalidProfile},
        {"two documents", QByteArray(("proxies: [{" + kValid + "}]\n---\na: 1\n").c_str()), Kind::invalidProfile},
        {"syntax error", QByteArray("proxies: [\n"), Kind::invalidProfile},
        {"undefined alias", QByteArray(("x: *nothing\nproxies: [{" + kValid + "}]\n").c_str()), Kind::invalidProfile},
        {"recursive alias", fixture("recursive-alias.yaml"), Kind::invalidProfile},
        {"no proxies", QByteArray("rules: []\n"), Kind::noNodes},
        {"proxies a mapping", QByteArray(("proxies: {" + kValid + "}\n").c_str()), Kind::noNodes},
        {"empty proxies", fixture("empty-proxies.yaml"), Kind::noNodes},
        {"2,001 items", QByteArray::fromStdString(many), Kind::noNodes},
        {"2,000 items", QByteArray::fromStdString(many.substr(0, many.rfind("  - "))), std::nullopt},
        {"alias bomb elsewhere", fixture("alias-bomb.yaml"), std::nullopt},
        {"flow nesting 10^6 deep", QByteArray::fromStdString("x: " + nested(1000000) + "\n"), Kind::invalidProfile},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failureOf(row.bytes), row.expected);
    }
}

TEST(MihomoProfile, AcceptsExactlyTwoMebibytes) {
    std::string yaml = "proxies: [{" + kValid + "}]\n#";
    // Fills a YAML comment up to exactly 2,097,152 bytes, less one for the closing newline. A
    // comment adds size without adding nodes, so no other budget is involved.
    yaml += std::string(2 * 1024 * 1024 - yaml.size() - 1, 'c') + "\n";
    ASSERT_EQ(yaml.size(), 2u * 1024 * 1024);
    EXPECT_EQ(failureOf(yaml), std::nullopt);
    EXPECT_EQ(failureOf(yaml + "\n"), Kind::invalidProfile);
}

TEST(MihomoProfile, StopsAtTheNodeBudget) {
    // Items of 51 nodes (a mapping of 25 scalar pairs): 1,960 fit in 100,000.
    auto item = [](int i) {
        std::string text = "  - {name: n" + std::to_string(i) + ", type: ss, server: a.example, port: 1";
        // Four keys are already written, so k4 to k24 bring the mapping to 25 pairs.
        for (int k = 4; k < 25; ++k) text += ", k" + std::to_string(k) + ": v";
        return text + "}\n";
    };
    std::string cut = "proxies:\n";
    // 1960 items make 99,960 nodes, and the next one would reach 100,011.
    for (int i = 1; i <= 1961; ++i) cut += item(i);
    std::string full = cut;
    // Stops at 2000 items, which is within the item limit, so the node budget is what refuses this
    // text.
    for (int i = 1962; i <= 2000; ++i) full += item(i);

    // Where the budget runs out matters. With more items still to come the whole profile is
    // refused; when it runs out in the very last item, just that item is lost and the 1960 before
    // it stand.
    EXPECT_EQ(failureOf(full), Kind::invalidProfile);
    const auto profile = profileOf(cut);
    ASSERT_EQ(profile.servers().size(), 1960);
    EXPECT_EQ(profile.servers().last().id, QStringLiteral("n1960"));
}

TEST(MihomoProfile, CountsAliasesPerOccurrenceInTheBudget) {
    std::string yaml = "big: &big [";
    for (int i = 0; i < 999; ++i) yaml += "x, ";
    yaml += "x]\nproxies:\n";
    // Each item walks 1 + 8 + 1 + 1,000 nodes through the shared alias.
    for (int i = 0; i < 100; ++i)
        yaml += "  - {name: n" + std::to_string(i) + ", type: ss, server: a.example, port: 1, big: *big}\n";
    // About 1,010 nodes for each of 100 items comes to 101,000, over the budget of 100,000,
    // although the text itself writes only about 2,000.
    EXPECT_EQ(failureOf(yaml), Kind::invalidProfile);
}

TEST(MihomoProfile, ReducesRulesAndReadsPins) {
    const auto profile = profileOf(
        "hosts: {a.example: 10.0.0.1, unused.example: 10.0.0.2}\n"
        "proxy-groups: [{name: P, proxies: [DIRECT]}]\n"
        "rules: [\"DOMAIN,x.example,P\", \"IP-CIDR,1.1.1.0/33,P\", \"MATCH,Other\"]\n"
        "proxies: [{name: A, type: ss, server: A.Example, port: 1}]\n");
    // Group P holds just DIRECT, so its rule is rewritten to DIRECT. The IP-CIDR rule is dropped
    // because an IPv4 prefix cannot exceed 32, and the unknown target Other becomes GLOBAL.
    EXPECT_EQ(profile.rules(), MihomoRules::fixedRules() + QStringList({"DOMAIN,x.example,DIRECT", "MATCH,GLOBAL"}));
    // The server is written A.Example and still finds its entry; the host no proxy uses is left
    // out.
    EXPECT_EQ(profile.pinnedHosts(), (MihomoHosts::PinnedHosts{{"a.example", {"10.0.0.1"}}}));
    // The last argument switches host reading off, so a matching entry gives no pin.
    const auto withoutHosts =
        profileOf("hosts: {a.example: 10.0.0.1}\nproxies: [{name: A, type: ss, server: a.example, port: 1}]\n",
                  std::nullopt, {}, false);
    EXPECT_TRUE(withoutHosts.pinnedHosts().isEmpty());
}

// Replacing a server keeps a second definition with the old address under a generated name. Z
// matches its replacement after normalising A.example., whereas W maps to the same host and so
// needs no second definition.
TEST(MihomoProfile, KeepsTheOriginalOfAReplacedNode) {
    const auto profile = profileOf(
        "proxies:\n"
        "  - {name: Z, type: trojan, server: A.example., port: 443}\n"
        "  - {name: W, type: ss, server: c.example, port: 1}\n"
        "  - {name: X, type: ss, server: d.example, port: 1}\n",
        std::nullopt, {{"a.example", "b.example"}, {"c.example", "c.example"}, {"d.example", "e.example"}});
    EXPECT_EQ(namesOf(profile), (QStringList{"Z", "W", "X"}));
    ASSERT_EQ(profile.originalNodes().size(), 2);
    const QString originalZ = profile.originalNodes().value("Z");
    EXPECT_TRUE(originalZ.startsWith("tessiv-original-"));
    const json definitions = definitionsOf(profile);
    // Each original directly follows the node it belongs to: Z, its original, W, X, the original
    // of X. That is why X sits at index 3.
    ASSERT_EQ(definitions.size(), 5u);
    EXPECT_EQ(definitions[0],
              json::parse(R"({"name":"Z","type":"trojan","server":"b.example","port":443,"sni":"a.example"})"));
    // The original keeps the server text as written, with its capital and final dot, and gains no
    // sni.
    const json originalDefinition = {
        {"name", originalZ.toStdString()}, {"type", "trojan"}, {"server", "A.example."}, {"port", 443}};
    EXPECT_EQ(definitions[1], originalDefinition);
    EXPECT_EQ(definitions[2]["server"], "c.example");
    EXPECT_EQ(definitions[3]["server"], "e.example");

    const json document = json::parse(profile.configuration(1080, RouteMode::global).toStdString());
    QStringList originals = profile.originalNodes().values();
    // The generated names differ from run to run, so the test sorts them the way the configuration
    // lists them, after the visible nodes.
    std::sort(originals.begin(), originals.end());
    const json expected = {"Z", "W", "X", originals[0].toStdString(), originals[1].toStdString()};
    EXPECT_EQ(document["proxy-groups"][0]["proxies"], expected);
}

TEST(MihomoProfile, WritesTheCoreDocument) {
    const auto profile = profileOf(
        "proxies:\n"
        "  - {name: \"HK%01\", type: ss, server: a.example, port: 1, path: /a/b}\n"
        "  - {name: B, type: ss, server: b.example, port: 2}\n");
    const QByteArray bytes = profile.configuration(7890, RouteMode::smart);
    // Repeated calls give identical bytes, so aliases must be fixed with the profile and not drawn
    // anew for each call.
    EXPECT_EQ(bytes, profile.configuration(7890, RouteMode::smart));
    const json document = json::parse(bytes.toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    // There is no hosts key here because this profile has no pins.
    EXPECT_EQ(keys, (std::vector<std::string>{"allow-lan", "bind-address", "find-process-mode", "ipv6", "log-level",
                                              "mixed-port", "mode", "profile", "proxies", "proxy-groups", "rules"}));
    // Compact, keys ascending at every depth, "/" unescaped.
    EXPECT_EQ(bytes.toStdString(), document.dump());
    EXPECT_TRUE(bytes.contains("\"path\":\"/a/b\""));
    EXPECT_TRUE(bytes.startsWith(
        R"({"allow-lan":false,"bind-address":"127.0.0.1","find-process-mode":"off","ipv6":true,"log-level":"silent","mixed-port":7890,"mode":"rule","profile":{"store-fake-ip":false,"store-selected":false},"proxies":[)"));
    // The group has to use the alias, since the core knows the node by that name.
    EXPECT_EQ(document["proxy-groups"],
              json::parse(R"([{"name":"GLOBAL","proxies":[")" + profile.coreName("HK%01").toStdString() +
                          R"(","B"],"type":"select"}])"));
    // Ten fixed rules and the closing MATCH.
    EXPECT_EQ(document["rules"].size(), 11u);
    EXPECT_EQ(document["rules"].back(), "MATCH,GLOBAL");
    EXPECT_EQ(json::parse(profile.configuration(7890, RouteMode::global).toStdString())["mode"], "global");

    const auto pinned = profileOf(
        "hosts: {b.example: [10.0.0.2, \"::1\"]}\nproxies: [{name: B, type: ss, server: b.example, port: 2}]\n");
    // With pins the hosts key appears in its sorted place and brings the count from 11 to 12.
    const QByteArray withHosts = pinned.configuration(1, RouteMode::smart);
    EXPECT_TRUE(
        withHosts.contains(R"("find-process-mode":"off","hosts":{"b.example":["10.0.0.2","::1"]},"ipv6":true)"));
    EXPECT_EQ(json::parse(withHosts.toStdString()).size(), 12u);
}

TEST(MihomoProfile, ReadsTheSampleSubscription) {
    const auto profile = MihomoProfile(fixture("sub-basic.yaml"), RemoteConfiguration::NodeVisibility{}, {}, true);
    // Names come back unchanged, including the one with a percent sign, though its definition
    // carries an alias.
    EXPECT_EQ(namesOf(profile), (QStringList{"香港 01", "日本 02", "新加坡 %03", "美国 04"}));
    EXPECT_EQ(profile.servers()[0].tags, (QStringList{"Netflix", "", "HK"}));
    EXPECT_EQ(profile.servers()[1].tags, (QStringList{"东亚"}));
    EXPECT_EQ(profile.servers()[2].tags, (QStringList{"低倍率"}));
    const json definitions = definitionsOf(profile);
    EXPECT_EQ(definitions[1]["udp"], true);
    EXPECT_EQ(definitions[1]["type"], "trojan");
    EXPECT_FALSE(definitions[2].contains("dialer-proxy"));
    EXPECT_EQ(definitions[3]["port"], 291);
    EXPECT_EQ(profile.pinnedHosts(), (MihomoHosts::PinnedHosts{{"hk.node.example", {"203.0.113.10"}},
                                                               {"tokyo.node.example", {"203.0.113.20", "2001:db8::20"}},
                                                               {"sg.node.example", {"198.51.100.30"}}}));
    EXPECT_EQ(
        profile.rules().mid(10),
        (QStringList{"DOMAIN-SUFFIX,local.example,DIRECT", "DOMAIN-KEYWORD,ads,REJECT", "DOMAIN,api.example.com,GLOBAL",
                     "IP-CIDR,203.0.113.0/24,DIRECT,no-resolve", "NETWORK,udp,REJECT", "MATCH,GLOBAL"}));
}

TEST(MihomoProfile, ErrorTextsFollowTheLocale) {
    // Locales are passed in explicitly, so the result does not depend on the settings of the
    // machine running the test.
    const QLocale english(QLocale::English);
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    EXPECT_EQ(MihomoProfileError(Kind::invalidProfile).text(english),
              QStringLiteral("Couldn't read the node configuration. Try again later."));
    EXPECT_EQ(MihomoProfileError(Kind::noNodes).text(english),
              QStringLiteral("No routes are available right now. Try again later."));
    EXPECT_EQ(MihomoProfileError(Kind::invalidProfile).text(chinese),
              QStringLiteral("暂时无法读取线路配置，请稍后重试。"));
    EXPECT_EQ(MihomoProfileError(Kind::noNodes).text(chinese), QStringLiteral("暂时没有可用线路，请稍后重试。"));
}

TEST(MihomoProfile, ReadsPortsLikeThePanelWritesThem) {
    // Text is read as decimal, so "0443" is 443, unlike the plain YAML scalar 0443, which arrives
    // here already turned into 291. A leading plus is allowed and a minus is not. 443.0 and true
    // are refused for their type, whatever their value.
    const std::vector<std::pair<json, std::optional<int>>> rows{
        {json(443), 443},
        {json("443"), 443},
        {json("+443"), 443},
        {json("-443"), std::nullopt},
        {json(0), std::nullopt},
        {json(65535), 65535},
        {json(65536), std::nullopt},
        {json("0443"), 443},
        {json(""), std::nullopt},
        {json("99999999999999999999"), std::nullopt},
        {json(443.0), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
    };
    for (const auto& [value, expected] : rows) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(MihomoProfile::port(&value), expected);
    }
    // A null pointer stands for a missing port key, which is a different case from the JSON null
    // in the table.
    EXPECT_EQ(MihomoProfile::port(nullptr), std::nullopt);
}

// Texts repeated through aliases and deep flow nesting within 2 MiB: each
// ends as the same profile would without the repetition, or is refused.
TEST(MihomoProfile, ReadsAmplifiedProfilesWithinTheirBudgets) {
    const std::string node = "proxies: [{name: n1, type: ss, server: a.example, port: 8388}]\n";
    // The 1 MB text is written once and then used through its alias, so the input stays small
    // while the text it stands for grows with each use.
    const std::string big = "big: &b \"" + std::string(1'000'000, 'b') + "\"\n";
    const auto repeated = [](const std::string& text, std::size_t times, const char* separator) {
        std::string joined;
        for (std::size_t i = 0; i < times; ++i) joined += (i ? separator : "") + text;
        return joined;
    };
    // A 16 KiB text used `uses` times in ten-use items: 8 MiB of scalar text fit 512 uses.
    const auto proxiesUsing = [&](int uses) {
        // Staying 100 bytes under the scalar limit means each use is acceptable by itself and just
        // the total can fail: 500 uses make 8,142,000 bytes, below the 8,388,608 of 8 MiB, and 600
        // make 9,770,400.
        std::string yaml = "s: &s \"" + std::string(MihomoProfile::kMaxScalarBytes - 100, 's') + "\"\nproxies:\n";
        // Expects a multiple of ten: 500 uses give the 50 items that the table counts as servers.
        for (int i = 0; i < uses / 10; ++i) {
            yaml += "  - {name: n" + std::to_string(i) + ", type: ss, server: a.example, port: 1";
            for (int k = 0; k < 10; ++k) yaml += ", k" + std::to_string(k) + ": *s";
            yaml += "}\n";
        }
        return yaml;
    };
    struct Row {
        const char* name;
        QByteArray bytes;
        std::optional<Kind> failure;
        int servers;
    };
    // Oversized text costs only the part that holds it. As a proxy name it removes the proxy and
    // leaves noNodes, but in groups or hosts it is ignored and the one good node survives. In the
    // hosts row, the space before the colon keeps the colon from being read as part of the alias
    // name.
    const std::vector<Row> rows = {
        {"a 1 MB rule repeated 365,000 times", tessiv::testing::aliasAmplifiedRules(), std::nullopt, 1},
        {"1,000 flow nests 999 deep", tessiv::testing::flowNests(), Kind::invalidProfile, 0},
        {"proxy names of 1 MB", QByteArray::fromStdString(big + "proxies: [" + repeated("{name: *b}", 2000, ",") + "]\n"),
         Kind::noNodes, 0},
        {"group names and members of 1 MB",
         QByteArray::fromStdString(big + node + "proxy-groups: [" +
                                   repeated("{name: *b, proxies: [*b]}", 512, ",") + "]\nrules: [\"MATCH,x\"]\n"),
         std::nullopt, 1},
        {"host names and addresses of 1 MB",
         QByteArray::fromStdString(big + node + "hosts: {" + repeated("*b : [*b, *b, *b, *b, *b, *b, *b, *b]", 2048, ",") +
                                   "}\n"),
         std::nullopt, 1},
        {"a 16 KiB text used 500 times in proxies", QByteArray::fromStdString(proxiesUsing(500)), std::nullopt, 50},
        {"a 16 KiB text used 600 times in proxies", QByteArray::fromStdString(proxiesUsing(600)), Kind::invalidProfile,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps the input within the byte limit, so a refusal has to come from another budget.
        ASSERT_LE(row.bytes.size(), MihomoProfile::kMaxSubscriptionBytes);
        EXPECT_EQ(failureOf(row.bytes), row.failure);
        if (row.failure) continue;
        // Parsed a second time because failureOf discards the profile it builds.
        const MihomoProfile profile(row.bytes, std::nullopt, {}, true);
        EXPECT_EQ(profile.servers().size(), row.servers);
        // The repeated rules and oversized groups must leave no trace: just the fixed rules and
        // the closing MATCH remain.
        EXPECT_EQ(profile.rules(), MihomoRules::fixedRules() + QStringList{QStringLiteral("MATCH,GLOBAL")});
        EXPECT_TRUE(profile.pinnedHosts().isEmpty());
    }
}
