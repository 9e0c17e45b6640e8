/*
 * Works out a region code from free text and turns it into a flag emoji. Text is first folded so
 * that case, accents and full-width letters do not matter, then compared with fixed tables of
 * codes, aliases and place names. Codes read from text pass through one check against the known
 * regions, while codes from the place table are used as they stand. The top-level search tries its
 * sources in a fixed order and stops at the first hit. The tables are function-local statics
 * shared by the threads; the character iterator is kept per thread because it carries a position.
 */
#include "screens/home/NodeFlag.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr char32_t kRegionalIndicatorA = 0x1F1E6;
constexpr char32_t kRegionalIndicatorZ = 0x1F1FF;
// A regional indicator is its letter plus this.
constexpr char32_t kFlagOffset = 127397;

// Raised inside the static initialisers below, so each counter moves from 0 to 1 when its table is
// first used. They are atomic because tableBuilds may read them while another thread is still
// building.
std::atomic<int> regionBuilds{0};
std::atomic<int> aliasBuilds{0};
std::atomic<int> locationBuilds{0};
std::atomic<int> nameCodeBuilds{0};
std::atomic<int> ambiguityBuilds{0};

// The platform's ISO region codes, plus the two it leaves out.
const QSet<QString>& regions() {
    static const QSet<QString> table = [] {
        ++regionBuilds;
        QSet<QString> codes;
        // The list from ICU ends with a null pointer; the first test also covers getting no list.
        for (const char* const* code = uloc_getISOCountries(); code && *code; ++code)
            codes.insert(QString::fromLatin1(*code));
        codes.insert(u"EU"_s);
        codes.insert(u"XK"_s);
        return codes;
    }();
    return table;
}

// The keys are in capitals because normalizedCode converts its text to upper case before looking
// here. A three-letter code that is missing from this table is rejected later for its length, so
// "SWE" gives nothing while "JPN" gives "JP".
const QHash<QString, QString>& codeAliases() {
    static const QHash<QString, QString> table = [] {
        ++aliasBuilds;
        return QHash<QString, QString>{
            {u"UK"_s, u"GB"_s},  {u"GBR"_s, u"GB"_s}, {u"USA"_s, u"US"_s}, {u"ARE"_s, u"AE"_s},
            {u"AUS"_s, u"AU"_s}, {u"CAN"_s, u"CA"_s}, {u"CHE"_s, u"CH"_s}, {u"CHN"_s, u"CN"_s},
            {u"DEU"_s, u"DE"_s}, {u"ESP"_s, u"ES"_s}, {u"FRA"_s, u"FR"_s}, {u"HKG"_s, u"HK"_s},
            {u"IDN"_s, u"ID"_s}, {u"IND"_s, u"IN"_s}, {u"ITA"_s, u"IT"_s}, {u"JPN"_s, u"JP"_s},
            {u"KOR"_s, u"KR"_s}, {u"MAC"_s, u"MO"_s}, {u"MYS"_s, u"MY"_s}, {u"NLD"_s, u"NL"_s},
            {u"NZL"_s, u"NZ"_s}, {u"PHL"_s, u"PH"_s}, {u"RUS"_s, u"RU"_s}, {u"SGP"_s, u"SG"_s},
            {u"THA"_s, u"TH"_s}, {u"TUR"_s, u"TR"_s}, {u"TWN"_s, u"TW"_s}, {u"VNM"_s, u"VN"_s},
        };
    }();
    return table;
}

// One region and the names that point to it. The names must already be in the form searchFolded
// produces, meaning small letters without accents ("sao paulo", "zurich"), because codeInLocation
// folds the searched text but not the table. They must not be empty either, as their first
// character is read.
struct Location {
    QString code;
    std::vector<QString> names;
};

