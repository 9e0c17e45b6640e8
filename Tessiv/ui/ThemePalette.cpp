/*
 * Holds the fixed colours of the three themes and converts a theme to and from its stored text.
 * Each palette is built on first use and handed out by const reference, valid until the program
 * ends, with forTheme() choosing among them. The green palette takes most of its colours from the
 * Theme functions, while blue and violet bring their own and share only the warning colour with
 * it.
 */
#include "ui/ThemePalette.h"

namespace tessiv {
namespace {

// QColor::fromRgb() ignores the alpha bits, so six-digit values, whose alpha is zero, still come
// out opaque.
QColor rgb(QRgb value) { return QColor::fromRgb(value); }

}  // namespace

QString rawValue(ThemeColor theme) {
    switch (theme) {
        case ThemeColor::mint: return QStringLiteral("mint");
        case ThemeColor::blue: return QStringLiteral("blue");
        case ThemeColor::violet: return QStringLiteral("violet");
    }
    // Reached only by a value outside the enumeration, which counts as mint, as in forTheme().
    return QStringLiteral("mint");
}

std::optional<ThemeColor> themeColorFromRaw(const QString& raw) {
    // Comparing with rawValue() keeps the spellings in one place. The match is exact, so "Mint"
    // gives nothing. A new theme must be added to this list too, or its stored text will not be
    // read back.
    for (const auto theme : {ThemeColor::mint, ThemeColor::blue, ThemeColor::violet}) {
        if (raw == rawValue(theme)) return theme;
    }
    return std::nullopt;
}

namespace Theme {
// Function-local statics: made once on first use, safe from any thread.
const QColor& canvas() { static const QColor c = rgb(0xF2F6EF); return c; }
const QColor& sidebar() { static const QColor c = rgb(0xE8F0E5); return c; }
const QColor& raised() { static const QColor c = rgb(0xF4F7F2); return c; }
const QColor& stroke() { static const QColor c = rgb(0xDFE9DF); return c; }
const QColor& text() { static const QColor c = rgb(0x162C23); return c; }
const QColor& secondary() { static const QColor c = rgb(0x415D50); return c; }
const QColor& muted() { static const QColor c = rgb(0x50685B); return c; }
const QColor& mint() { static const QColor c = rgb(0xDDEDE2); return c; }
const QColor& accent() { static const QColor c = rgb(0x254D3B); return c; }
const QColor& signal() { static const QColor c = rgb(0x4C8C65); return c; }
const QColor& warning() { static const QColor c = rgb(0x855824); return c; }
}  // namespace Theme

const ThemePalette& ThemePalette::green() {
    // Values are matched to fields by position, and nearly all are QColor, so a swapped pair still
    // compiles. Keep the order of the struct: the white is `panel`, the inner braces are `hero`.
    static const ThemePalette palette{Theme::canvas(), Theme::sidebar(),   QColor(Qt::white), Theme::raised(),
                                      Theme::stroke(), Theme::text(),      Theme::secondary(), Theme::muted(),
                                      Theme::mint(),   Theme::accent(),    Theme::signal(),    Theme::warning(),
                                      rgb(0xD2E7D6),   {rgb(0xEEF6EB), rgb(0xDDEEDF), rgb(0xE8F1E3)}};
    return palette;
}

const ThemePalette& ThemePalette::blue() {
    // Field names stand for roles, not hues: `mint` is the pale blue 0xDDEBF8 here.
    static const ThemePalette palette{rgb(0xF1F6FB), rgb(0xE7F0F9), QColor(Qt::white), rgb(0xF4F8FC), rgb(0xDCE7F2),
                                      rgb(0x142B40), rgb(0x3D5972), rgb(0x485F76),     rgb(0xDDEBF8), rgb(0x25557D),
                                      rgb(0x3976A4), Theme::warning(), rgb(0xD3E5F6),
                                      {rgb(0xEFF7FE), rgb(0xDDECF9), rgb(0xE6F1FB)}};
    return palette;
}

const ThemePalette& ThemePalette::violet() {
    static const ThemePalette palette{rgb(0xF7F3FA), rgb(0xF1EAF7), QColor(Qt::white), rgb(0xF8F5FB), rgb(0xE9DFF0),
                                      rgb(0x2C1C3E), rgb(0x59476F), rgb(0x645475),     rgb(0xEDE2F6), rgb(0x573D7D),
                                      rgb(0x7956A2), Theme::warning(), rgb(0xE8DBF3),
                                      {rgb(0xF8F2FC), rgb(0xEFE1F8), rgb(0xF3EAF9)}};
    return palette;
}

const ThemePalette& ThemePalette::forTheme(ThemeColor theme) {
    switch (theme) {
        case ThemeColor::mint: return green();
        case ThemeColor::blue: return blue();
        case ThemeColor::violet: return violet();
    }
    return green();
}

}  // namespace tessiv
