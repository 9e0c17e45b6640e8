#pragma once

#include "ui/ThemePalette.h"

#include <QEvent>
#include <QFont>

class QWidget;

namespace tessiv {

// A colour of a palette, named by its field: &ThemePalette::accent.
using PaletteColor = QColor ThemePalette::*;

// The palette every view draws with, looked up along the parent chain; a view
// outside any themed tree gets the green palette.
class ThemeContext {
public:
    static ThemePalette palette(const QWidget* widget);
    // Sets the palette of `root`'s tree and sends the change event to the
    // root and every descendant.
    static void set(QWidget* root, const ThemePalette& palette);

    static QEvent::Type changeEventType();
    // A theme change or anything else after which the looked-up palette may
    // differ (a new parent).
    static bool affectsPalette(const QEvent* event);
};

// The platform's system typeface at a size in device-independent pixels.
QFont systemFont(int pixelSize, QFont::Weight weight);

}  // namespace tessiv
