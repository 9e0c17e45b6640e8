/*
 * Pins how version texts are parsed and ordered, which text of a bundle counts as its release,
 * which download addresses are accepted, how a panel's reply becomes a release, and what verdict
 * follows for the running version. The tests are mostly tables whose rows pair an input with its
 * expected result, and SCOPED_TRACE puts the row into a failure message. Decoding and verdict are
 * tested apart: the verdict test builds its releases by hand, so it can also feed in values, such
 * as an http address, that decoding turns into no release.
 */
#include "service/GatewayUpdateConfiguration.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"
#include "service/UpdateCheckState.h"
#include "service/UpdateVersion.h"
#include "service/UrlComponents.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

// For texts a test relies on being valid. Throwing makes a mistyped text fail with its own wording
// instead of dereferencing an empty optional.
UpdateVersion version(const QString& text) {
    const auto parsed = UpdateVersion::parse(text);
    if (!parsed) throw std::runtime_error("test version does not parse: " + text.toStdString());
    return *parsed;
}

// Uses only operator<: two texts rank the same when neither sorts before the other. They may still
// differ in build metadata or in trailing zero components.
bool samePrecedence(const QString& a, const QString& b) {
    return !(version(a) < version(b)) && !(version(b) < version(a));
}

// The defaults form a release with a usable https address, no minimum and no force, so a test
// names only what it varies. The struct is filled by position, so the values must follow the order
// of its members.
RemoteConfiguration::MacOSUpdate release(const QString& v, const QString& url = "https://d.example/a.dmg",
                                         std::optional<QString> minimum = std::nullopt, bool required = false) {
    return {v, QUrl(url), minimum, std::nullopt, required};
}

}  // namespace

// A valid text has one to four numeric components, each within a signed 64-bit integer, after at
// most one "v" or "V". Leading zeros are fine in a component or in build metadata, but not in an
// all-digit pre-release identifier. A hyphen does not split identifiers, so "alpha-01" is one
// non-numeric identifier and passes, while "alpha.01" contains the numeric "01" and fails. Blanks
// are refused, not trimmed.
TEST(UpdateVersion, ParsesOnlyValidTexts) {
    struct Row {
        QString text;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"1", true},
        {"1.2.3.4", true},
        {"1.2.3.4.5", false},
        {"v2.0", true},
        {"V2.0", true},
        {"vv2.0", false},
        {"Vv2.0", false},
        {"1.0-0", true},
        {"1.0-0a", true},
        {"1.0-00", false},
        {"1.0-01", false},
        {"1.0-alpha.01", false},
        {"1.0-alpha-01", true},
        {"1.0+build.01", true},
        {"1.0+", false},
        {"1.0-", false},
        {"1.0-a..b", false},
        {" 1.0", false},
        {"1.0\n", false},
        {"1.0 ", false},
        {"", false},
        {"1.", false},
        {".1", false},
        {"9223372036854775807", true},
        {"9223372036854775808", false},
        {"12345678901234567890", false},
        {"1.02", true},
        {"\xd9\xa1.0", false},  // only ASCII digits
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(UpdateVersion::parse(row.text).has_value(), row.valid);
    }
    // Leading zeros vanish in the number, and absent components are filled with zero.
    EXPECT_EQ(version("1.02").components(), (std::array<qint64, 4>{1, 2, 0, 0}));
    // The first hyphen opens the pre-release, dots split it and the plus ends it. The second
    // hyphen therefore stays inside "1-x", and "b" is no part of the list.
    EXPECT_EQ(version("v1.2.3-rc.1-x+b").prerelease(), QStringList({"rc", "1-x"}));
}

TEST(UpdateVersion, FollowsSemanticVersioningPrecedence) {
    const QStringList chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0.1", "1.0.1-0", "1.0.1-A", "1.0.1-a",
                               "1.2", "1.10", "2.0.0"};
    // Compares each entry with each, 15 by 15, so the reverse direction and an entry against
    // itself must give false as well. A new entry has to go in at its sorted place.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        for (qsizetype j = 0; j < chain.size(); ++j) {
            SCOPED_TRACE((chain[i] + " vs " + chain[j]).toStdString());
            EXPECT_EQ(version(chain[i]) < version(chain[j]), i < j);
        }
    }
    EXPECT_TRUE(samePrecedence("1.2", "1.2.0.0"));
    EXPECT_TRUE(samePrecedence("1.0.0+build.7", "1.0.0"));
    EXPECT_TRUE(samePrecedence("v1.0", "1.0.0"));
    // All-digit identifiers compare as numbers; compared as text, "10" would come before "9".
    EXPECT_TRUE(version("1.0-9") < version("1.0-10"));
    EXPECT_TRUE(version("1.0-1-") < version("1.0-1a"));  // both non-numeric: "-" sorts first
}

