#pragma once

#include <QString>
#include <QStringView>

namespace tessiv {

// Text rules that several panel records and operations share.

// True when a code point is a control (Cc) or format (Cf) character: line
// breaks, tabs, NUL, zero-width and direction marks.
bool hasControlCharacter(QStringView text);

// Trimmed of white space and line breaks at both ends.
inline QString trimmedText(const QString& text) { return text.trimmed(); }

// The length in UTF-8 bytes.
qsizetype utf8Size(QStringView text);

}  // namespace tessiv
