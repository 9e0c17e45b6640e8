#pragma once

#include <QString>
#include <QStringList>

namespace tessiv {

// A plan's description, as the panel's operators write it (plain text or an
// HTML fragment), turned into display lines: tags removed (block tags break
// the line), character references decoded once, leading list markers
// removed, lines trimmed and empty ones dropped. Pure, never fails, no length
// limit; the lines are shown as plain text.
class StorePlanContent {
public:
    static QStringList lines(const QString& text);
};

}  // namespace tessiv
