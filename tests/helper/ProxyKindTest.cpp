/*
 * Pins the conversion between loosely typed proxy settings and exact values, mostly with tables of
 * labelled rows. The rules build on each other: whole numbers are accepted strictly, a read fails
 * as a whole when a present field has the wrong type, and a write followed by a read gives the
 * same values back. The automatic-proxy check is looser and counts even text as switched on.
 */
#include "systemproxy/ProxyKind.h"

#include <gtest/gtest.h>

#include <limits>

using tessiv::ProxyConfiguration;
using tessiv::ProxyKind;
using tessiv::ProxyValues;

TEST(ProxyConfiguration, IntegerTakesOnlyWholeNumbers) {
    struct Row {
        const char* label;
        QVariant value;
        std::optional<qint64> expected;
    };
    // The double 9223372036854775808.0 is 2^63, one more than the largest qint64, and the unsigned
    // row reaches the same number from the integer side. Text is refused even when it spells a
    // number, while booleans count as 1 and 0.
    const std::vector<Row> rows{
        {"int", QVariant(8080), 8080},
        {"long long", QVariant(qint64(-3)), -3},
        {"whole double", QVariant(8080.0), 8080},
        {"fraction", QVariant(8080.5), std::nullopt},
        {"text", QVariant(QStringLiteral("8080")), std::nullopt},
        {"true", QVariant(true), 1},
        {"false", QVariant(false), 0},
        {"2^63 as double", QVariant(9223372036854775808.0), std::nullopt},
        {"unsigned past range", QVariant(quint64(std::numeric_limits<qint64>::max()) + 1), std::nullopt},
        {"infinity", QVariant(std::numeric_limits<double>::infinity()), std::nullopt},
        {"nan", QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {"absent", QVariant(), std::nullopt},
        {"list", QVariant(QVariantList{1}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(ProxyConfiguration::integer(row.value), row.expected);
    }
}

TEST(ProxyConfiguration, ReadRefusesWhatItCannotReadExactly) {
    struct Row {
        const char* label;
        QVariantMap configuration;
        std::optional<ProxyValues> expected;
    };
    // An absent key leaves its own field empty, so an empty map gives ProxyValues{} and not
    // nullopt. A present key of the wrong type, such as port 8080.5, makes the whole result
    // nullopt, but just the keys of the requested kind are examined.
    const std::vector<Row> rows{
        {"empty", {}, ProxyValues{}},
        {"complete",
         {{"HTTPSEnable", 1}, {"HTTPSProxy", "proxy.corp"}, {"HTTPSPort", 3128}},
         ProxyValues{1, QStringLiteral("proxy.corp"), 3128}},
        {"boolean enable", {{"HTTPSEnable", true}}, ProxyValues{1, std::nullopt, std::nullopt}},
        {"fractional port", {{"HTTPSPort", 8080.5}}, std::nullopt},
        {"text port", {{"HTTPSPort", "8080"}}, std::nullopt},
        {"numeric address", {{"HTTPSProxy", 12}}, std::nullopt},
        {"text enable", {{"HTTPSEnable", "1"}}, std::nullopt},
        {"other kind's keys ignored", {{"HTTPPort", "junk"}}, ProxyValues{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(ProxyConfiguration::read(ProxyKind::https, row.configuration), row.expected);
    }
}

TEST(ProxyConfiguration, WriteRemovesAbsentFieldsAndKeepsOtherKeys) {
    QVariantMap configuration{{"SOCKSEnable", 1}, {"SOCKSProxy", "a"}, {"SOCKSPort", 1}, {"ExceptionsList", "x"}};
    // Empty optionals mean removal here: SOCKSProxy and SOCKSPort disappear, while ExceptionsList
    // survives untouched.
    ProxyConfiguration::write(ProxyKind::socks, ProxyValues{0, std::nullopt, std::nullopt}, configuration);
    EXPECT_EQ(configuration, (QVariantMap{{"SOCKSEnable", qint64(0)}, {"ExceptionsList", "x"}}));
    ProxyConfiguration::write(ProxyKind::socks, ProxyValues::target(7890), configuration);
    EXPECT_EQ(ProxyConfiguration::read(ProxyKind::socks, configuration), ProxyValues::target(7890));
}

TEST(ProxyConfiguration, AutomaticProxyIsAnyPresentNonZeroValue) {
    struct Row {
        const char* label;
        QVariantMap configuration;
        bool expected;
    };
    // The text "0" is reported as active, not taken as off. A zero under one key does not hide a
    // nonzero value under the other.
    const std::vector<Row> rows{
        {"none", {}, false},
        {"zero", {{"ProxyAutoDiscoveryEnable", 0}}, false},
        {"false", {{"ProxyAutoConfigEnable", false}}, false},
        {"one", {{"ProxyAutoDiscoveryEnable", 1}}, true},
        {"two", {{"ProxyAutoConfigEnable", 2}}, true},
        {"text", {{"ProxyAutoConfigEnable", "0"}}, true},
        {"config zero, discovery one", {{"ProxyAutoConfigEnable", 0}, {"ProxyAutoDiscoveryEnable", 1}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(ProxyConfiguration::hasAutomaticProxy(row.configuration), row.expected);
    }
}
