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

}  // namespace tessiv
