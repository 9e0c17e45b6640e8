/*
 * Pins the colours of the three palettes and the way a stored theme name leads to one of them.
 * Expected values are written out as plain numbers, so a change to a palette has to be repeated
 * here on purpose. The later tests check which colours come from Theme and that looking up a theme
 * gives the shared palette object itself.
 */
#include "ui/ThemePalette.h"

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(ThemePalette, ColoursAreTheThemesValues) {
    struct Case {
        const char* name;
        // Held by reference, which works because the palette functions return objects that outlive
        // this table.
        const ThemePalette& palette;
        std::array<QRgb, 13> colours;  // canvas ... selection
        std::array<QRgb, 3> hero;
    };
    const std::vector<Case> cases = {
        {"green", ThemePalette::green(),
         {0xF2F6EF, 0xE8F0E5, 0xFFFFFF, 0xF4F7F2, 0xDFE9DF, 0x162C23, 0x415D50, 0x50685B, 0xDDEDE2, 0x254D3B, 0x4C8C65,
          0x855824, 0xD2E7D6},
         {0xEEF6EB, 0xDDEEDF, 0xE8F1E3}},
        {"blue", ThemePalette::blue(),
         {0xF1F6FB, 0xE7F0F9, 0xFFFFFF, 0xF4F8FC, 0xDCE7F2, 0x142B40, 0x3D5972, 0x485F76, 0xDDEBF8, 0x25557D, 0x3976A4,
          0x855824, 0xD3E5F6},
         {0xEFF7FE, 0xDDECF9, 0xE6F1FB}},
        {"violet", ThemePalette::violet(),
         {0xF7F3FA, 0xF1EAF7, 0xFFFFFF, 0xF8F5FB, 0xE9DFF0, 0x2C1C3E, 0x59476F, 0x645475, 0xEDE2F6, 0x573D7D, 0x7956A2,
          0x855824, 0xE8DBF3},
         {0xF8F2FC, 0xEFE1F8, 0xF3EAF9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& p = c.palette;
        // The order here must match the order of the numbers in the table, because the two arrays
        // are compared by index.
        const std::array<QColor, 13> actual = {p.canvas, p.sidebar, p.panel, p.raised,  p.stroke, p.text,     p.secondary,
                                               p.muted,  p.mint,    p.accent, p.signal, p.warning, p.selection};
        for (std::size_t i = 0; i < actual.size(); ++i) {
            // The table gives 24-bit colours without alpha. Building the expected value with alpha
            // 255 also checks that the palette colour is opaque.
            EXPECT_EQ(actual[i].rgba(), qRgba(qRed(c.colours[i]), qGreen(c.colours[i]), qBlue(c.colours[i]), 255))
                << "field " << i;
        }
        // rgb() reports full alpha, so the same top byte is added to the table value before
        // comparing.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p.hero[i].rgb(), 0xFF000000 | c.hero[i]);
    }
}

TEST(ThemePalette, GreenIsBuiltFromThemeAndEveryPaletteSharesItsWarning) {
    EXPECT_EQ(ThemePalette::green().accent, Theme::accent());
    EXPECT_EQ(ThemePalette::green().canvas, Theme::canvas());
    EXPECT_EQ(ThemePalette::blue().warning, Theme::warning());
    EXPECT_EQ(ThemePalette::violet().warning, Theme::warning());
    EXPECT_NE(ThemePalette::violet().accent, Theme::accent());
}

// Names match exactly, including case. "green" selects nothing: the theme whose palette is green
// is stored as "mint".
TEST(ThemeColor, RawValuesSelectTheirPalettesExactly) {
    const std::vector<std::pair<QString, std::optional<ThemeColor>>> cases = {
        {u"mint"_s, ThemeColor::mint}, {u"blue"_s, ThemeColor::blue}, {u"violet"_s, ThemeColor::violet},
        {u"Mint"_s, std::nullopt},     {u"green"_s, std::nullopt},    {u""_s, std::nullopt},
    };
    for (const auto& [raw, expected] : cases) {
        SCOPED_TRACE(raw.toStdString());
        EXPECT_EQ(themeColorFromRaw(raw), expected);
        if (expected) {
            EXPECT_EQ(rawValue(*expected), raw);
        }
    }
    // Addresses are compared, not colours, so a lookup that returned an equal copy would fail.
    EXPECT_EQ(&ThemePalette::forTheme(ThemeColor::mint), &ThemePalette::green());
    EXPECT_EQ(&ThemePalette::forTheme(ThemeColor::blue), &ThemePalette::blue());
    EXPECT_EQ(&ThemePalette::forTheme(ThemeColor::violet), &ThemePalette::violet());
}

}  // namespace
}  // namespace tessiv
