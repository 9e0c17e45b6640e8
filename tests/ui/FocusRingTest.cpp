// The theme's focus ring, grabbed offscreen in two themes: a solid line just
// inside the control's edge while it has the keyboard focus, nothing without.

#include "GrabChecks.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/TextLinkButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using testing::expectColor;
using testing::near;

// The pixels along the ring's top line, between the rounded corners.
std::vector<QColor> topLine(const QImage& image, QRect control, int radius) {
    // Works in the image's own pixels, so `control` has to be given in the coordinates of the
    // widget that was grabbed, and a widget unit has to equal one pixel.
    std::vector<QColor> line;
    const int y = control.top() + 2;  // the middle of a 2-wide line 1 unit in
    // The 2 beyond the radius keeps the samples off the corner curves. For the button at x 10, 160
    // wide, radius 10, `right()` is 169 and x runs from 22 to 156. A control too narrow for its
    // corners gives an empty line, and a caller's loop over it then checks nothing.
    for (int x = control.left() + radius + 2; x < control.right() - radius - 2; ++x) line.push_back(image.pixelColor(x, y));
    return line;
}

TEST(FocusRing, TheSharedButtonDrawsASolidRingOnlyWhileFocused) {
    struct Case {
        const char* name;
        ThemePalette theme;
        bool primary;
        QColor ring;
        // The colour expected under the ring's line while the button is unfocused.
        QColor fill;
    };
    // The primary button is filled with the accent itself, where an accent ring could not be told
    // from the fill, so its case expects white.
    const std::vector<Case> cases = {
        {"green secondary", ThemePalette::green(), false, ThemePalette::green().accent, ThemePalette::green().raised},
        {"violet secondary", ThemePalette::violet(), false, ThemePalette::violet().accent,
         ThemePalette::violet().raised},
        {"violet primary", ThemePalette::violet(), true, Qt::white, ThemePalette::violet().accent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = testing::root(Qt::white, {220, 60});
        ThemeContext::set(host.get(), c.theme);
        auto* button = new TessivButton(QStringLiteral("Close"), {.primary = c.primary}, host.get());
        button->setGeometry(10, 10, 160, 40);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        // Activation hands the focus to the first control; start without it.
        button->clearFocus();

        // Grabs the host rather than the button, because `geometry()` is in the parent's
        // coordinates.
        const QImage resting = host->grab().toImage();
        for (const QColor& pixel : topLine(resting, button->geometry(), 10)) {
            ASSERT_TRUE(near(pixel, c.fill, 3)) << "a ring without the focus";
        }
        // The reason matters as much as the focus: the ring answers to a focus that came from the
        // keyboard, and Tab stands for that here.
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = host->grab().toImage();
        // Unbroken from one corner to the other: not a dotted frame.
        for (const QColor& pixel : topLine(focused, button->geometry(), 10)) {
            ASSERT_TRUE(near(pixel, c.ring, 40)) << pixel.name().toStdString();
        }
        // On the side too, and the card's own border stays outside it.
        expectColor(focused, button->geometry().topLeft() + QPoint(2, 20), c.ring, 40);
        // Column 0 is the button's outermost, x 10 in the host, two columns outside the ring
        // sample at x 12. The primary case has no stroke colour to compare there.
        if (!c.primary) expectColor(focused, button->geometry().topLeft() + QPoint(0, 20), c.theme.stroke, 12);
    }
}

// Calls the painter helper directly on a plain widget, so the ring is the one thing that can
// change the image.
TEST(FocusRing, FollowsTheFocusPolicyAndTheTheme) {
    QWidget control;
    control.resize(80, 30);
    ThemeContext::set(&control, ThemePalette::blue());
    // Captures the control by reference, so a later call sees the focus policy as it is by then.
    const auto draw = [&control] {
        // A new QImage holds uninitialised pixels; the white fill gives the last check a known
        // background.
        QImage image(control.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        FocusRing::paintIfFocused(painter, control, QRectF(control.rect()), 8);
        return image;
    };
    control.setFocusPolicy(Qt::StrongFocus);
    control.show();
    control.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&control));
    // Activation focused it; the ring is for a focus from the keyboard.
    control.clearFocus();
    control.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control.hasFocus());
    expectColor(draw(), {2, 15}, ThemePalette::blue().accent, 40);
    // Changing the policy doesn't take the focus away, so the ring has to vanish because of the
    // policy alone. With nothing painted the pixel is still the exact white of the fill, hence a
    // tolerance of 0.
    control.setFocusPolicy(Qt::NoFocus);
    expectColor(draw(), {2, 15}, Qt::white, 0);
}