// Place and country names; the order of rows and of names decides ties.
const std::vector<Location>& locations() {
    static const std::vector<Location> table = [] {
        ++locationBuilds;
        return std::vector<Location>{
            {u"HK"_s, {u"中国香港"_s, u"中國香港"_s, u"香港"_s, u"hong kong"_s, u"hongkong"_s, u"china hong kong"_s}},
            {u"MO"_s, {u"中国澳门"_s, u"中國澳門"_s, u"澳门"_s, u"澳門"_s, u"macao"_s, u"macau"_s}},
            {u"TW"_s, {u"中国台湾"_s, u"中國台灣"_s, u"中國臺灣"_s, u"台湾"_s, u"台灣"_s, u"臺灣"_s, u"台北"_s, u"臺北"_s, u"台中"_s, u"臺中"_s, u"高雄"_s, u"taiwan"_s, u"taipei"_s, u"kaohsiung"_s}},
            {u"JP"_s, {u"日本"_s, u"东京"_s, u"東京"_s, u"大阪"_s, u"名古屋"_s, u"japan"_s, u"tokyo"_s, u"osaka"_s, u"nagoya"_s}},
            {u"SG"_s, {u"新加坡"_s, u"狮城"_s, u"獅城"_s, u"singapore"_s}},
            {u"KR"_s, {u"韩国"_s, u"韓國"_s, u"首尔"_s, u"首爾"_s, u"釜山"_s, u"south korea"_s, u"korea"_s, u"seoul"_s, u"busan"_s}},
            {u"US"_s, {u"美国"_s, u"美國"_s, u"洛杉矶"_s, u"洛杉磯"_s, u"纽约"_s, u"紐約"_s, u"西雅图"_s, u"西雅圖"_s, u"芝加哥"_s, u"硅谷"_s, u"矽谷"_s, u"united states"_s, u"america"_s, u"los angeles"_s, u"new york"_s, u"seattle"_s, u"chicago"_s, u"silicon valley"_s, u"san jose"_s, u"san francisco"_s, u"dallas"_s, u"ashburn"_s}},
            {u"GB"_s, {u"英国"_s, u"英國"_s, u"伦敦"_s, u"倫敦"_s, u"united kingdom"_s, u"britain"_s, u"london"_s, u"manchester"_s}},
            {u"DE"_s, {u"德国"_s, u"德國"_s, u"法兰克福"_s, u"法蘭克福"_s, u"germany"_s, u"frankfurt"_s, u"berlin"_s}},
            {u"FR"_s, {u"法国"_s, u"法國"_s, u"巴黎"_s, u"france"_s, u"paris"_s}},
            {u"NL"_s, {u"荷兰"_s, u"荷蘭"_s, u"阿姆斯特丹"_s, u"netherlands"_s, u"amsterdam"_s}},
            {u"CA"_s, {u"加拿大"_s, u"多伦多"_s, u"多倫多"_s, u"温哥华"_s, u"溫哥華"_s, u"蒙特利尔"_s, u"蒙特利爾"_s, u"canada"_s, u"toronto"_s, u"vancouver"_s, u"montreal"_s}},
            {u"AU"_s, {u"澳大利亚"_s, u"澳大利亞"_s, u"澳洲"_s, u"悉尼"_s, u"雪梨"_s, u"墨尔本"_s, u"墨爾本"_s, u"australia"_s, u"sydney"_s, u"melbourne"_s}},
            {u"NZ"_s, {u"新西兰"_s, u"新西蘭"_s, u"紐西蘭"_s, u"奥克兰"_s, u"奧克蘭"_s, u"new zealand"_s, u"auckland"_s}},
            {u"MY"_s, {u"马来西亚"_s, u"馬來西亞"_s, u"吉隆坡"_s, u"malaysia"_s, u"kuala lumpur"_s}},
            {u"TH"_s, {u"泰国"_s, u"泰國"_s, u"曼谷"_s, u"thailand"_s, u"bangkok"_s}},
            {u"VN"_s, {u"越南"_s, u"河内"_s, u"河內"_s, u"胡志明"_s, u"vietnam"_s, u"hanoi"_s, u"ho chi minh"_s}},
            {u"ID"_s, {u"印度尼西亚"_s, u"印度尼西亞"_s, u"印尼"_s, u"雅加达"_s, u"雅加達"_s, u"indonesia"_s, u"jakarta"_s}},
            {u"IN"_s, {u"印度"_s, u"孟买"_s, u"孟買"_s, u"新德里"_s, u"india"_s, u"mumbai"_s, u"delhi"_s}},
            {u"PH"_s, {u"菲律宾"_s, u"菲律賓"_s, u"马尼拉"_s, u"馬尼拉"_s, u"philippines"_s, u"manila"_s}},
            {u"RU"_s, {u"俄罗斯"_s, u"俄羅斯"_s, u"莫斯科"_s, u"russia"_s, u"moscow"_s}},
            {u"TR"_s, {u"土耳其"_s, u"伊斯坦布尔"_s, u"伊斯坦堡"_s, u"turkey"_s, u"turkiye"_s, u"istanbul"_s}},
            {u"AE"_s, {u"阿联酋"_s, u"阿聯酋"_s, u"迪拜"_s, u"杜拜"_s, u"united arab emirates"_s, u"dubai"_s}},
            {u"ES"_s, {u"西班牙"_s, u"马德里"_s, u"馬德里"_s, u"spain"_s, u"madrid"_s, u"barcelona"_s}},
            {u"IT"_s, {u"意大利"_s, u"義大利"_s, u"米兰"_s, u"米蘭"_s, u"italy"_s, u"milan"_s, u"rome"_s}},
            {u"CH"_s, {u"瑞士"_s, u"苏黎世"_s, u"蘇黎世"_s, u"switzerland"_s, u"zurich"_s}},
            {u"SE"_s, {u"瑞典"_s, u"斯德哥尔摩"_s, u"斯德哥爾摩"_s, u"sweden"_s, u"stockholm"_s}},
            {u"FI"_s, {u"芬兰"_s, u"芬蘭"_s, u"赫尔辛基"_s, u"赫爾辛基"_s, u"finland"_s, u"helsinki"_s}},
            {u"PL"_s, {u"波兰"_s, u"波蘭"_s, u"华沙"_s, u"華沙"_s, u"poland"_s, u"warsaw"_s}},
            {u"BR"_s, {u"巴西"_s, u"圣保罗"_s, u"聖保羅"_s, u"brazil"_s, u"sao paulo"_s}},
            {u"CN"_s, {u"中国大陆"_s, u"中國大陸"_s, u"中国"_s, u"中國"_s, u"北京"_s, u"上海"_s, u"广州"_s, u"廣州"_s, u"深圳"_s, u"mainland china"_s, u"china"_s, u"beijing"_s, u"shanghai"_s, u"guangzhou"_s, u"shenzhen"_s}},
        };
    }();
    return table;
}

