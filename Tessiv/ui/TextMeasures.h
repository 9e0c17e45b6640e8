#pragma once

#include <QFont>
#include <QString>
#include <QStringView>

#include <optional>

namespace tessiv {

// Text checks that records from the panel and the subscription profile share.
// They work on code points, so a character outside the BMP counts once.

// True when a code point is a control (Cc) or format (Cf) character: line
// breaks, tabs, NUL, zero-width and direction marks.
bool hasControlCharacter(QStringView text);

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t c);
bool containsLineBreak(QStringView text);

// The length in UTF-8 bytes; a lone surrogate counts as U+FFFD would.
qsizetype utf8Size(QStringView text);

// The text as it fits in `lines` lines of `width` pixels in `font`, broken
// anywhere: unchanged when it fits, else shortened in the middle around an
// ellipsis, keeping as much of both ends as fits. Needs a GUI application.
QString elidedMiddle(const QString& text, const QFont& font, int width, int lines);

// No line of a window shows more characters than this.
inline constexpr qsizetype kReadableLineLength = 1024;

// Unicode's stream-safe form holds no more than 30 combining marks in a row.
// More stack on one letter where nobody can tell them apart, and shaping
// them costs far more than their number, so text is shown without them.
inline constexpr qsizetype kLongestMarkRun = 30;

// Whether a code point is a combining mark (Mn, Mc or Me).
bool isCombiningMark(char32_t c);

struct TextSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The first run of combining marks, counted from `from`, that goes past
// kLongestMarkRun before `until`: from its first mark past the limit to the
// run's end, however far beyond `until` that lies. Nothing when none does.
std::optional<TextSpan> nextExcessMarks(QStringView text, qsizetype from, qsizetype until);

// The text without the marks nextExcessMarks() finds in it.
QString withoutExcessMarks(const QString& text);

// The start of a text as far as `lines` lines can show it, kReadableLineLength
// characters a line, cut between code points and ending in an ellipsis where
// it was cut, without marks past kLongestMarkRun in a row; other text comes
// back as it is. What lies beyond is never drawn, so a label need not lay it
// out.
QString readablePrefix(const QString& text, int lines);

}  // namespace tessiv