TEST(UpdateVersion, ReadsTheBundleRelease) {
    struct Row {
        const char* name;
        QVariantMap info;
        std::optional<QString> release;
    };
    const std::vector<Row> rows = {
        {"empty", {}, std::nullopt},
        {"short only", {{"CFBundleShortVersionString", "2.1"}}, "2.1"},
        {"short not text", {{"CFBundleShortVersionString", 2}}, std::nullopt},
        {"release matches", {{"CFBundleShortVersionString", "2.1"}, {"TessivReleaseVersion", "v2.1.0-beta.1+b9"}},
         "v2.1.0-beta.1+b9"},
        {"short has pre-release",
         {{"CFBundleShortVersionString", "2.1-beta"}, {"TessivReleaseVersion", "2.1.0-beta.1"}}, std::nullopt},
        {"numbers differ", {{"CFBundleShortVersionString", "2.2"}, {"TessivReleaseVersion", "2.1.0-beta.1"}},
         std::nullopt},
        {"short missing", {{"TessivReleaseVersion", "2.1.0-beta.1"}, {"Other", "x"}}, std::nullopt},
        {"release unparsable", {{"CFBundleShortVersionString", "2.1"}, {"TessivReleaseVersion", "2.1 beta"}},
         std::nullopt},
        {"release not text", {{"CFBundleShortVersionString", "2.1"}, {"TessivReleaseVersion", 2.1}}, std::nullopt},
        {"short unparsable", {{"CFBundleShortVersionString", "two"}, {"TessivReleaseVersion", "2.1"}}, std::nullopt},
        {"short unparsable alone", {{"CFBundleShortVersionString", "two"}}, "two"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UpdateVersion::bundleRelease(row.info), row.release);
    }
}

TEST(UpdateVersion, ChecksDownloadAddresses) {
    struct Row {
        QString text;
        bool valid;
    };
    const std::vector<Row> rows = {
        {"https://d.example/a.dmg", true},
        {"HTTPS://d.example/a.dmg", true},
        {"https://d.example:8443/a?x#y", true},
        {"https://u@d.example/a", false},
        {"https://@d.example/a", false},
        {"https://u:p@d.example/a", false},
        {"https://d.example:0/a", false},
        {"http://d.example/a", false},
        {"https:///a", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto components = UrlComponents::parse(row.text);
        // An address that does not split into components counts as refused too, so a false row
        // does not tell which of the two steps rejected it.
        EXPECT_EQ(components && isUpdateDownloadURL(*components), row.valid);
    }
}

// Absent or null levels mean that nothing is published, and so does a complete record whose
// version or address is unacceptable. Neither is an error, unlike the replies in the next test.
// Blanks around both values are trimmed here although the version parser itself refuses them, and
// unknown keys are ignored.
TEST(GatewayUpdateConfiguration, DecodesThePanelsReleaseRecord) {
    struct Row {
        const char* json;
        std::optional<RemoteConfiguration::MacOSUpdate> release;
    };
    // 4 plus 61 gives 65 characters.
    const QString longVersion = "1.0-" + QString(61, 'a');
    const std::vector<Row> rows = {
        {R"({})", std::nullopt},
        {R"({"versions":null})", std::nullopt},
        {R"({"versions":{}})", std::nullopt},
        {R"({"versions":{"macos":null}})", std::nullopt},
        {R"({"versions":{"macos":{"version":" 2.0\n","url":" https://d.example/a.dmg "}},"other":1})",
         release("2.0", "https://d.example/a.dmg")},
        {R"({"versions":{"macos":{"version":"2.0 beta","url":"https://d.example/a.dmg"}}})", std::nullopt},
        {R"({"versions":{"macos":{"version":"2.0","url":"http://d.example/a.dmg"}}})", std::nullopt},
        {R"({"versions":{"macos":{"version":"2.0","url":"https://u@d.example/a.dmg"}}})", std::nullopt},
        {R"({"versions":{"macos":{"version":"2.0","url":"https://d.example/a b.dmg"}}})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto configuration = GatewayUpdateConfiguration::decode(JsonValue::parse(std::string_view(row.json)));
        EXPECT_EQ(configuration.macOSRelease(), row.release);
    }
    const std::string tooLong = R"({"versions":{"macos":{"version":")" + longVersion.toStdString() +
                                R"(","url":"https://d.example/a"}}})";
    // Proves that the syntax is valid, so the refusal below comes from a length limit in decoding
    // and not from the version parser.
    ASSERT_TRUE(UpdateVersion::parse(longVersion).has_value());
    EXPECT_EQ(GatewayUpdateConfiguration::decode(JsonValue::parse(std::string_view(tooLong))).macOSRelease(),
              std::nullopt);
    // The address is well formed but 18 plus 4096, that is 4114, characters long.
    const std::string longURL = R"({"versions":{"macos":{"version":"1.0","url":"https://d.example/)" +
                                std::string(4096, 'a') + R"("}}})";
    EXPECT_EQ(GatewayUpdateConfiguration::decode(JsonValue::parse(std::string_view(longURL))).macOSRelease(),
              std::nullopt);
}

