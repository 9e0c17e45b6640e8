#include "screens/store/StorePlanContent.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <limits>
#include <optional>

namespace tessiv {

namespace {

using namespace Qt::StringLiterals;

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// Comments, declarations, whole embedded elements (script, style, …, up to
// their closing tag or the end) and any other tag. The attribute loops are
// possessive: they cannot give back what they took, so a tag that never
// closes fails in one pass instead of backtracking through its attributes,
// and the matches stay the same (a loop that stops before "/>" or ">" is
// exactly where the lazy form would have ended).
const QRegularExpression& htmlPattern() {
    static const QRegularExpression pattern(QStringLiteral("(?isx)\n"
                                                           "<!-- .*? (?: --> | \\z )\n"
                                                           "| <! [a-z] [^<>]* >\n"
                                                           "| < (script|style|iframe|object|template|svg|video|audio) (?=[\\s/>])\n"
                                                           "  (?: [^<>\"'/] | /(?!>) | \"[^\"]*\" | '[^']*' )*+\n"
                                                           "  (?: /> | > .*? (?: </ \\1 \\s* > | \\z ) )\n"
                                                           "| </? ([a-z][a-z0-9:_-]*) (?=[\\s/>])\n"
                                                           "  (?: [^<>\"'] | \"[^\"]*\" | '[^']*' )*+ >"),
                                            kUnicode);
    return pattern;
}

const QRegularExpression& entityPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("&(?:#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z][a-zA-Z0-9]{1,31});"), kUnicode);
    return pattern;
}

// Dashes, asterisks, plus signs and numbered markers need a blank after
// them; bullets and check signs (with an optional emoji selector) do not.
const QRegularExpression& leadingMarkerPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(?:(?:[-*+\\x{2013}\\x{2014}]|[0-9]+[.)])[\\t\\p{Zs}]+"
                       "|[\\x{2022}\\x{00B7}\\x{2023}\\x{25E6}\\x{25AA}\\x{25AB}\\x{25CF}\\x{25CB}\\x{2027}\\x{2219}"
                       "\\x{2713}\\x{2714}\\x{2611}\\x{2705}\\x{1F539}]\\x{FE0F}?[\\t\\p{Zs}]*)+"),
        kUnicode);
    return pattern;
}

const QSet<QString>& blockTags() {
    static const QSet<QString> tags = {"br", "div", "p",  "li", "ul", "ol", "hr", "blockquote",
                                       "dd", "dt",  "h1", "h2", "h3", "h4", "h5", "h6"};
    return tags;
}

const QHash<QString, QString>& namedEntities() {
    static const QHash<QString, QString> table = {
        {"amp", "&"},          {"lt", "<"},           {"gt", ">"},           {"quot", "\""},
        {"apos", "'"},         {"nbsp", " "},         {"ensp", " "},         {"emsp", " "},
        {"thinsp", " "},       {"ndash", u"\u2013"_s}, {"mdash", u"\u2014"_s}, {"hellip", u"\u2026"_s},
        {"middot", u"\u00B7"_s}, {"bull", u"\u2022"_s}, {"lsquo", u"\u2018"_s}, {"rsquo", u"\u2019"_s},
        {"ldquo", u"\u201C"_s}, {"rdquo", u"\u201D"_s}, {"copy", u"\u00A9"_s}, {"reg", u"\u00AE"_s},
        {"trade", u"\u2122"_s}, {"yen", u"\u00A5"_s},  {"euro", u"\u20AC"_s},  {"pound", u"\u00A3"_s},
        {"times", u"\u00D7"_s}, {"divide", u"\u00F7"_s}, {"plusmn", u"\u00B1"_s}, {"le", u"\u2264"_s},
        {"ge", u"\u2265"_s},   {"check", u"\u2713"_s}, {"checkmark", u"\u2713"_s},
    };
    return table;
}

// One reference as matched (ampersand to semicolon), or nothing when it
// names no character: an unknown name, a number beyond 32 bits, 0, a
// surrogate or beyond U+10FFFF.
std::optional<QString> decodeEntity(QStringView reference) {
    const QStringView body = reference.mid(1, reference.size() - 2);
    if (!body.startsWith(u'#')) {
        const auto found = namedEntities().constFind(body.toString().toLower());
        if (found == namedEntities().constEnd()) return std::nullopt;
        return *found;
    }
    QStringView digits = body.mid(1);
    int base = 10;
    if (digits.startsWith(u'x') || digits.startsWith(u'X')) {
        digits = digits.mid(1);
        base = 16;
    }
    quint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.isDigit() ? c.unicode() - '0' : (c.toLower().unicode() - 'a' + 10);
        value = value * static_cast<quint64>(base) + static_cast<quint64>(digit);
        if (value > std::numeric_limits<quint32>::max()) return std::nullopt;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) return std::nullopt;
    if (value == 160) return QStringLiteral(" ");
    const char32_t codePoint = static_cast<char32_t>(value);
    return QString::fromUcs4(&codePoint, 1);
}

// Replaces every match of `pattern`, found in one left-to-right pass over the
// original text, by what `replacement` gives for it; the output is never
// scanned again.
template <typename Replacement>
QString replaceAll(const QString& text, const QRegularExpression& pattern, Replacement replacement) {
    if (!pattern.isValid()) return text;
    QString result;
    qsizetype copied = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += replacement(match);
        copied = match.capturedEnd();
    }
    if (copied == 0) return text;
    result += QStringView(text).mid(copied);
    return result;
}

bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space and newlines: the separators (Zs, Zl, Zp), the tab, U+000A to
// U+000D and U+0085.
bool isBlank(QChar c) {
    const auto category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph || c == u'\t' || isLineBreak(c.unicode());
}

QStringView trimmed(QStringView line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isBlank(line[start])) ++start;
    while (end > start && isBlank(line[end - 1])) --end;
    return line.mid(start, end - start);
}

}  // namespace

QStringList StorePlanContent::lines(const QString& text) {
    const QString untagged = replaceAll(text, htmlPattern(), [](const QRegularExpressionMatch& match) {
        const QStringView tag = match.capturedView(2);
        return match.capturedStart(2) >= 0 && blockTags().contains(tag.toString().toLower()) ? QStringLiteral("\n") : QString();
    });
    const QString decoded = replaceAll(untagged, entityPattern(), [](const QRegularExpressionMatch& match) {
        return decodeEntity(match.capturedView()).value_or(match.captured());
    });

    QStringList result;
    const QRegularExpression& marker = leadingMarkerPattern();
    qsizetype start = 0;
    const qsizetype size = decoded.size();
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && !isLineBreak(decoded[i].unicode())) continue;
        QStringView line = trimmed(QStringView(decoded).mid(start, i - start));
        if (marker.isValid() && !line.isEmpty()) {
            const QRegularExpressionMatch found = marker.match(line);
            if (found.hasMatch()) line = trimmed(line.mid(found.capturedEnd()));
        }
        if (!line.isEmpty()) result.append(line.toString());
        // A carriage return and line feed pair is one break.
        if (i + 1 < size && decoded[i] == u'\r' && decoded[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    return result;
}

}  // namespace tessiv
