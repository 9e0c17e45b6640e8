// Region detection from node names, tags and region codes, and its tables
// under concurrent first use.
#include "screens/home/NodeFlag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using tessiv::NodeFlag;
using namespace Qt::Literals::StringLiterals;

// One call of NodeFlag::emoji() and the region it should settle on. The rows fix the order of the
// sources: tags first, then the region code, then the name.
struct FlagCase {
    const char* why;
    QString name;
    QStringList tags;
    // Absent, empty and unknown codes such as ZZ pass the decision on to the name.
    std::optional<QString> regionCode;
    std::optional<QString> code;  // none: no flag
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.why; }

class EmojiTable : public ::testing::TestWithParam<FlagCase> {};

TEST_P(EmojiTable, FindsTheRegion) {
    const FlagCase& c = GetParam();
    const auto found = NodeFlag::emoji(c.name, c.tags, c.regionCode);
    // Rows hold a two-letter code and flag() makes the emoji from it; flag() itself is checked
    // against literal emoji further down.
    const auto expected = c.code ? NodeFlag::flag(*c.code) : std::nullopt;
    EXPECT_EQ(found, expected) << "found " << (found ? found->toStdString() : "none");
}

// Made of the letter x alone, so it holds no place and no code; one row passes it as name, tag and
// region code together.
const QString k10K = QString(10 * 1024, u'x');

// The walk for a leading flag sees five characters: after four stars the flag starts in fifth
// place and counts, after five it does not. Among places the earliest start wins, then the longest
// name, so 印度尼西亚 gives ID although it begins with 印度 (IN). Latin place names must not touch other
// letters, as Jerome and Indiana show, but a digit may follow. Codes that are also words, such as
// IN and IT, count in IN-01 and it-1, yet not alone or after another word; in IS DE 1 the search
// goes on to DE.
INSTANTIATE_TEST_SUITE_P(
    Sources, EmojiTable,
    ::testing::Values(
        // A leading flag.
        FlagCase{"leading flag", u"🇯🇵 Tokyo 01"_s, {}, u""_s, u"JP"_s},
        FlagCase{"alias flag is canonical", u"🇺🇰 London"_s, {}, std::nullopt, u"GB"_s},
        FlagCase{"symbols and spaces skipped", u"★ 🇸🇬 Singapore"_s, {}, std::nullopt, u"SG"_s},
        FlagCase{"a letter stops the walk", u"A 🇸🇬"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"flag after a word", u"Node 🇩🇪"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"sixth character is not seen", u"★★★★★🇯🇵"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"fifth character is seen", u"★★★★🇯🇵"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"two flags: the first", u"🇯🇵🇺🇸 x"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"an invalid pair ends the walk, the place decides", u"🇦🇦 Tokyo"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"a lone indicator is skipped", u"🇯 Tokyo"_s, {}, std::nullopt, u"JP"_s},
        // Places.
        FlagCase{"longest at the same start", u"中国香港 01"_s, {}, std::nullopt, u"HK"_s},
        FlagCase{"longer name wins over IN", u"印度尼西亚 01"_s, {}, std::nullopt, u"ID"_s},
        FlagCase{"country then city", u"美国洛杉矶"_s, {}, std::nullopt, u"US"_s},
        FlagCase{"earliest start", u"洛杉矶 美国"_s, {}, std::nullopt, u"US"_s},
        FlagCase{"followed by a digit", u"HongKong01"_s, {}, std::nullopt, u"HK"_s},
        FlagCase{"a letter before rome", u"Jerome 1"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"a letter after india", u"Indiana 01"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"diacritics folded", u"São Paulo"_s, {}, std::nullopt, u"BR"_s},
        FlagCase{"case folded", u"NEW YORK 3"_s, {}, std::nullopt, u"US"_s},
        FlagCase{"traditional Chinese", u"臺北 02"_s, {}, std::nullopt, u"TW"_s},
        // Letter codes.
        FlagCase{"code before a hyphen", u"JP-01"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"three-letter alias", u"HKG 03"_s, {}, std::nullopt, u"HK"_s},
        FlagCase{"small letters before a hyphen", u"hk-02"_s, {}, std::nullopt, u"HK"_s},
        FlagCase{"small letters before a digit", u"kr01"_s, {}, std::nullopt, u"KR"_s},
        FlagCase{"full-width letters and digits", u"ＪＰ－０１"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"ambiguous at the start before a digit", u"IN-01"_s, {}, std::nullopt, u"IN"_s},
        FlagCase{"ambiguous small", u"it-1"_s, {}, std::nullopt, u"IT"_s},
        FlagCase{"ambiguous not at the start", u"Node IN 01"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"ambiguous alone", u"IT"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"ambiguous skipped, the next code counts", u"IS DE 1"_s, {}, std::nullopt, u"DE"_s},
        FlagCase{"small letters alone are words", u"de x"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"no such region", u"QQ 01"_s, {}, std::nullopt, std::nullopt},
        FlagCase{"markup around a code", u"<b>JP</b>"_s, {}, std::nullopt, u"JP"_s},
        // Region codes and tags.
        FlagCase{"region code before the name", u"Premium JP 01"_s, {}, u"US"_s, u"US"_s},
        FlagCase{"a region code that is no region", u"Premium JP 01"_s, {}, u"ZZ"_s, u"JP"_s},
        FlagCase{"a skipped tag", u"x"_s, {u"SS"_s, u"usa"_s}, std::nullopt, u"US"_s},
        FlagCase{"country key", u"x"_s, {u"country: JP"_s}, std::nullopt, u"JP"_s},
        FlagCase{"region key and a place", u"x"_s, {u"region=德国"_s}, std::nullopt, u"DE"_s},
        FlagCase{"key with a space before the colon", u"x"_s, {u"Country : DE"_s}, std::nullopt, std::nullopt},
        FlagCase{"a tag's flag wins", u"🇯🇵 Tokyo"_s, {u"🇩🇪 Frankfurt"_s}, u"US"_s, u"DE"_s},
        FlagCase{"the first deciding tag wins", u"x"_s, {u"IP"_s, u"JP"_s, u"US"_s}, u"SG"_s, u"JP"_s},
        FlagCase{"a tag naming a place", u"x"_s, {u"Tokyo"_s}, std::nullopt, u"JP"_s},
        // Outside input.
        FlagCase{"empty", u""_s, {}, std::nullopt, std::nullopt},
        FlagCase{"control characters", u"\u0001\u0007\n\tJP-01"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"bidi marks", u"\u202E\u2066Tokyo\u2069"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"a long name", k10K + u" JP-1"_s, {}, std::nullopt, u"JP"_s},
        FlagCase{"a long name with nothing", k10K, {k10K}, k10K, std::nullopt},
        FlagCase{"combining marks pile up", QString(5000, QChar(0x0301)) + u"tokyo"_s, {}, std::nullopt, u"JP"_s}));

