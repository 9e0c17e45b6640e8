#include "panel/PanelText.h"

#include <QChar>
#include <QList>

namespace tessiv {

bool hasControlCharacter(QStringView text) {
    for (const char32_t codePoint : text.toUcs4()) {
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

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
    if (token.left(7).compare(u"bearer ", Qt::CaseInsensitive) != 0) return token.toString();
    token = token.mid(7);
    // White space only: a line break stays.
    const auto isSpace = [](QChar c) { return c.isSpace() && !isLineBreak(c.unicode()); };
    while (!token.isEmpty() && isSpace(token.front())) token = token.mid(1);
    while (!token.isEmpty() && isSpace(token.back())) token.chop(1);
    return token.toString();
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
            size += 3;  // also a lone surrogate, written as U+FFFD
        }
    }
    return size;
}

}  // namespace tessiv
