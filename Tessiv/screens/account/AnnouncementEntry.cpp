#include "AnnouncementEntry.h"

#include "ui/TextMeasures.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace tessiv {

namespace {

constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

// Replaces every match in one pass, building the output from the pieces
// between matches; a replacement is never scanned again. `append` writes the
// replacement of one match.
template <typename Append>
QString replaceAll(const QString& text, const QRegularExpression& pattern, Append append) {
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    if (!matches.hasNext()) return text;
    QString result;
    result.reserve(text.size());
    qsizetype last = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result.append(QStringView(text).mid(last, match.capturedStart() - last));
        append(match, result);
        last = match.capturedEnd();
    }
    result.append(QStringView(text).mid(last));
    return result;
}

auto replacedBy(QStringView replacement) {
    return [replacement](const QRegularExpressionMatch&, QString& out) { out.append(replacement); };
}

// A comment to its nearest end, or to the end of the text when unclosed.
const QRegularExpression& commentPattern() {
    static const QRegularExpression pattern(QStringLiteral("(?s)<!--.*?(?:-->|\\z)"), kOptions);
    return pattern;
}

// Script, style, iframe, svg, template and noscript with all they hold, to
// their closing tag or the end of the text. A self-closing svg, the usual
// inline icon, is one tag with nothing inside: only that tag goes, so an
// icon does not take the rest of the announcement with it. The attribute
// runs are possessive so an opening without ">" fails at once.
const QRegularExpression& embeddedPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(?is)<svg\\b[^<>]*+(?<=/)>"
                       "|<(script|style|iframe|svg|template|noscript)\\b[^<>]*+>.*?(?:</\\1\\s*+>|\\z)"),
        kOptions);
    return pattern;
}

// br tags and the closing tags of blocks.
const QRegularExpression& lineBreakPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("(?i)<\\s*+(?:br\\b[^<>]*+|/\\s*+(?:p|div|li|ul|ol|h[1-6]|blockquote|pre|tr)\\s*+)>"), kOptions);
    return pattern;
}

// Any other tag whose name starts with an ASCII letter.
const QRegularExpression& tagPattern() {
    static const QRegularExpression pattern(QStringLiteral("</?[A-Za-z][^<>]*+>"), kOptions);
    return pattern;
}

// [text](address) and ![alt](address).
const QRegularExpression& markdownLinkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("!?\\[([^\\[\\]\\r\\n]*+)\\]\\([^()\\[\\]\\r\\n]*+\\)"), kOptions);
    return pattern;
}

// A line feed, any run of spaces, tabs, carriage returns and line feeds, and
// the last line feed of that run. Written as repeated "blanks then line
// feed" so the run is taken without backtracking over it.
const QRegularExpression& blankLinesPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\n(?:[ \\t\\r]*+\\n)++"), kOptions);
    return pattern;
}

// Built once per process; stays absent if it cannot be built.
const QRegularExpression* entityPattern() {
    static const std::optional<QRegularExpression> pattern = [] {
        QRegularExpression built(
            QStringLiteral("&(?:#[0-9]{1,8}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z]{2,8});"));
        return built.isValid() ? std::optional(std::move(built)) : std::nullopt;
    }();
    return pattern ? &*pattern : nullptr;
}

bool isSeparatorOrBreak(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool isCombining(char32_t c) {
    // A joiner stays with what it follows, as a mark does.
    return isCombiningMark(c) || c == 0x200D;
}

// The code point at index, and how many code units it takes.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype index) {
    const QChar first = text[index];
    if (first.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(first, text[index + 1]), 2};
    return {first.unicode(), 1};
}

QString trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const auto [c, width] = codePointAt(text, begin);
        if (!isSeparatorOrBreak(c)) break;
        begin += width;
    }
    while (end > begin) {
        qsizetype start = end - 1;
        if (text[start].isLowSurrogate() && start > begin && text[start - 1].isHighSurrogate()) --start;
        if (!isSeparatorOrBreak(codePointAt(text, start).first)) break;
        end = start;
    }
    return text.mid(begin, end - begin);
}

// Every run of white space becomes one space; none at either end. A white
// space character carries the marks written after it, as one character.
QString collapsedLine(const QString& text) {
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    bool inSpace = false;
    for (qsizetype i = 0; i < text.size();) {
        const auto [c, width] = codePointAt(text, i);
        if (isSeparatorOrBreak(c) || (inSpace && isCombining(c))) {
            inSpace = true;
            pendingSpace = !result.isEmpty();
        } else {
            inSpace = false;
            if (pendingSpace) result.append(u' ');
            pendingSpace = false;
            result.append(QStringView(text).mid(i, width));
        }
        i += width;
    }
    return result;
}

}  // namespace

AnnouncementEntry::AnnouncementEntry(const PanelAnnouncement& announcement)
    : id(announcement.id),
      title(collapsedLine(plainText(announcement.title))),
      content(plainText(announcement.content)),
      publishedAt(announcement.publishedAt) {}

QString AnnouncementEntry::plainText(const QString& text) {
    QString result = replaceAll(text, commentPattern(), replacedBy({}));
    result = replaceAll(result, embeddedPattern(), replacedBy({}));
    result = replaceAll(result, lineBreakPattern(), replacedBy(u"\n"));
    result = replaceAll(result, tagPattern(), replacedBy({}));
    result = replaceAll(result, markdownLinkPattern(),
                        [](const QRegularExpressionMatch& match, QString& out) { out.append(match.capturedView(1)); });
    result = decodeEntities(result);
    result = replaceAll(result, blankLinesPattern(), replacedBy(u"\n\n"));
    return trimmed(result);
}

QString AnnouncementEntry::decodeEntities(const QString& text) {
    const QRegularExpression* pattern = entityPattern();
    if (!pattern) return text;
    return replaceAll(text, *pattern, [](const QRegularExpressionMatch& match, QString& out) {
        const QStringView written = match.capturedView();
        if (const std::optional<QString> value = decoded(written))
            out.append(*value);
        else
            out.append(written);
    });
}

std::optional<QString> AnnouncementEntry::decoded(QStringView reference) {
    static constexpr std::array<std::pair<QStringView, char16_t>, 11> kNamed{{
        {u"&amp;", u'&'},
        {u"&lt;", u'<'},
        {u"&gt;", u'>'},
        {u"&quot;", u'"'},
        {u"&apos;", u'\''},
        {u"&nbsp;", u' '},
        {u"&hellip;", u'\u2026'},
        {u"&mdash;", u'\u2014'},
        {u"&ndash;", u'\u2013'},
        {u"&ldquo;", u'\u201C'},
        {u"&rdquo;", u'\u201D'},
    }};
    for (const auto& [name, value] : kNamed) {
        if (reference == name) return QString(QChar(value));
    }
    if (!reference.startsWith(u"&#") || !reference.endsWith(u';')) return std::nullopt;
    QStringView digits = reference.mid(2, reference.size() - 3);
    int base = 10;
    if (!digits.isEmpty() && (digits.front() == u'x' || digits.front() == u'X')) {
        digits = digits.mid(1);
        base = 16;
    }
    if (digits.isEmpty()) return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, base);
    if (!ok) return std::nullopt;
    if ((value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) return std::nullopt;
    const auto category = QChar::category(char32_t(value));
    if (category == QChar::Other_Control || category == QChar::Other_Format) return std::nullopt;
    const char32_t scalar = value;
    return QString::fromUcs4(&scalar, 1);
}

}  // namespace tessiv
