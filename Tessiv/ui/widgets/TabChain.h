#pragma once

#include <QList>

class QWidget;

namespace tessiv {

// Puts `stops` one right after another in the Tab order of their window, in
// the order given, which is the order a person reads them on screen. Nulls
// are skipped; hidden or disabled stops keep their place and Tab passes them.
void chainTabStops(const QList<QWidget*>& stops);

// Puts the Tab stops inside `parts`, each part's in its own order and the
// parts in the order given, where `holder` stands in the Tab order. For
// content built after the rest of its window (rows made as they scroll into
// sight), whose controls Qt would otherwise append at the window's end.
void chainInPlace(QWidget& holder, const QList<QWidget*>& parts);

}  // namespace tessiv
