#pragma once

#include <QString>
#include <QStringView>

#include "ui/TextMeasures.h"

namespace tessiv {

// Text rules that several panel records and operations share.

// Trimmed of white space and line breaks at both ends.
inline QString trimmedText(const QString& text) { return text.trimmed(); }

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t c);
bool containsLineBreak(QStringView text);

// A session's token as the gateway sends it: trimmed, and one "bearer " in
// any letter case dropped together with the spaces after it (a line break
// there is kept, so that the token's shape fails).
QString tokenAsSent(const QString& authorization);

}  // namespace tessiv
