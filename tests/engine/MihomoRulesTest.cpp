/*
 * Tests how rule lines are reduced to a list holding only accepted rule types and targets. Single
 * rules go through managedRule with a hand-made group map, and each result that survives must also
 * pass isValidRule. The list tests take the longer path: YAML text is parsed, singleTargetGroups
 * turns its groups into a map, and rules applies that map to the rule items. The fixed rules stand
 * at the head of the finished list, so these tests cut them off before comparing the rest.
 */
#include "engine/MihomoRules.h"
#include "engine/YamlDocument.h"

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

// Maps a group name to its one target, which may itself be a group. Ads leads through Block to
// reject-drop, so a rule for Ads ends at REJECT-DROP; Chain shows that the final target matches in
// any case. Auto ends at a name that is neither a group here nor a built-in target, while Loop A,
// Loop B and Self never end; rules for these fall back to GLOBAL.
MihomoRules::GroupMap groups() {
    return {{"Proxy", "DIRECT"},  {"Auto", "HK 01"},    {"Ads", "Block"}, {"Block", "reject-drop"},
            {"Loop A", "Loop B"}, {"Loop B", "Loop A"}, {"Self", "Self"}, {"Chain", "direct"}};
}

// Relies on the fixed rules standing first: it drops as many entries as there are fixed rules,
// without looking at what they say.
QStringList managedOnly(const QStringList& rules) {
    return rules.mid(MihomoRules::fixedRules().size());
}

}  // namespace

TEST(MihomoRules, ReducesEachRuleOrDropsIt) {
    // Each row pairs an input with its reduced form, or with nullopt when the rule must be
    // dropped. Spaces around a field go, including the wide U+3000, and the type is upper-cased,
    // but the payload keeps its case, as Example.COM shows. A tab or a zero-width space drops the
    // whole rule instead of being trimmed. An unknown target is no reason to drop a rule, since it
    // becomes GLOBAL; an empty or absent one is.
    const std::vector<std::pair<QString, std::optional<QString>>> rows{
        {"domain-suffix, example.com , Proxy", "DOMAIN-SUFFIX,example.com,DIRECT"},
        {"IP-CIDR,1.1.1.0/24,Auto,no-resolve", "IP-CIDR,1.1.1.0/24,GLOBAL,no-resolve"},
        {"IP-CIDR,1.1.1.0/24,reject,NO-RESOLVE", "IP-CIDR,1.1.1.0/24,REJECT,no-resolve"},
        {"IP-CIDR,1.1.1.0/24,DIRECT,src", std::nullopt},
        {"DOMAIN,Example.COM,Ads", "DOMAIN,Example.COM,REJECT-DROP"},
        {"DOMAIN-KEYWORD,\u3000google\u3000,Chain", "DOMAIN-KEYWORD,google,DIRECT"},
        {"DOMAIN,a.example,Loop A", "DOMAIN,a.example,GLOBAL"},
        {"DOMAIN,a.example,Self", "DOMAIN,a.example,GLOBAL"},
        {"IP-CIDR6,2001:db8::/32,DIRECT", "IP-CIDR6,2001:db8::/32,DIRECT"},
        {"SRC-IP-CIDR,192.168.1.0/24,DIRECT", "SRC-IP-CIDR,192.168.1.0/24,DIRECT"},
        {"SRC-IP-CIDR,fd00::/8,REJECT", "SRC-IP-CIDR,fd00::/8,REJECT"},
        {"DST-PORT,443,Proxy", "DST-PORT,443,DIRECT"},
        {"SRC-PORT,1000-2000,REJECT", "SRC-PORT,1000-2000,REJECT"},
        {"NETWORK,udp,REJECT", "NETWORK,udp,REJECT"},
        {"MATCH,Proxy", "MATCH,DIRECT"},
        {"match, Unknown ", "MATCH,GLOBAL"},
        {"MATCH,", std::nullopt},
        {"MATCH,GLOBAL,extra", std::nullopt},
        {"MATCH", std::nullopt},
        {"GEOIP,CN,DIRECT", std::nullopt},
        {"RULE-SET,ads,REJECT", std::nullopt},
        {"PROCESS-NAME,curl,DIRECT", std::nullopt},
        {"AND,((DOMAIN,a.example)),DIRECT", std::nullopt},
        {"DOMAIN,,DIRECT", std::nullopt},
        {"DOMAIN,a.example,", std::nullopt},
        {"DOMAIN,a.example", std::nullopt},
        {"DOMAIN,a.example,DIRECT\t", std::nullopt},
        {"DOMAIN,a.exa\u200Bmple,DIRECT", std::nullopt},
        // Payloads a strict core would refuse, taking every node down with it.
        {"IP-CIDR,1.1.1.0/33,DIRECT", std::nullopt},
        {"IP-CIDR,1.1.1.0,DIRECT", std::nullopt},
        {"IP-CIDR,1.1.1/24,DIRECT", std::nullopt},
        {"IP-CIDR,::1/128,DIRECT", std::nullopt},
        {"IP-CIDR6,1.1.1.0/24,DIRECT", std::nullopt},
        {"IP-CIDR6,fe80::1%en0/64,DIRECT", std::nullopt},
        {"IP-CIDR6,::/129,DIRECT", std::nullopt},
        {"IP-CIDR,1.1.1.0/+8,DIRECT", std::nullopt},
        {"DST-PORT,http,DIRECT", std::nullopt},
        {"DST-PORT,0,DIRECT", std::nullopt},
        {"DST-PORT,65536,DIRECT", std::nullopt},
        {"DST-PORT,2000-1000,DIRECT", std::nullopt},
        {"DST-PORT,1000-,DIRECT", std::nullopt},
        {"NETWORK,icmp,DIRECT", std::nullopt},
        {"NETWORK,TCP,DIRECT", std::nullopt},
        {"DOMAIN,a b.example,DIRECT", std::nullopt},
    };
    for (const auto& [rule, expected] : rows) {
        SCOPED_TRACE(rule.toStdString());
        const auto managed = MihomoRules::managedRule(rule, groups());
        EXPECT_EQ(managed, expected);
        // Ties the two functions together: whatever managedRule lets through must also be accepted
        // by isValidRule, so a change to one of them alone shows up here.
        if (managed) {
            EXPECT_TRUE(MihomoRules::isValidRule(*managed));
        }
    }
}