// A letter code in a name: two or three capitals, or two or three small
// letters before "_", "-" or a digit, standing apart from other letters.
const std::optional<QRegularExpression>& nameCodes() {
    // Capitals may be followed by anything but a letter, so "JP01" and "JP 01" both yield "JP".
    // Small letters need the stronger hint after them: "hk-01" matches and "hk 01" does not, which
    // keeps ordinary short words out. Mixed case such as "Hk" does not match.
    static const std::optional<QRegularExpression> pattern = []() -> std::optional<QRegularExpression> {
        ++nameCodeBuilds;
        QRegularExpression expression(
            u"(?<![A-Za-z0-9])(?:[A-Z]{2,3}|[a-z]{2,3}(?=[_-]|[0-9]))(?![A-Za-z])"_s);
        // An invalid pattern is remembered as none, and codeInName then finds nothing.
        if (!expression.isValid()) return std::nullopt;
        // Compiles the pattern now, so the cost falls on building the table and not on the first
        // search.
        expression.optimize();
        return expression;
    }();
    return pattern;
}

// Codes that are also common words or abbreviations.
const QSet<QString>& ambiguity() {
    // Holds codes as they look after normalizedCode, since codeInName tests them in that form.
    static const QSet<QString> table = [] {
        ++ambiguityBuilds;
        return QSet<QString>{u"AD"_s, u"AI"_s, u"AS"_s, u"BY"_s, u"DO"_s, u"IN"_s,
                             u"IS"_s, u"IT"_s, u"ME"_s, u"NO"_s, u"SS"_s, u"TO"_s};
    }();
    return table;
}

