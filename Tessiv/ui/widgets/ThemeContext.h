#pragma once

#include "ui/ThemePalette.h"

#include <QEvent>
#include <QFont>
#include <QLocale>
#include <QStringList>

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
// Only the size and weight are its own: a control given it takes its
// typeface from the application font, which follows the interface language.
QFont systemFont(int pixelSize, QFont::Weight weight);

// The faces interface text in `locale`'s language is drawn with: the
// desktop's face for that language first, so that its punctuation and
// digits take that language's shapes (a CJK face draws an English
// apostrophe full width), then the other language's face for what it lacks.
QStringList interfaceFamilies(const QLocale& locale);
// Makes the application font, and so every control's, draw in
// interfaceFamilies(locale).
void useInterfaceTypeface(const QLocale& locale);

}  // namespace tessiv