TEST(NodeFlag, FlagIsTheRegionalIndicatorPair) {
    EXPECT_EQ(NodeFlag::flag(u"JP"_s), u"🇯🇵"_s);
    // Each letter becomes U+1F1E6 plus its distance from A: T is 19 (0x13), giving U+1F1F9, and W
    // is 22 (0x16), giving U+1F1FC.
    EXPECT_EQ(NodeFlag::flag(u"TW"_s), QString::fromUcs4(U"\U0001F1F9\U0001F1FC"));
    // A three-letter code is not shortened here; normalizedCode() does that, as with twn below.
    EXPECT_EQ(NodeFlag::flag(u"JPN"_s), std::nullopt);
    EXPECT_EQ(NodeFlag::flag(u""_s), std::nullopt);
}

TEST(NodeFlag, NormalizesCodesThroughTheAliases) {
    // Outer whitespace and case do not matter, and the alias UK gives GB.
    EXPECT_EQ(NodeFlag::normalizedCode(u" uk \n"_s), u"GB"_s);
    EXPECT_EQ(NodeFlag::normalizedCode(u"twn"_s), u"TW"_s);
    // EU and XK are accepted although ISO 3166-1 assigns neither to a country.
    EXPECT_EQ(NodeFlag::normalizedCode(u"eu"_s), u"EU"_s);
    EXPECT_EQ(NodeFlag::normalizedCode(u"xk"_s), u"XK"_s);
    EXPECT_EQ(NodeFlag::normalizedCode(u"ZZ"_s), std::nullopt);
    // Full-width letters are refused here, while the name search in emoji() accepts them: ＪＰ－０１
    // gives JP in the table above.
    EXPECT_EQ(NodeFlag::normalizedCode(u"ＪＰ"_s), std::nullopt);
}

TEST(NodeFlag, TagsReadTheirKeyUntrimmed) {
    // The key ends at an equals sign or a colon, and the value after it may be a place name with a
    // space in it.
    EXPECT_EQ(NodeFlag::codeInTag(u"location=hong kong"_s), u"HK"_s);
    EXPECT_EQ(NodeFlag::codeInTag(u"地區:台灣"_s), u"TW"_s);
    EXPECT_EQ(NodeFlag::codeInTag(u"dns"_s), std::nullopt);
    // A key that names no location gives nothing.
    EXPECT_EQ(NodeFlag::codeInTag(u"speed: fast"_s), std::nullopt);
}

TEST(NodeFlag, TablesAreBuiltOnceUnderConcurrentFirstUse) {
    // Each test runs in a process of its own, so nothing has built them yet.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes just its own element, so the vectors need
    // no lock and never reallocate.
    std::vector<std::optional<QString>> found(8);
    std::vector<std::optional<QString>> coded(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while threads run; the
        // references stay valid because the threads are joined before the test ends.
        threads.emplace_back([&ready, &found, &coded, i] {
            // Each thread counts itself in and spins until all eight have arrived, so that the
            // first calls overlap as far as possible.
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            // Tag x and region ZZ decide nothing, so the search goes on to the name. There India
            // fails in Indiana because a letter follows, and 洛杉矶 gives US, ahead of the code hk.
            found[std::size_t(i)] = NodeFlag::emoji(u"Indiana 01 洛杉矶 hk-1"_s, {u"x"_s}, u"ZZ"_s);
            // Reaches the name pattern and the ambiguous codes.
            coded[std::size_t(i)] = NodeFlag::emoji(u"IN-01"_s, {}, std::nullopt);
        });
    }
    // Joining also makes the threads' writes visible here, so the results may be read only after
    // it.
    for (auto& thread : threads) thread.join();
    for (const auto& flag : found) EXPECT_EQ(flag, NodeFlag::flag(u"US"_s));
    for (const auto& flag : coded) EXPECT_EQ(flag, NodeFlag::flag(u"IN"_s));
    // The tables exist by now, so this call must leave the build counts at one.
    NodeFlag::prepareTables();
    const auto builds = NodeFlag::tableBuilds();
    EXPECT_EQ(builds.regions, 1);
    EXPECT_EQ(builds.aliases, 1);
    EXPECT_EQ(builds.locations, 1);
    EXPECT_EQ(builds.nameCodes, 1);
    EXPECT_EQ(builds.ambiguity, 1);
}

}  // namespace
