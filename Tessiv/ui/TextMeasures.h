#pragma once

#include <QFont>
#include <QString>
#include <QStringView>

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

// The start of a text as far as `lines` lines can show it, kReadableLineLength
// characters a line, cut between code points and ending in an ellipsis where
// it was cut; shorter text comes back as it is. What lies beyond is never
// drawn, so a label need not lay it out.
QString readablePrefix(const QString& text, int lines);

}  // namespace tessiv