TEST(MihomoRules, LimitsRulesToTheirByteLength) {
    const QString prefix = QStringLiteral("DOMAIN,");
    const QString suffix = QStringLiteral(",DIRECT");
    // Prefix and suffix take 7 bytes each, which leaves 1010 letters and makes the rule exactly
    // 1024 bytes long, the greatest length accepted.
    const QString fits = prefix + QString(1024 - prefix.size() - suffix.size(), u'a') + suffix;
    EXPECT_TRUE(MihomoRules::managedRule(fits, {}).has_value());
    EXPECT_FALSE(MihomoRules::managedRule(u'a' + fits, {}).has_value());
    // Each "é" is two bytes in UTF-8.
    const QString wide = prefix + QString(509, QChar(0xE9)) + suffix;
    // This rule has only 523 characters but 7 + 1018 + 7 = 1032 bytes, so a limit that counted
    // characters would wrongly let it pass.
    EXPECT_FALSE(MihomoRules::managedRule(wide, {}).has_value());
}

TEST(MihomoRules, EveryFixedRuleIsValid) {
    // Asserted, not just expected, because first() and last() below must not be called on an empty
    // list. The list test further down compares the same ten leading entries.
    ASSERT_EQ(MihomoRules::fixedRules().size(), 10);
    EXPECT_EQ(MihomoRules::fixedRules().first(), QStringLiteral("DOMAIN,localhost,DIRECT"));
    EXPECT_EQ(MihomoRules::fixedRules().last(), QStringLiteral("IP-CIDR6,fe80::/10,DIRECT,no-resolve"));
    for (const QString& rule : MihomoRules::fixedRules()) {
        SCOPED_TRACE(rule.toStdString());
        EXPECT_TRUE(MihomoRules::isValidRule(rule));
    }
    // The validator must also refuse: the first rule has a type that is not accepted, the second
    // an accepted type with a payload that is not a port.
    EXPECT_FALSE(MihomoRules::isValidRule(QStringLiteral("GEOIP,CN,DIRECT")));
    EXPECT_FALSE(MihomoRules::isValidRule(QStringLiteral("DST-PORT,http,DIRECT")));
}

