/*
 * Checks the startup card by its texts and by the pixels it draws. A view is built for one phase,
 * given a locale or a palette, and then asked for its strings or rendered into an image. Expected
 * widths come from the view's own limits and expected colours from the palette, so a change of
 * theme needs no change here.
 */
#include "app/StartupNodesLoadingView.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/ThemeContext.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace tessiv {
namespace {

TEST(StartupCard, TextsFollowTheWindowLanguage) {
    struct Case {
        QString locale, title, subtitle;
    };
    for (const Case& c : {Case{u"zh-Hans"_s, u"启动中..."_s, u"稍后即可操作"_s},
                          Case{u"en"_s, u"Starting up..."_s, u"You can continue shortly"_s}}) {
        SCOPED_TRACE(c.locale.toStdString());
        StartupNodesLoadingView view(StartupPhase::fetchingProfile);
        // The locale is set after construction, so the texts must follow a change and not be fixed
        // once in the constructor.
        view.setLocale(QLocale(c.locale));
        EXPECT_EQ(view.title(), c.title);
        EXPECT_EQ(view.subtitle(), c.subtitle);
        EXPECT_EQ(view.bar()->accessibleName(), c.locale == u"en"_s ? u"Loading progress"_s : u"加载进度"_s);
    }
}

// The bar's filled part ends at phase / 5 of its width, in the accent; the
// rest is the track.
TEST(StartupCard, BarFillsByPhaseAndTheCardStaysNarrowInALargeWindow) {
    const ThemePalette palette = ThemePalette::blue();
    for (int raw = 0; raw <= 5; ++raw) {
        SCOPED_TRACE(raw);
        // Dereferenced unchecked, because 0 to 5 are exactly the raw values that name a phase.
        StartupNodesLoadingView view(*startupPhaseFromRawValue(raw));
        ThemeContext::set(&view, palette);
        view.resize(1600, 1000);
        view.show();
        const QImage picture = view.grab().toImage();
        EXPECT_DOUBLE_EQ(view.progress(), raw / 5.0);
        EXPECT_LE(view.card()->width(), StartupNodesLoadingView::kMaximumCardWidth);
        EXPECT_LE(view.bar()->width(), StartupNodesLoadingView::kMaximumBarWidth);
        // Centred horizontally.
        const QRect card = view.card()->geometry();
        // One pixel of slack, since the centre of a rectangle with an even width is rounded to a
        // whole pixel.
        EXPECT_LE(std::abs(card.center().x() - view.rect().center().x()), 1);

        // The bar's position is mapped to the view's coordinates, because the picture shows the
        // whole view.
        const QRect bar(view.bar()->mapTo(&view, QPoint(0, 0)), view.bar()->size());
        const int y = bar.center().y();
        // One sample in each fifth, away from the borders at 0.2, 0.4, 0.6 and 0.8, where rounding
        // could decide. For phase 2 the fill ends at 0.4, so 0.05 and 0.35 show the accent and the
        // other three the track.
        for (const double at : {0.05, 0.35, 0.55, 0.75, 0.95}) {
            SCOPED_TRACE(at);
            const QColor pixel = picture.pixelColor(bar.left() + int(bar.width() * at), y);
            const QColor expected = at < raw / 5.0 ? palette.accent : palette.stroke;
            EXPECT_EQ(pixel.rgb(), expected.rgb());
        }
    }
}

}  // namespace
}  // namespace tessiv