TEST(FocusRing, ACardRingsItsTextFieldOnlyUnderAKeyboardFocus) {
    auto host = testing::root(Qt::white, {220, 60});
    ThemeContext::set(host.get(), ThemePalette::green());
    auto* field = new QLineEdit;
    field->setFrame(false);
    TessivCard::styleField(field, ThemePalette::green());
    TessivCard* card = TessivCard::wrap(field, 8, std::nullopt, host.get());
    card->setGeometry(10, 10, 200, 40);
    host->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The top line's middle, clear of the caret at the field's start.
    const QPoint side = card->geometry().topLeft() + QPoint(100, 2);
    struct Case {
        const char* name;
        Qt::FocusReason reason;
        QColor expected;
    };
    const Case cases[] = {
        {"keyboard", Qt::TabFocusReason, ThemePalette::green().accent},
        {"mouse", Qt::MouseFocusReason, ThemePalette::green().panel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case leaves the field focused, and `setFocus` on a widget that already has
        // the focus would not deliver the new reason.
        field->clearFocus();
        expectColor(host->grab().toImage(), side, ThemePalette::green().panel, 12);
        field->setFocus(c.reason);
        // Without this the mouse case could pass simply because the field never got the focus.
        ASSERT_TRUE(field->hasFocus());
        expectColor(host->grab().toImage(), side, c.expected, 40);
    }
}

// Finds the glyphs' outer columns in an unfocused grab, then the ring's inner columns by comparing
// a focused grab with it, and requires a blank column between them on both sides.
TEST(FocusRing, ALinksRingClearsItsFirstAndLastGlyphs) {
    struct Case {
        const char* name;
        QString title;
        QString symbol;
        TextLinkLook look;
    };
    const Case cases[] = {
        {"Chinese", QStringLiteral("忘记密码？"), QString(), {}},
        {"English", QStringLiteral("Back to sign in"), QString(), {}},
        {"with a trailing arrow", QStringLiteral("All Nodes"), QStringLiteral("arrow.right"),
         {.symbolSize = 11, .gap = 4, .verticalPadding = 2, .side = TextLinkSymbolSide::trailing}},
        {"destructive", QStringLiteral("Cancel Order"), QString(), {.destructive = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = testing::root(Qt::white, {260, 60});
        ThemeContext::set(host.get(), ThemePalette::green());
        auto* link = new TextLinkButton(c.title, c.symbol, c.look, host.get());
        // At its size hint the link has no spare width, so the gap measured is the one its own
        // margins leave.
        link->resize(link->sizeHint());
        link->move(10, 10);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
        link->clearFocus();
        // The glyphs' columns, drawn without the ring.
        const QImage resting = link->grab().toImage();
        // Both bounds start beyond the opposite edge, so a link that draws nothing ends with
        // `left` greater than `right` and fails the check after the scan.
        int left = resting.width();
        int right = -1;
        for (int y = 0; y < resting.height(); ++y) {
            for (int x = 0; x < resting.width(); ++x) {
                if (near(resting.pixelColor(x, y), Qt::white, 24)) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        ASSERT_LE(left, right) << "the link drew nothing";
        link->setFocus(Qt::TabFocusReason);
        const QImage focused = link->grab().toImage();
        // The ring's columns: its sides, where the resting link is blank.
        int ringLeft = -1;
        int ringRight = resting.width();
        // Halfway down, the ring's sides run straight, clear of its corners and its top and bottom
        // lines.
        const int middle = resting.height() / 2;
        // Scans inwards and keeps the last column that differs, which is the inner edge of the
        // ring's left side. Glyphs look the same in both grabs and cancel out. The loop below
        // mirrors this from the right.
        for (int x = 0; x < resting.width() / 2; ++x) {
            if (!near(focused.pixelColor(x, middle), resting.pixelColor(x, middle), 24)) ringLeft = x;
        }
        for (int x = resting.width() - 1; x >= resting.width() / 2; --x) {
            if (!near(focused.pixelColor(x, middle), resting.pixelColor(x, middle), 24)) ringRight = x;
        }
        // A missing ring would leave -1 here, and the gap check below would then pass for any
        // glyphs starting after column 0.
        ASSERT_GE(ringLeft, 0) << "no ring on the left";
        ASSERT_LT(ringRight, resting.width()) << "no ring on the right";
        // A pixel of air at least between the ring and the glyphs.
        EXPECT_LT(ringLeft + 1, left);
        // With the ring's right side ending inwards at column 97, `right` may be 95 at most, which
        // leaves column 96 blank.
        EXPECT_GT(ringRight - 1, right);
    }
}

}  // namespace
}  // namespace tessiv
