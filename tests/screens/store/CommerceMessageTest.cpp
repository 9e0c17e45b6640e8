/*
 * Renders CommerceMessage cards off screen and checks their size, colours, text layout and
 * accessibility. The pixel tests set a theme, size the card and grab it, then compare the image
 * with that theme's palette. Labels are found by their text, and their geometry says which part of
 * the image to look at, which works as long as one widget point is one image pixel.
 */
#include "screens/store/CommerceMessage.h"

#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tessiv;

namespace {

// The tolerance applies to the sum of the three channel differences, not to each one: differences
// of 10, 20 and 10 just pass at 40. Alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// For each text line in `area` (a run of pixel rows that hold ink, pixels
// far from `background`): the centre between its leftmost and rightmost ink,
// relative to the area.
std::vector<double> lineCentres(const QImage& image, const QRect& area, const QColor& background) {
    std::vector<double> centres;
    // -1 means that no text line is open.
    int left = -1;
    int right = -1;
    // Runs one row past the bottom. The inner loop's condition keeps that row from being read, so
    // it counts as blank and closes a line that touches the edge.
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        int rowLeft = -1;
        int rowRight = -1;
        for (int x = area.left(); y <= area.bottom() && x <= area.right(); ++x) {
            // The wide tolerance keeps faint smoothed edges from counting as ink.
            if (near(image.pixelColor(x, y), background, 120)) continue;
            if (rowLeft < 0) rowLeft = x;
            rowRight = x;
        }
        if (rowLeft >= 0) {
            // A line spans the outermost ink of all its rows: rows reaching from 10 to 40 and from
            // 8 to 35 give 8 to 40, with the centre at 24.
            left = left < 0 ? rowLeft : std::min(left, rowLeft);
            right = std::max(right, rowRight);
        } else if (left >= 0) {
            // A blank row ends the line, so neighbouring lines need at least one row without ink
            // between them.
            centres.push_back((left + right) / 2.0 - area.left());
            left = right = -1;
        }
    }
    return centres;
}

// Matches the whole text and returns the first hit, or null if there is none, which callers have
// to check.
ThemedLabel* labelWithText(QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<ThemedLabel*>()) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

}  // namespace

// The card is asked to be 40 high and has to come out at its minimum height. It is built without
// an action builder, so it has no actions widget.
TEST(commerceMessage, NeverShorterThanItsMinimumAndDrawsTheIconInAccent) {
    CommerceMessage card(QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("Nothing here"),
                         QStringLiteral("One line."));
    ThemeContext::set(&card, ThemePalette::forTheme(ThemeColor::blue));
    card.resize(420, 40);
    const QImage image = card.grab().toImage();
    EXPECT_EQ(image.height(), CommerceMessage::kMinimumHeight);
    EXPECT_EQ(card.actions(), nullptr);

    // The icon sits centred above the title, in the theme's accent.
    const QLabel* title = labelWithText(card, QStringLiteral("Nothing here"));
    ASSERT_NE(title, nullptr);
    const QColor accent = ThemePalette::forTheme(ThemeColor::blue).accent;
    int accentPixels = 0;
    for (int y = 0; y < title->geometry().top(); ++y) {
        // A strip 25 pixels wide around the middle, from 198 to 222 on this card, and only above
        // the title, so an icon placed elsewhere isn't counted.
        for (int x = card.width() / 2 - 12; x <= card.width() / 2 + 12; ++x) {
            if (near(image.pixelColor(x, y), accent)) ++accentPixels;
        }
    }
    // Asks for a solid amount of accent colour, not an exact count, since smoothed edge pixels
    // fall outside the tolerance.
    EXPECT_GT(accentPixels, 100);
}

// At a width of 300 the detail has to wrap. Its lines differ in length, so left-aligned text would
// give centres that move from line to line.
TEST(commerceMessage, WrappedDetailLinesAreCentredAndActionsFollow) {
    const QString detail = QStringLiteral(
        "Pay or cancel your unpaid order before creating a new one. Then come back here and choose a plan again, "
        "short line.");
    int built = 0;
    CommerceMessage card(QStringLiteral("clock"), QStringLiteral("Blocked"), detail, [&built] {
        ++built;
        return new TessivButton(QStringLiteral("View Orders"), {true});
    });
    ThemeContext::set(&card, ThemePalette::forTheme(ThemeColor::mint));
    card.resize(300, 300);
    // Takes the height the card wants at this width, or its size hint if it reports none, so that
    // no line is cut off.
    card.resize(300, card.heightForWidth(300) > 0 ? card.heightForWidth(300) : card.sizeHint().height());
    const QImage image = card.grab().toImage();
    // Neither resizing nor painting may run the builder again.
    EXPECT_EQ(built, 1);
    ASSERT_NE(card.actions(), nullptr);

    const QLabel* text = labelWithText(card, detail);
    ASSERT_NE(text, nullptr);
    // Plain text keeps markup in a message from being interpreted.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    const QRect area = text->geometry();
    const std::vector<double> centres = lineCentres(image, area, ThemePalette::forTheme(ThemeColor::mint).panel);
    // Several lines of different lengths, each centred within a few pixels.
    ASSERT_GE(centres.size(), 3u);
    // The few points of slack allow for the space around the outer letters, which is part of the
    // line but not ink.
    for (const double centre : centres) EXPECT_NEAR(centre, area.width() / 2.0, 4.0);
    // The actions come below the detail, at least 11 + 4 points lower.
    EXPECT_GE(card.actions()->geometry().top() - area.bottom(), 15);
}

TEST(commerceMessage, TitleIsAHeadingAndTheIconIsHidden) {
    CommerceMessage card(QStringLiteral("clock"), QStringLiteral("Sign in"), QStringLiteral("Sign in to buy a plan."));
    card.resize(400, 200);
    // A widget that isn't shown reports itself as invisible, so without this each child would
    // count as hidden below.
    card.show();
    ThemedLabel* title = labelWithText(card, QStringLiteral("Sign in"));
    ASSERT_NE(title, nullptr);
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Sign in"));
    QAccessibleInterface* detail = QAccessible::queryAccessibleInterface(labelWithText(card, QStringLiteral("Sign in to buy a plan.")));
    ASSERT_NE(detail, nullptr);
    EXPECT_NE(detail->role(), QAccessible::Heading);
    int hidden = 0;
    for (QWidget* child : card.findChildren<QWidget*>()) {
        // Labels are skipped, and this card has no actions, so the one remaining part marked
        // invisible is the icon.
        if (qobject_cast<QLabel*>(child)) continue;
        QAccessibleInterface* part = QAccessible::queryAccessibleInterface(child);
        if (part && part->state().invisible) ++hidden;
    }
    EXPECT_EQ(hidden, 1);
}
