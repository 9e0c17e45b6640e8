#pragma once

#include <QColor>
#include <QMetaType>
#include <QString>

#include <array>
#include <optional>

namespace tessiv {

// The user's colour theme; the raw values are what the preferences store.
enum class ThemeColor { mint, blue, violet };

QString rawValue(ThemeColor theme);
std::optional<ThemeColor> themeColorFromRaw(const QString& raw);

// The named colours of one theme. Views read it from their theme context,
// never from the user's choice.
struct ThemePalette {
    QColor canvas;
    QColor sidebar;
    QColor panel;
    QColor raised;
    QColor stroke;
    QColor text;
    QColor secondary;
    QColor muted;
    QColor mint;
    QColor accent;
    QColor signal;
    QColor warning;
    QColor selection;
    std::array<QColor, 3> hero;

    static const ThemePalette& green();
    static const ThemePalette& blue();
    static const ThemePalette& violet();
    static const ThemePalette& forTheme(ThemeColor theme);

    friend bool operator==(const ThemePalette&, const ThemePalette&) = default;
};

// The green palette's base colours and the warning colour every palette
// shares; the brand mark's fallback symbol uses Theme::accent() whatever the theme.
namespace Theme {
const QColor& canvas();
const QColor& sidebar();
const QColor& raised();
const QColor& stroke();
const QColor& text();
const QColor& secondary();
const QColor& muted();
const QColor& mint();
const QColor& accent();
const QColor& signal();
const QColor& warning();
}  // namespace Theme

}  // namespace tessiv

Q_DECLARE_METATYPE(tessiv::ThemePalette)
