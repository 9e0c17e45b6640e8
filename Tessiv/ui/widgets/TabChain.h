#pragma once

#include <QList>

class QWidget;

namespace tessiv {

// Puts `stops` one right after another in the Tab order of their window, in
// the order given, which is the order a person reads them on screen. Nulls
// are skipped; hidden or disabled stops keep their place and Tab passes them.
void chainTabStops(const QList<QWidget*>& stops);

}  // namespace tessiv