// ICU and Qt both use 16-bit units, so the text is lent without a copy. The pointer holds while
// the string lives and is not changed.
const UChar* utf16(const QString& text) { return reinterpret_cast<const UChar*>(text.utf16()); }

// Full-width forms of ASCII become ASCII, the ideographic space a space.
char32_t narrowed(char32_t c) {
    // The two ranges run in parallel 0xFEE0 apart: U+FF2A, the full-width J, becomes U+004A.
    if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
    if (c == 0x3000) return u' ';
    return c;
}

// Works unit by unit and keeps the length, so positions in the result are also positions in the
// input. Surrogates lie outside the converted ranges and pass through. Case is left alone, which
// codeInName relies on.
QString widthFolded(const QString& text) {
    QString result = text;
    for (QChar& c : result) c = QChar(char16_t(narrowed(c.unicode())));
    return result;
}

// Case, diacritic and width folding: full case folding, then the canonical
// decomposition without its non-spacing marks, then the width.
QString searchFolded(const QString& text) {
    // ICU functions take this status and do nothing once it holds a failure. After a failed step
    // the function falls back to lower case and width folding, which still finds plain names but
    // keeps accents.
    UErrorCode status = U_ZERO_ERROR;
    // Full folding grows a text by at most three times.
    std::vector<UChar> folded(std::size_t(text.size()) * 3 + 1);
    const int32_t length = u_strFoldCase(folded.data(), int32_t(folded.size()), utf16(text), int32_t(text.size()),
                                         U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return widthFolded(text.toLower());
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return widthFolded(text.toLower());
    // The string built here borrows the folded buffer, so that vector has to live until normalize
    // returns.
    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString(false, folded.data(), length), status);
    if (U_FAILURE(status)) return widthFolded(text.toLower());
    QString result;
    result.reserve(decomposed.length());
    for (int32_t i = 0; i < decomposed.length();) {
        // Steps by code point, since characters beyond the basic plane take two units.
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // Dropping the marks after decomposition is what lets "São Paulo" match "sao paulo" and
        // "Zürich" match "zurich".
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        const char32_t shown = narrowed(char32_t(c));
        result.append(QStringView(QChar::fromUcs4(shown)));
    }
    return result;
}

