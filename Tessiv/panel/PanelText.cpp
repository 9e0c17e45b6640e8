/*
 * Recognises line breaks by code point and reduces an authorization value to its bare token.
 */
#include "panel/PanelText.h"

#include <QChar>
#include <QList>

namespace tessiv {

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool containsLineBreak(QStringView text) {
    for (const char32_t codePoint : text.toUcs4()) {
        if (isLineBreak(codePoint)) return true;
    }
    return false;
}

QString tokenAsSent(const QString& authorization) {
    QStringView token = QStringView(authorization).trimmed();
    // The outer trim runs first, so "Bearer " with nothing after it shrinks to six characters,
    // misses this prefix and is returned as "Bearer". "BEARER  abc" gives "abc".
    if (token.left(7).compare(u"bearer ", Qt::CaseInsensitive) != 0) return token.toString();
    token = token.mid(7);
    // White space only: a line break stays.
    const auto isSpace = [](QChar c) { return c.isSpace() && !isLineBreak(c.unicode()); };
    while (!token.isEmpty() && isSpace(token.front())) token = token.mid(1);
    while (!token.isEmpty() && isSpace(token.back())) token.chop(1);
    return token.toString();
}

}  // namespace tessiv
