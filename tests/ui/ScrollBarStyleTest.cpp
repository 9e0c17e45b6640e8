// The kit's scroll bar, grabbed offscreen in two themes: a thin track with
// a darker handle where the view stands, no arrow buttons, shown only when
// the content overflows, and clicks that land where the handle is drawn.

#include "GrabChecks.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/ScrollBarStyle.h"
#include "ui/widgets/ThemeContext.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::composite;
using testing::expectColor;

// A white host, 240 by 200, filled by one scroll area. The content height decides whether the bar
// is needed: 150 fits, while 600 and 1200 overflow.
struct Scrolled {
    std::unique_ptr<QWidget> host = testing::root(Qt::white, {240, 200});
    QScrollArea* area = nullptr;
    QScrollBar* bar = nullptr;

    explicit Scrolled(int contentHeight) {
        auto* content = new QWidget;
        content->setMinimumHeight(contentHeight);
        area = makeScrollArea(content, host.get());
        area->setGeometry(host->rect());
        bar = area->verticalScrollBar();
        host->show();
        // Lets the layout settle, so that the bar's range and visibility are final before a test
        // reads them.
        QCoreApplication::processEvents();
    }

    // Asks the bar's style for the slider's rectangle, in the bar's own coordinates, from an
    // option filled by hand because QScrollBar's initStyleOption() is protected. The result is a
    // snapshot: call it again after the value changes.
    QRect handle() const {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    }
    // A point of the bar in the host's picture.
    QPoint inHost(QPoint local) const { return bar->mapTo(host.get(), local); }
};

// Weighted sum of the channels as stored, without undoing gamma. The weights add up to 1, so black
// gives 0 and white 1.
qreal luminance(const QColor& colour) {
    return 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
}

TEST(ScrollBarStyle, HandleIsTheDarkerPartAndStandsWhereTheViewDoesInEitherTheme) {
    struct Case {
        const char* name;
        ThemePalette theme;
        double position;  // of the range
    };
    const std::vector<Case> cases = {
        {"green at the top", ThemePalette::green(), 0.0},
        {"green in the middle", ThemePalette::green(), 0.5},
        {"violet at the bottom", ThemePalette::violet(), 1.0},
        {"violet in the middle", ThemePalette::violet(), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scrolled view(1200);
        ThemeContext::set(view.host.get(), c.theme);
        ASSERT_TRUE(view.bar->isVisible());
        // Compares pointers: the bar must use the one shared style object, not an equal copy.
        EXPECT_EQ(view.bar->style(), ScrollBarStyle::shared());
        EXPECT_EQ(view.bar->width(), ScrollBarStyle::kExtent);
        // Turns the fraction into a scroll value: with a maximum of 1000, 0.5 sets 500.
        view.bar->setValue(qRound(view.bar->maximum() * c.position));
        QCoreApplication::processEvents();

        const QImage image = view.host->grab().toImage();
        // The colours are layered in painting order, the track over the white host and then the
        // handle over that track, to get what the grab should contain.
        const QColor track = composite(ScrollBarStyle::trackColor(c.theme), Qt::white);
        const QColor handle = composite(ScrollBarStyle::handleColor(c.theme, false), track);
        EXPECT_LT(luminance(handle), luminance(track) - 0.15);

        // Read after the value is set, since the handle moves with it. Were the viewport the full
        // 200 pixels, 1200 of content would give a maximum of 1000 and a page step of 200, so a
        // handle of about 200 * 200 / 1200 = 33 pixels.
        const QRect drawn = view.handle();
        const int middle = ScrollBarStyle::kExtent / 2;
        // The handle's length is the share of the content in view.
        EXPECT_NEAR(drawn.height(), view.bar->height() * view.bar->pageStep() /
                                        double(view.bar->maximum() + view.bar->pageStep()), 1.5);
        expectColor(image, view.inHost({middle, drawn.center().y()}), handle, 3);
        // The track outside the handle, up to the bar's very ends: no arrows.
        const int free = c.position < 0.5 ? view.bar->height() - 3 : 3;
        // `free` is picked at an end the handle has left: near the bottom when the view is at the
        // top, otherwise 3 pixels from the top.
        expectColor(image, view.inHost({middle, free}), track, 3);
        if (c.position == 0.0) {
            EXPECT_LE(drawn.top(), 1);
        }
        if (c.position == 1.0) {
            EXPECT_GE(drawn.bottom(), view.bar->height() - 2);
        }
        // Beside the thin capsule the page shows.
        expectColor(image, view.inHost({0, drawn.center().y()}), Qt::white, 3);
    }
}

TEST(ScrollBarStyle, HasNoArrowButtonsAndAClickOnTheDrawnHandleDragsIt) {
    Scrolled view(1200);
    // The slider's value and position keep their defaults, as this option is only used to ask for
    // the arrow and end parts.
    QStyleOptionSlider option;
    option.initFrom(view.bar);
    option.orientation = Qt::Vertical;
    option.maximum = view.bar->maximum();
    option.pageStep = view.bar->pageStep();
    for (const auto sub : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarFirst,
                           QStyle::SC_ScrollBarLast}) {
        // An empty rectangle leaves such a part no area to draw or to hit.
        EXPECT_TRUE(view.bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, sub, view.bar).isEmpty());
    }

    const QRect drawn = view.handle();
    const QPoint grip = drawn.center();
    // Pressing at the centre of the computed rectangle shows that hit testing agrees with the
    // drawn geometry: the slider counts as held only if the press landed on it.
    QTest::mousePress(view.bar, Qt::LeftButton, {}, grip);
    EXPECT_TRUE(view.bar->isSliderDown());
    QTest::mouseMove(view.bar, grip + QPoint(0, 40));
    QTest::mouseRelease(view.bar, Qt::LeftButton, {}, grip + QPoint(0, 40));
    // With a 33 pixel handle on a 200 pixel bar, 167 pixels of travel cover a range of 1000, so 40
    // pixels scroll by about 240.
    EXPECT_GT(view.bar->value(), 0);
    // The handle moved with the pointer.
    EXPECT_NEAR(view.handle().center().y(), grip.y() + 40, 2);

    // A press on the bar's last pixels pages down; no arrow steps by a line.
    const int before = view.bar->value();
    QTest::mouseClick(view.bar, Qt::LeftButton, {}, {ScrollBarStyle::kExtent / 2, view.bar->height() - 2});
    // Less than a page may remain below, so the required step is capped at the distance to the
    // maximum. From 240 of 1000 with a page of 200, the value must grow by at least 200.
    EXPECT_GE(view.bar->value() - before, std::min(view.bar->pageStep(), view.bar->maximum() - before));
}