// Marks the word boundaries for Latin place names; digits and CJK characters count as boundaries.
bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Marks are included next to letters and numbers, so a character carrying a combining mark also
// ends the walk in leadingFlag.
bool isAlphanumeric(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }
bool isNumeric(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

bool isRegionalIndicator(UChar32 c) {
    return char32_t(c) >= kRegionalIndicatorA && char32_t(c) <= kRegionalIndicatorZ;
}

// One iterator per thread: making one costs more than a whole search.
icu::BreakIterator* characterBreaks() {
    // An iterator remembers its text and position, so threads cannot share one. The text it was
    // last given may be gone by the next call, therefore a user has to call setText before moving
    // it. If creation fails, the thread keeps a null pointer and leadingFlag gives up.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale keeps character boundaries independent of the user's language.
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

}  // namespace

// Trims and upper-cases, replaces an alias, then checks the shape and the region table. For
// example " uk " becomes "UK", then "GB", and is accepted, while "12" has the right shape but is
// no region.
std::optional<QString> NodeFlag::normalizedCode(const QString& text) {
    QString code = text.trimmed().toUpper();
    // Comes before the length check because most aliases have three letters.
    if (const auto alias = codeAliases().constFind(code); alias != codeAliases().constEnd()) code = *alias;
    // Two bytes in UTF-8 means two ASCII characters.
    if (code.size() != 2 || code.at(0).unicode() > 0x7F || code.at(1).unicode() > 0x7F) return std::nullopt;
    if (!regions().contains(code)) return std::nullopt;
    return code;
}

// Adds the offset to both letters: J is 74, and 74 + 127397 is U+1F1EF. It checks the length but
// neither the case nor the region, so pass an upper-case code, as normalizedCode and the location
// table provide.
std::optional<QString> NodeFlag::flag(const QString& code) {
    const QByteArray bytes = code.toUtf8();
    if (bytes.size() != 2) return std::nullopt;
    QString result;
    for (const char byte : bytes) result.append(QStringView(QChar::fromUcs4(char32_t(quint8(byte)) + kFlagOffset)));
    return result;
}

// Walks user-visible characters from the start and passes over symbols and spaces. "⚡ 🇯🇵 Tokyo"
// gives the Japanese flag at the third character, while "🚀JP" gives nothing because J ends the
// walk.
std::optional<QString> NodeFlag::leadingFlag(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // A letter or digit first ends the walk before it begins.
    const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
                               ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                               : text.at(0).unicode();
    // This early exit spares the common name that starts with a letter the cost of the iterator.
    if (isAlphanumeric(UChar32(first)) && !isRegionalIndicator(UChar32(first))) return std::nullopt;

    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return std::nullopt;
    // Read-only alias: the iterator reads only as far as five characters go.
    const icu::UnicodeString aliased(false, utf16(text), int32_t(text.size()));
    // The iterator keeps referring to this string, which must stay alive and unchanged through the
    // loop.
    breaks->setText(aliased);
    int32_t start = breaks->first();
    for (int character = 0; character < 5; ++character) {
        const int32_t end = breaks->next();
        if (end == icu::BreakIterator::DONE) return std::nullopt;
        std::vector<UChar32> scalars;
        for (int32_t i = start; i < end;) {
            const UChar32 c = aliased.char32At(i);
            i += U16_LENGTH(c);
            scalars.push_back(c);
        }
        // A flag is one character made of exactly two regional indicators; a lone indicator does
        // not count.
        if (scalars.size() == 2 && isRegionalIndicator(scalars[0]) && isRegionalIndicator(scalars[1])) {
            QString letters;
            // Taking the offset away again recovers the letters, so a written flag passes the same
            // check and aliases as a code.
            for (const UChar32 c : scalars) letters.append(QChar(char16_t(char32_t(c) - kFlagOffset)));
            // A pair that names no known region ends the search; later characters are not tried.
            const auto code = normalizedCode(letters);
            return code ? flag(*code) : std::nullopt;
        }
        // A letter, mark or number means the name proper has begun, and a flag after it is not a
        // leading one.
        for (const UChar32 c : scalars)
            if (isAlphanumeric(c)) return std::nullopt;
        start = end;
    }
    return std::nullopt;
}

// Looks for each table name in the folded text and keeps the best hit. Positions refer to the
// folded text, whose length can differ from the input, so they serve only for comparing hits with
// one another.
std::optional<QString> NodeFlag::codeInLocation(const QString& text) {
    const QString folded = searchFolded(text);
    const QString* bestCode = nullptr;
    qsizetype bestStart = -1;
    qsizetype bestLength = 0;
    for (const Location& location : locations()) {
        for (const QString& name : location.names) {
            if (name.size() > folded.size()) continue;
            const qsizetype at = folded.indexOf(name);
            if (at < 0) continue;
            // Table names are ASCII or CJK only, so one unit is one character.
            if (name.at(0).unicode() < 0x80) {
                const qsizetype after = at + name.size();
                if (at > 0 && isAsciiLetter(folded.at(at - 1))) continue;
                if (after < folded.size() && isAsciiLetter(folded.at(after))) continue;
            }
            // In "中国香港" both "中国" and the four-character Hong Kong name start at 0, and the longer
            // one wins, giving HK. The comparisons are strict, so on a full tie the earlier table
            // row stays.
            if (!bestCode || at < bestStart || (at == bestStart && name.size() > bestLength)) {
                // Points into the static table, which outlives the call.
                bestCode = &location.code;
                bestStart = at;
                bestLength = name.size();
            }
        }
    }
    if (!bestCode) return std::nullopt;
    return *bestCode;
}

// Tries the tag as a code first and as text holding a place name second, after removing a known
// key in front.
std::optional<QString> NodeFlag::codeInTag(const QString& tag) {
    const QString trimmed = tag.trimmed();
    const QString upper = trimmed.toUpper();
    // Applies when the whole tag equals one of these. "SS" would otherwise pass as a region code,
    // while "SS Tokyo" still goes on to the place search.
    if (upper == u"SS"_s || upper == u"IP"_s || upper == u"DNS"_s) return std::nullopt;
    QString text = trimmed;
    qsizetype separator = -1;
    // The first separator splits the tag, so later ones remain part of the value.
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed.at(i) == u':' || trimmed.at(i) == u'=') {
            separator = i;
            break;
        }
    }
    if (separator >= 0) {
        static const QSet<QString> keys{u"country"_s, u"region"_s, u"location"_s, u"地区"_s, u"地區"_s};
        // With an unknown key the whole tag is searched: "node: tokyo" still finds the place, but
        // "type:JP" yields no code. A space after the separator is harmless because normalizedCode
        // trims.
        if (keys.contains(trimmed.first(separator).toLower())) text = trimmed.sliced(separator + 1);
    }
    if (const auto code = normalizedCode(text)) return code;
    return codeInLocation(text);
}

