/*
 * Checks that the window follows its preferences while it is open, and that the devtool draws the
 * gallery in the theme it is asked for. The first test builds a window over in-memory defaults,
 * changes language and theme through the preferences object and reads the outcome back from the
 * window and its start-up view. The second runs the devtool as a separate process and searches the
 * PNG it wrote for palette colours.
 */
#include "app/StartupNodesLoadingView.h"
#include "app/TessivAppDelegate.h"
#include "app/TessivWindow.h"
#include "connection/ConnectionModel.h"

#include "support/MemoryUserDefaults.h"
#include "ui/AppPreferences.h"
#include "ui/BrandConfiguration.h"
#include "ui/widgets/ThemeContext.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

// Before start-up has begun the window shows the start-up card, in the
// chosen language and theme.
TEST(TessivWindow, ShowsTheNameInTheChosenLanguageAndTheme) {
    auto defaults = std::make_shared<testing::MemoryUserDefaults>();
    // Stored before the preferences object exists, so the blue palette below comes from a saved
    // choice and not from a later change.
    defaults->setValue(AppPreferences::kThemeKey, u"blue"_s);
    AppPreferences preferences(defaults);
    TessivAppDelegate delegate;
    ConnectionModel model;
    TessivWindow window(delegate, model, preferences, TessivWindowObjects::standard(defaults));
    EXPECT_EQ(window.windowTitle(), BrandConfiguration::name());
    ASSERT_NE(window.startupView(), nullptr);
    EXPECT_EQ(window.startupView()->title(), u"启动中..."_s);
    EXPECT_EQ(ThemeContext::palette(&window), ThemePalette::blue());

    preferences.setLanguage(AppLanguage::english);
    EXPECT_EQ(window.startupView()->title(), u"Starting up..."_s);
    EXPECT_EQ(window.locale().language(), QLocale::English);

    preferences.setTheme(ThemeColor::violet);
    EXPECT_EQ(ThemeContext::palette(&window), ThemePalette::violet());
    // The start-up view is asked separately because the new palette has to reach a child widget as
    // well as the window.
    EXPECT_EQ(ThemeContext::palette(window.startupView()), ThemePalette::violet());
}

// The gallery picture: every control and the four banner kinds.
TEST(Gallery, WritesAPictureOfEveryControlInTheChosenTheme) {
    const QString devtool = qEnvironmentVariable("TESSIV_BUILD_DIR") + u"/tools/devtool/tessiv-devtool"_s;
    const QString out = qEnvironmentVariable("TESSIV_BUILD_DIR") + u"/tests/ui/gallery-violet-en.png"_s;
    // Without this, a picture left by an earlier run could satisfy the checks below even if the
    // devtool wrote nothing.
    QFile::remove(out);
    QProcess process;
    process.start(devtool, {u"gallery"_s, u"--theme"_s, u"violet"_s, u"--lang"_s, u"en"_s, u"--out"_s, out});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage picture(out);
    ASSERT_FALSE(picture.isNull());
    // Looks for one pixel of exactly this colour; a blended edge pixel does not count. Alpha is
    // left out, since rgb() reports it as opaque on both sides.
    const auto has = [&](const QColor& colour) {
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.pixelColor(x, y).rgb() == colour.rgb()) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(ThemePalette::violet().accent));     // primary button
    EXPECT_TRUE(has(ThemePalette::violet().selection));  // selected sidebar row
    EXPECT_TRUE(has(ThemePalette::violet().canvas));
    EXPECT_TRUE(has(ThemePalette::violet().warning));    // warning and error banners
    EXPECT_FALSE(has(ThemePalette::green().canvas));

    // The raw theme names are mint, blue and violet, so "green" is an unknown theme although a
    // palette has that name; the devtool must end with status 2.
    QProcess refused;
    refused.start(devtool, {u"gallery"_s, u"--theme"_s, u"green"_s, u"--out"_s, out});
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_EQ(refused.exitCode(), 2);
}

}  // namespace
}  // namespace tessiv
