/*
 * Checks which journals count as valid, which bytes decode into one, and which proxy settings a
 * saved snapshot puts back. The helpers build one good journal in memory and one good document as
 * a variant map; the table rows each start from a fresh copy and change it, so a verdict can be
 * traced to that change. Encoding is checked by decoding again and also by reading the raw
 * property list. The last test works on plain settings maps and needs no journal.
 */
#include "systemproxy/Journal.h"

#include "plist/PropertyList.h"

#include <gtest/gtest.h>

using tessiv::Journal;
using tessiv::ProxyKind;
using tessiv::ProxyValues;
using tessiv::ServiceSnapshot;
using tessiv::platform::PropertyList;

namespace {

// The three kinds cover different forms of a value: http is fully set, https has every field
// absent, and socks has fields that are present but zero or empty. A round trip has to keep the
// last two apart.
ServiceSnapshot snapshot(const QString& id, bool withSOCKS = true) {
    ServiceSnapshot s{id, {}};
    s.values[ProxyKind::http] = ProxyValues{1, QStringLiteral("proxy.corp"), 3128};
    s.values[ProxyKind::https] = ProxyValues{};
    if (withSOCKS) s.values[ProxyKind::socks] = ProxyValues{0, QString(), 0};
    return s;
}

// The list of kinds must match the kinds held in each snapshot, and its order counts too:
// reversing it makes the journal invalid.
Journal validJournal() {
    return Journal{7890, {ProxyKind::http, ProxyKind::https, ProxyKind::socks}, {snapshot(QStringLiteral("wifi"))}};
}

// A failed serialization gives empty bytes instead of an optional, so callers can pass the result
// straight on.
QByteArray binary(const QVariant& value) {
    return PropertyList::serialize(value, PropertyList::Format::Binary).value_or(QByteArray());
}

// Numbers are written as qint64 because decoding looks at the stored type: a port given as text or
// as a real is refused. "values" is a flat list that alternates a kind's name with its dictionary,
// and an empty dictionary means that no field was set.
QVariantMap validDocument() {
    return {{"port", qint64(7890)},
            {"kinds", QVariantList{"http", "https"}},
            {"services", QVariantList{QVariantMap{
                             {"id", "wifi"},
                             {"values", QVariantList{"http", QVariantMap{{"enabled", qint64(1)}}, "https", QVariantMap{}}}}}}};
}

}  // namespace