TEST(ScrollBarStyle, ShowsOnlyWhileTheContentOverflows) {
    Scrolled fits(150);
    EXPECT_FALSE(fits.bar->isVisible());
    Scrolled overflows(600);
    EXPECT_TRUE(overflows.bar->isVisible());
    // Shrinks the content of a live area, so the bar has to hide again and not merely start
    // hidden.
    overflows.area->widget()->setMinimumHeight(150);
    QCoreApplication::processEvents();
    EXPECT_FALSE(overflows.bar->isVisible());
}

TEST(ScrollBarStyle, RepaintsInTheNewThemeAndDarkensUnderThePointer) {
    Scrolled view(1200);
    const QRect drawn = view.handle();
    // One point serves all three grabs, because neither the theme change nor a press without
    // movement shifts the handle.
    const QPoint middle = view.inHost({ScrollBarStyle::kExtent / 2, drawn.center().y()});
    const QColor greenTrack = composite(ScrollBarStyle::trackColor(ThemePalette::green()), Qt::white);
    expectColor(view.host->grab().toImage(), middle,
                composite(ScrollBarStyle::handleColor(ThemePalette::green(), false), greenTrack), 3);

    // No events are processed before the next grab, so the new theme must already have reached the
    // bar when set() returns.
    ThemeContext::set(view.host.get(), ThemePalette::blue());
    const QColor blueTrack = composite(ScrollBarStyle::trackColor(ThemePalette::blue()), Qt::white);
    expectColor(view.host->grab().toImage(), middle,
                composite(ScrollBarStyle::handleColor(ThemePalette::blue(), false), blueTrack), 3);

    // The button stays down during the grab, since the shade from handleColor() with true is
    // expected while the handle is held.
    QTest::mousePress(view.bar, Qt::LeftButton, {}, drawn.center());
    expectColor(view.host->grab().toImage(), middle,
                composite(ScrollBarStyle::handleColor(ThemePalette::blue(), true), blueTrack), 3);
    QTest::mouseRelease(view.bar, Qt::LeftButton, {}, drawn.center());
}

}  // namespace
}  // namespace tessiv
