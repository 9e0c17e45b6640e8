#include "ui/TextMeasures.h"

#include <QChar>
#include <algorithm>
#include <QTextLayout>

namespace tessiv {

bool hasControlCharacter(QStringView text) {
    // Walks the code units without copying: profiles run this on every name.
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return true;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool containsLineBreak(QStringView text) {
    // Every line break is a BMP character: code units suffice.
    for (const QChar c : text) {
        if (isLineBreak(c.unicode())) return true;
    }
    return false;
}

qsizetype utf8Size(QStringView text) {
    qsizetype size = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            size += 1;
        } else if (unit < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            size += 4;
            ++i;
        } else {
            size += 3;
        }
    }
    return size;
}

namespace {

bool fitsInLines(const QString& text, const QFont& font, int width, int lines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (++count > lines) break;
    }
    layout.endLayout();
    return count <= lines;
}

}  // namespace

QString elidedMiddle(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0 || fitsInLines(text, font, width, lines)) return text;
    // The most characters kept, split between head and tail, that still fit.
    const auto candidate = [&](qsizetype kept) {
        qsizetype head = (kept + 1) / 2;
        qsizetype tail = kept - head;
        // Never half of a surrogate pair at either cut.
        if (head > 0 && text[head - 1].isHighSurrogate()) --head;
        if (tail > 0 && text[text.size() - tail].isLowSurrogate()) --tail;
        return text.left(head) + QChar(0x2026) + text.right(tail);
    };
    qsizetype low = 0;
    qsizetype high = text.size() - 1;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (fitsInLines(candidate(middle), font, width, lines))
            low = middle;
        else
            high = middle - 1;
    }
    return candidate(low);
}

bool isCombiningMark(char32_t c) {
    // The combining diacritical marks come first: text that is nothing else
    // is read at the speed of a comparison.
    if (c < 0x300) return false;
    if (c <= 0x36F) return true;
    switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            return true;
        default:
            return false;
    }
}

namespace {

// The code point at `at` and its length in code units; a lone surrogate is one unit.
char32_t codePointAt(QStringView text, qsizetype at, qsizetype& length) {
    const char16_t unit = text[at].unicode();
    if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(unit, text[at + 1].unicode());
    }
    length = 1;
    return unit;
}

// The end of the run of combining marks that goes on at `at`. A run may be
// megabytes long: the common marks are passed a unit at a time, undecoded.
qsizetype markRunEnd(QStringView text, qsizetype at) {
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    while (at < size) {
        while (at < size && char16_t(units[at] - 0x300) <= 0x6F) ++at;
        qsizetype length = 1;
        if (at == size || !isCombiningMark(codePointAt(text, at, length))) break;
        at += length;
    }
    return at;
}

}  // namespace

std::optional<TextSpan> nextExcessMarks(QStringView text, qsizetype from, qsizetype until) {
    until = std::min(until, text.size());
    qsizetype run = 0;
    qsizetype length = 1;
    for (qsizetype at = std::max<qsizetype>(0, from); at < until; at += length) {
        if (!isCombiningMark(codePointAt(text, at, length))) {
            run = 0;
            continue;
        }
        if (++run <= kLongestMarkRun) continue;
        return TextSpan{at, markRunEnd(text, at + length)};
    }
    return std::nullopt;
}

QString withoutExcessMarks(const QString& text) {
    auto excess = nextExcessMarks(text, 0, text.size());
    if (!excess) return text;
    QString kept;
    qsizetype from = 0;
    while (excess) {
        kept += QStringView(text).mid(from, excess->start - from);
        from = excess->end;
        excess = nextExcessMarks(text, from, text.size());
    }
    kept += QStringView(text).mid(from);
    return kept;
}

QString readablePrefix(const QString& text, int lines) {
    const qsizetype limit = std::max(1, lines) * kReadableLineLength;
    if (text.size() <= limit) return withoutExcessMarks(text);
    qsizetype cut = limit;
    if (text[cut - 1].isHighSurrogate()) --cut;
    return withoutExcessMarks(text.left(cut)) + QChar(0x2026);
}

}  // namespace tessiv