TEST(Journal, Validity) {
    struct Row {
        const char* label;
        std::function<void(Journal&)> change;
        bool valid;
    };
    const std::vector<Row> rows{
        {"as written", [](Journal&) {}, true},
        {"without socks",
         [](Journal& j) {
             // Both lists have to lose socks together. Dropping it only from the snapshot is the
             // "value kinds differ" row, which is invalid.
             j.kinds = {ProxyKind::http, ProxyKind::https};
             j.services = {snapshot(QStringLiteral("wifi"), false)};
         },
         true},
        {"port 0", [](Journal& j) { j.port = 0; }, false},
        {"port 65536", [](Journal& j) { j.port = 65536; }, false},
        {"port 65535", [](Journal& j) { j.port = 65535; }, true},
        {"kinds reversed", [](Journal& j) { j.kinds = {ProxyKind::https, ProxyKind::http, ProxyKind::socks}; }, false},
        {"kinds http only", [](Journal& j) { j.kinds = {ProxyKind::http}; }, false},
        {"no services", [](Journal& j) { j.services.clear(); }, false},
        {"two services", [](Journal& j) { j.services.append(snapshot(QStringLiteral("eth"))); }, true},
        {"three services",
         [](Journal& j) { j.services << snapshot(QStringLiteral("eth")) << snapshot(QStringLiteral("vpn")); },
         false},
        {"duplicate ids", [](Journal& j) { j.services.append(snapshot(QStringLiteral("wifi"))); }, false},
        {"empty id", [](Journal& j) { j.services[0].id.clear(); }, false},
        {"id of 128", [](Journal& j) { j.services[0].id = QString(128, u'a'); }, true},
        {"id of 129", [](Journal& j) { j.services[0].id = QString(129, u'a'); }, false},
        {"value kinds differ", [](Journal& j) { j.services[0].values.erase(ProxyKind::socks); }, false},
        {"enabled 2", [](Journal& j) { j.services[0].values[ProxyKind::http].enabled = 2; }, false},
        {"enabled -1", [](Journal& j) { j.services[0].values[ProxyKind::http].enabled = -1; }, false},
        {"enabled absent", [](Journal& j) { j.services[0].values[ProxyKind::http].enabled.reset(); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A new journal for each row keeps one row's change from reaching the next.
        auto journal = validJournal();
        row.change(journal);
        EXPECT_EQ(journal.isValid(), row.valid);
    }
}

TEST(Journal, EncodesAsBinaryPropertyListAndReadsBack) {
    const auto journal = validJournal();
    const auto bytes = journal.encode();
    ASSERT_TRUE(bytes);
    // "bplist00" is the signature and version that open a binary property list.
    EXPECT_TRUE(bytes->startsWith("bplist00"));
    EXPECT_EQ(Journal::decode(*bytes), journal);

    // Reading the bytes without Journal::decode pins the stored layout itself; a mistake made
    // alike in encode and decode would still pass the round trip above.
    const auto document = PropertyList::parse(*bytes)->toMap();
    EXPECT_EQ(document.value("kinds").toList(), (QVariantList{"http", "https", "socks"}));
    const auto values = document.value("services").toList().at(0).toMap().value("values").toList();
    // Three kinds, each with a name and a dictionary, make 6 entries: index 0 is "http", 1 its
    // dictionary, 2 "https" and 3 its dictionary. The assertion also guards the at() calls below.
    ASSERT_EQ(values.size(), 6);
    EXPECT_EQ(values.at(0).toString(), "http");
    EXPECT_EQ(values.at(1).toMap(), (QVariantMap{{"enabled", qint64(1)}, {"address", "proxy.corp"}, {"port", qint64(3128)}}));
    // Absent fields are absent keys, not empty values.
    EXPECT_EQ(values.at(3).toMap(), QVariantMap{});
}

TEST(Journal, DecodeRefusesAnyOtherShape) {
    struct Row {
        const char* label;
        QByteArray bytes;
    };
    // Edits a fresh copy of the good document and serializes it, so a row states only what
    // differs.
    auto with = [](const std::function<void(QVariantMap&)>& change) {
        auto document = validDocument();
        change(document);
        return binary(document);
    };
    // Replaces the whole services list with one service that holds the given values; port and
    // kinds stay good.
    auto withValues = [&](const QVariantList& values) {
        return with([&](QVariantMap& d) {
            d["services"] = QVariantList{QVariantMap{{"id", "wifi"}, {"values", values}}};
        });
    };
    // The XML row carries the same content as the good document, so only its format can be the
    // reason for refusal.
    const std::vector<Row> rows{
        {"garbage", QByteArray("not a property list")},
        {"xml property list", PropertyList::serialize(validDocument(), PropertyList::Format::Xml).value()},
        {"truncated", binary(validDocument()).left(40)},
        {"top is an array", binary(QVariantList{1})},
        {"missing port", with([](QVariantMap& d) { d.remove("port"); })},
        {"port as text", with([](QVariantMap& d) { d["port"] = "7890"; })},
        {"port as real", with([](QVariantMap& d) { d["port"] = 7890.0; })},
        {"missing kinds", with([](QVariantMap& d) { d.remove("kinds"); })},
        {"unknown kind", with([](QVariantMap& d) { d["kinds"] = QVariantList{"http", "ftp"}; })},
        {"missing services", with([](QVariantMap& d) { d.remove("services"); })},
        {"service id a number",
         with([](QVariantMap& d) { d["services"] = QVariantList{QVariantMap{{"id", 1}, {"values", QVariantList{}}}}; })},
        {"odd values", withValues({"http", QVariantMap{}, "https"})},
        {"duplicate kind in values", withValues({"http", QVariantMap{}, "http", QVariantMap{}})},
        {"unknown kind in values", withValues({"gopher", QVariantMap{}})},
        {"values dictionary not a dictionary", withValues({"http", "x"})},
        {"enabled as Boolean", withValues({"http", QVariantMap{{"enabled", true}}})},
        {"address as number", withValues({"http", QVariantMap{{"address", qint64(1)}}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_FALSE(Journal::decode(row.bytes));
    }
    // The unchanged document must decode; otherwise the rows above could be refused for a reason
    // they all share.
    EXPECT_TRUE(Journal::decode(binary(validDocument())));
}

TEST(Journal, StoreKeysTravelAsExactBytes) {
    auto journal = validJournal();
    // Bytes that are not UTF-8, a line's own "\r", and a key that was not set.
    journal.services[0].storeKeys = tessiv::platform::StoreKeys{
        {"httpProxy", QByteArray("httpProxy = https://caf\xe9.corp:81\r"), QByteArray("httpProxy=http://127.0.0.1 7890\r")},
        {"[Proxy Settings]", std::nullopt, QByteArray("\n[Proxy Settings]")},
        {"[file]", std::nullopt, QByteArray()},
    };
    const auto bytes = journal.encode();
    ASSERT_TRUE(bytes);
    const auto decoded = Journal::decode(*bytes);
    ASSERT_TRUE(decoded);
    // Equality also requires the missing second value to come back as nullopt and not as an empty
    // byte array, since std::optional tells the two apart.
    EXPECT_EQ(*decoded, journal);
    EXPECT_TRUE(decoded->isValid());

    // A journal written before store keys existed reads without them.
    const auto old = Journal::decode(binary(validDocument()));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->services.at(0).storeKeys);
}

TEST(Journal, StoreKeysOfAnotherShapeAreRefused) {
    struct Row {
        const char* label;
        // Held as a plain QVariant so that a row can put any type where the list of entries
        // belongs.
        QVariant store;
    };
    const std::vector<Row> rows{
        {"not a list", QVariant("x")},
        {"entry not a dictionary", QVariantList{"x"}},
        {"key missing", QVariantList{QVariantMap{{"written", QByteArray("1")}}}},
        {"key as data", QVariantList{QVariantMap{{"key", QByteArray("mode")}}}},
        {"value as text", QVariantList{QVariantMap{{"key", "mode"}, {"before", "'none'"}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto document = validDocument();
        // toList() and toMap() return copies, so the edited service has to be written back into
        // the list, and the list into the document, before serializing.
        auto services = document["services"].toList();
        auto service = services[0].toMap();
        service["store"] = row.store;
        services[0] = service;
        document["services"] = services;
        EXPECT_FALSE(Journal::decode(binary(document)));
    }

    // These two cases concern content and not shape, so they are built in memory and put to
    // isValid(): first an empty key name, then too many entries.
    auto journal = validJournal();
    journal.services[0].storeKeys = tessiv::platform::StoreKeys{{"", std::nullopt, QByteArray("1")}};
    EXPECT_FALSE(journal.isValid());
    // The parentheses choose the constructor that takes a count and a value, which gives one entry
    // more than the limit allows.
    journal.services[0].storeKeys = tessiv::platform::StoreKeys(Journal::kMaximumStoreKeys + 1, {"mode", {}, {}});
    EXPECT_FALSE(journal.isValid());
}

// An extra top-level key must not cost the reader the rest: the port is still read.
TEST(Journal, DecodeIgnoresUnknownKeys) {
    auto document = validDocument();
    document.insert("comment", "left by a newer version");
    const auto journal = Journal::decode(binary(document));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->port, 7890);
}

// The result is the complete settings map to write, with unrelated entries such as ExceptionsList
// carried over, or nullopt when there is nothing to write. Each kind is judged on its own by
// whether its current values equal the target.
TEST(ServiceSnapshot, RestoringPutsBackOnlyKindsStillAtTheTarget) {
    const auto target = ProxyValues::target(7890);
    const QVariantMap atTarget{{"HTTPEnable", 1},  {"HTTPProxy", "127.0.0.1"},  {"HTTPPort", 7890},
                               {"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 7890},
                               {"ExceptionsList", "kept"}};
    struct Row {
        const char* label;
        ServiceSnapshot snapshot;
        QVariantMap current;
        std::optional<QVariantMap> expected;
    };
    // The saved https has no fields, so restoring it removes its three keys instead of blanking
    // them. With both kinds at the target, seven entries shrink to four: three for http and
    // ExceptionsList.
    ServiceSnapshot saved{QStringLiteral("wifi"),
                          {{ProxyKind::http, ProxyValues{1, QStringLiteral("proxy.corp"), 3128}},
                           {ProxyKind::https, ProxyValues{}}}};
    // Putting these values back would change nothing, hence nullopt.
    ServiceSnapshot alreadyTarget{QStringLiteral("wifi"), {{ProxyKind::http, target}, {ProxyKind::https, target}}};
    // One differing field is enough to leave the whole kind alone: HTTPEnable and HTTPPort stay as
    // found, although they still equal the target.
    auto userChangedHttp = atTarget;
    userChangedHttp["HTTPProxy"] = "other";
    // A port stored as text cannot be read as a number, so https stays untouched, text included,
    // while http is still restored.
    auto unreadableHttps = atTarget;
    unreadableHttps["HTTPSPort"] = "7890";
    // With 7891 in both kinds neither matches the target's 7890, so nothing is restored.
    auto otherPort = atTarget;
    otherPort["HTTPPort"] = 7891;
    otherPort["HTTPSPort"] = 7891;
    const std::vector<Row> rows{
        {"both at target",
         saved,
         atTarget,
         QVariantMap{{"HTTPEnable", qint64(1)}, {"HTTPProxy", "proxy.corp"}, {"HTTPPort", qint64(3128)}, {"ExceptionsList", "kept"}}},
        {"http changed by the user",
         saved,
         userChangedHttp,
         QVariantMap{{"HTTPEnable", 1}, {"HTTPProxy", "other"}, {"HTTPPort", 7890}, {"ExceptionsList", "kept"}}},
        {"saved values were the target", alreadyTarget, atTarget, std::nullopt},
        {"unreadable kind skipped",
         saved,
         unreadableHttps,
         QVariantMap{{"HTTPEnable", qint64(1)}, {"HTTPProxy", "proxy.corp"}, {"HTTPPort", qint64(3128)},
                     {"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", "7890"}, {"ExceptionsList", "kept"}}},
        {"another port", saved, otherPort, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto restored = row.snapshot.restoring(row.current, target);
        ASSERT_EQ(restored.has_value(), row.expected.has_value());
        if (restored) {
            // Comparing the keys catches leftovers that should have been removed, which the loop
            // over expected keys would miss. QMap sorts its keys, so the order in which they were
            // inserted does not matter.
            EXPECT_EQ(restored->keys(), row.expected->keys());
            for (const auto& key : row.expected->keys()) {
                SCOPED_TRACE(key.toStdString());
                // Comparing as text ignores the integer type: 1 as int and 1 as qint64 both give
                // "1".
                EXPECT_EQ(restored->value(key).toString(), row.expected->value(key).toString());
            }
        }
    }
}
