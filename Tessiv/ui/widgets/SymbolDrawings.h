#pragma once

#include "ui/widgets/SymbolIcon.h"

#include <QHash>
#include <QString>

namespace tessiv {

// The symbols of the window and its screens beyond the banners' own: one
// drawing per name, whichever screen asks first.
void addSymbolDrawings(QHash<QString, SymbolIcon::Drawing>& table);

}  // namespace tessiv
