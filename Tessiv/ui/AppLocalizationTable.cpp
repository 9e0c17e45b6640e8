/*
 * Hands out one shared table, built on the first call and then reused.
 */
#include "ui/Localization.h"

namespace tessiv {

const QHash<QString, QString>& AppLocalization::english() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> rows;
        return rows;
    }();
    return table;
}

}  // namespace tessiv