// Whatever the input, the list ends in exactly one MATCH. The first MATCH that survives reduction
// closes the list and later rules are left out, so the rule for b.example disappears. A malformed
// MATCH is dropped like other bad rules and does not close the list; if none survives,
// MATCH,GLOBAL is appended. A group counts as single-target only with one member, so Auto with two
// members resolves to GLOBAL.
TEST(MihomoRules, AssemblesTheListAroundOneMatch) {
    struct Row {
        const char* name;
        std::string yaml;
        // Holds only the part after the fixed rules, which are compared separately.
        QStringList expected;
    };
    const std::vector<Row> rows{
        {"no rules", "x: 1\n", {"MATCH,GLOBAL"}},
        {"rules not a sequence", "rules: DOMAIN,a.example,DIRECT\n", {"MATCH,GLOBAL"}},
        {"match in the middle",
         "proxy-groups: [{name: Proxy, proxies: [DIRECT]}]\n"
         "rules: [\"DOMAIN,a.example,REJECT\", \"MATCH,Proxy\", \"DOMAIN,b.example,DIRECT\"]\n",
         {"DOMAIN,a.example,REJECT", "MATCH,DIRECT"}},
        {"dropped matches", "rules: [\"MATCH,\", \"MATCH,GLOBAL,extra\", \"GEOIP,CN,DIRECT\"]\n", {"MATCH,GLOBAL"}},
        {"non-text items skipped",
         "rules: [[DOMAIN], {a: b}, \"NETWORK,tcp,DIRECT\"]\n",
         {"NETWORK,tcp,DIRECT", "MATCH,GLOBAL"}},
        {"group with two members",
         "proxy-groups: [{name: Auto, proxies: [DIRECT, REJECT]}]\nrules: [\"DOMAIN,a.example,Auto\"]\n",
         {"DOMAIN,a.example,GLOBAL", "MATCH,GLOBAL"}},
        {"later group of a name wins",
         "proxy-groups: [{name: P, proxies: [DIRECT]}, {name: P, proxies: [REJECT]}]\nrules: [\"MATCH,P\"]\n",
         {"MATCH,REJECT"}},
        {"groups not a sequence", "proxy-groups: {name: P}\nrules: [\"MATCH,P\"]\n", {"MATCH,GLOBAL"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto document = YamlDocument::parse(row.yaml);
        const YamlNode root = *document.root();
        const QStringList rules =
            MihomoRules::rules(root.value("rules"), MihomoRules::singleTargetGroups(root.value("proxy-groups")));
        EXPECT_EQ(rules.mid(0, 10), MihomoRules::fixedRules());
        EXPECT_EQ(managedOnly(rules), row.expected);
    }
}

// Both inputs exceed their limits: 600 groups against 512 and 12500 rules against 12000. The
// surplus is ignored without failing the rest.
TEST(MihomoRules, ReadsOnlyTheFirstRulesAndGroups) {
    std::string yaml = "proxy-groups:\n";
    for (int i = 0; i < 600; ++i) yaml += "  - {name: G" + std::to_string(i) + ", proxies: [DIRECT]}\n";
    yaml += "rules:\n";
    for (int i = 0; i < 12500; ++i) {
        // The first two rules sit on either side of the group limit. Counting from zero, G511 is
        // the last group kept and resolves to DIRECT, while G512 is the first one left out and
        // becomes GLOBAL like any unknown name.
        yaml += "  - DOMAIN,d" + std::to_string(i) + ".example," +
                (i == 0   ? "G511"
                 : i == 1 ? "G512"
                          : "REJECT") +
                "\n";
    }
    const auto document = YamlDocument::parse(yaml);
    const YamlNode root = *document.root();
    const auto groupMap = MihomoRules::singleTargetGroups(root.value("proxy-groups"));
    EXPECT_EQ(groupMap.size(), 512);
    const QStringList managed = managedOnly(MihomoRules::rules(root.value("rules"), groupMap));
    // 12000 rules plus the appended MATCH. The assertion also guards the indexing below, where
    // entry 11999 is the last rule read.
    ASSERT_EQ(managed.size(), 12001);
    EXPECT_EQ(managed[0], QStringLiteral("DOMAIN,d0.example,DIRECT"));
    EXPECT_EQ(managed[1], QStringLiteral("DOMAIN,d1.example,GLOBAL"));
    EXPECT_EQ(managed[11999], QStringLiteral("DOMAIN,d11999.example,REJECT"));
    EXPECT_EQ(managed.last(), QStringLiteral("MATCH,GLOBAL"));
}