// A wrong type, an absent or null field and a repeated key all make the whole reply invalid. A
// null "url" throws, whereas a null "macos" in the test above means no release.
TEST(GatewayUpdateConfiguration, RefusesUndecodableReplies) {
    const std::vector<const char*> rows = {
        R"([])",
        R"({"versions":5})",
        R"({"versions":{"macos":"2.0"}})",
        R"({"versions":{"macos":{"version":"2.0"}}})",
        R"({"versions":{"macos":{"url":"https://d.example/a"}}})",
        R"({"versions":{"macos":{"version":2.0,"url":"https://d.example/a"}}})",
        R"({"versions":{"macos":{"version":"2.0","url":null}}})",
        R"({"versions":{"macos":{"version":"2.0","version":"3.0","url":"https://d.example/a"}}})",
    };
    for (const auto* row : rows) {
        SCOPED_TRACE(row);
        try {
            // Parsing sits inside the try as well, so it does not matter whether the JSON parser
            // or the decoder objects, as long as the error is a PanelError of the expected kind.
            GatewayUpdateConfiguration::decode(JsonValue::parse(std::string_view(row)));
            // Reached only when nothing was thrown; it records the failure and lets the loop go on
            // to the remaining rows.
            ADD_FAILURE() << "decoded";
        } catch (const PanelError& error) {
            EXPECT_EQ(error.kind(), PanelError::Kind::invalidResponse);
        }
    }
}

// An empty running version gives unavailable even when nothing is published, so that case outranks
// unpublished. The last argument of available is true when the release is forced or the running
// version is below the minimum. The running version is carried into the state as given: " 1.0" is
// not trimmed and ends as unavailable.
TEST(UpdateCheckState, ComputesTheResult) {
    using Kind = UpdateCheckState::Kind;
    struct Row {
        const char* name;
        QString current;
        std::optional<RemoteConfiguration::MacOSUpdate> release;
        UpdateCheckState expected;
    };
    const auto newer = release("2.0");
    const auto newerAtMinimum = release("2.0", "https://d.example/a.dmg", "1.0");
    // Running 1.0 is below 1.0.1, so the update becomes required; a minimum of exactly 1.0 does
    // not do that.
    const auto newerAboveMinimum = release("2.0", "https://d.example/a.dmg", "1.0.1");
    // A minimum that does not parse is ignored: the update is still offered, but not as required.
    const auto newerBadMinimum = release("2.0", "https://d.example/a.dmg", "one");
    const auto forced = release("2.0", "https://d.example/a.dmg", std::nullopt, true);
    const std::vector<Row> rows = {
        {"empty current, nothing published", "", std::nullopt, UpdateCheckState::make(Kind::unavailable, "")},
        {"empty current", "", newer, UpdateCheckState::make(Kind::unavailable, "")},
        {"nothing published", "1.0", std::nullopt, UpdateCheckState::make(Kind::unpublished, "1.0")},
        {"equal", "2.0.0", newer, UpdateCheckState::make(Kind::current, "2.0.0")},
        {"lower published", "3.0", newer, UpdateCheckState::make(Kind::current, "3.0")},
        {"bad published version", "1.0", release("two"), UpdateCheckState::make(Kind::unavailable, "1.0")},
        {"http address", "1.0", release("2.0", "http://d.example/a"), UpdateCheckState::make(Kind::unavailable, "1.0")},
        {"user in address", "1.0", release("2.0", "https://u@d.example/a"),
         UpdateCheckState::make(Kind::unavailable, "1.0")},
        {"newer", "1.0", newer, UpdateCheckState::available("1.0", newer, false)},
        {"minimum equal", "1.0", newerAtMinimum, UpdateCheckState::available("1.0", newerAtMinimum, false)},
        {"minimum above", "1.0", newerAboveMinimum, UpdateCheckState::available("1.0", newerAboveMinimum, true)},
        {"minimum unparsable", "1.0", newerBadMinimum, UpdateCheckState::available("1.0", newerBadMinimum, false)},
        {"forced", "1.0", forced, UpdateCheckState::available("1.0", forced, true)},
        {"pre-release of the same", "2.0-rc.1", newer, UpdateCheckState::available("2.0-rc.1", newer, false)},
        {"untrimmed current", " 1.0", newer, UpdateCheckState::make(Kind::unavailable, " 1.0")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UpdateCheckState::result(row.current, row.release), row.expected);
    }
}