std::optional<QString> NodeFlag::codeInName(const QString& name) {
    // Only the width is folded, as the pattern tells capitals from small letters.
    const QString folded = widthFolded(name);
    const auto& pattern = nameCodes();
    if (!pattern) return std::nullopt;
    auto matches = pattern->globalMatch(folded);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const auto code = normalizedCode(match.captured());
        // Many short words look like codes; in "VIP JP 1" the first match is no region and the
        // search moves on to "JP".
        if (!code) continue;
        if (!ambiguity().contains(*code)) return code;
        const qsizetype after = match.capturedEnd();
        // An ambiguous code counts only at the very start of the name and with something after it.
        if (match.capturedStart() != 0 || after >= folded.size()) continue;
        const QChar next = folded.at(after);
        const char32_t scalar = next.isHighSurrogate() && after + 1 < folded.size()
                                    ? QChar::surrogateToUcs4(next, folded.at(after + 1))
                                    : next.unicode();
        // "IN01" and "IT-2" are accepted, while "NO LOGS" is not, because a space follows. The
        // number test covers Unicode numbers beyond the ASCII digits, hence the surrogate handling
        // above.
        if (isNumeric(UChar32(scalar)) || next == u'-' || next == u'_' || next == u'/') return code;
    }
    return std::nullopt;
}

// A tag is tried completely, flag then code, before the next tag, so an earlier tag beats a later
// one that is more explicit. In the name, places come before letter codes: "US Tokyo" gives the
// Japanese flag.
std::optional<QString> NodeFlag::emoji(const QString& name, const QStringList& tags,
                                       const std::optional<QString>& regionCode) {
    for (const QString& tag : tags) {
        if (auto leading = leadingFlag(tag)) return leading;
        if (const auto code = codeInTag(tag)) return flag(*code);
    }
    if (regionCode) {
        // An unknown region code does not end the search; the name is still tried.
        if (const auto code = normalizedCode(*regionCode)) return flag(*code);
    }
    if (auto leading = leadingFlag(name)) return leading;
    if (const auto code = codeInLocation(name)) return flag(*code);
    if (const auto code = codeInName(name)) return flag(*code);
    return std::nullopt;
}

// The counters are read one after another, so a call made during building can show some tables as
// built and others not yet.
NodeFlag::TableBuilds NodeFlag::tableBuilds() {
    return {regionBuilds.load(), aliasBuilds.load(), locationBuilds.load(), nameCodeBuilds.load(),
            ambiguityBuilds.load()};
}

// Moves the building cost to a moment the caller chooses. The searches do not depend on it, since
// each table builds itself on first use, and calling it again builds nothing. The per-thread
// character iterator is not created here.
void NodeFlag::prepareTables() {
    regions();
    codeAliases();
    locations();
    nameCodes();
    ambiguity();
}

}  // namespace tessiv
