/*
 * Drives a picker and its popup list with synthetic mouse and key events, then checks their state,
 * geometry, accessibility and grabbed pixels. Each test builds a fresh PickerBed, opens the list
 * by click, Space or showPopup() where it needs one, and reads it through popup(), which the tests
 * expect to be null again once the list has closed. Colours are compared with the palette set on
 * the host, while positions come from rowRect() and the classes' own constants.
 */
#include "ui/widgets/TessivPicker.h"
#include "ui/widgets/ThemeContext.h"

#include "PixelChecks.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

using testing::countNear;
using testing::expectColor;

// A themed host with a picker of the billing periods.
struct PickerBed {
    explicit PickerBed(const ThemePalette& theme, int entries = 3) {
        host.resize(300, 120);
        picker = new TessivPicker(&host);
        picker->setAccessibleName(u"Billing period"_s);
        const QStringList names{u"Monthly"_s, u"Quarterly"_s, u"Yearly"_s};
        // The data is ten times the index, so entry 2 carries 20. Past the three names the text is
        // generated: index 3 becomes "Entry 3".
        for (int i = 0; i < entries; ++i) picker->addItem(i < names.size() ? names[i] : u"Entry %1"_s.arg(i), i * 10);
        // The host has no layout, so the picker gets its place and size here, after its entries
        // are in.
        picker->setGeometry(QRect(QPoint(20, 20), picker->sizeHint()));
        ThemeContext::set(&host, theme);
        host.show();
        testing::settle();
    }
    // A null popup, or one of another type, gives null here, so callers assert the result before
    // using it.
    TessivPickerList* list() const { return qobject_cast<TessivPickerList*>(picker->popup()); }

    // Owns the picker, which is created as its child and goes with it.
    QWidget host;
    TessivPicker* picker = nullptr;
};

// Stores addresses, so it relies on green() and blue() returning references that outlive the
// table.
const std::vector<std::pair<const char*, const ThemePalette*>> kThemes = {
    {"green", &ThemePalette::green()},
    {"blue", &ThemePalette::blue()},
};

TEST(TessivPicker, ClosedShowsTheCurrentEntryOnARaisedCardInEachTheme) {
    for (const auto& [name, theme] : kThemes) {
        SCOPED_TRACE(name);
        PickerBed bed(*theme);
        bed.picker->setCurrentIndex(1);
        const QImage image = bed.picker->grab().toImage();
        EXPECT_EQ(image.height(), TessivPicker::kHeight);
        // Sampling at half height keeps clear of the card's corners: the outermost column is the
        // border, and five pixels in is the fill.
        expectColor(image, {0, image.height() / 2}, theme->stroke, 8);
        expectColor(image, {5, image.height() / 2}, theme->raised);
        // The label is the theme's text colour, the chevrons its secondary one.
        const QRect label(TessivPicker::kHorizontalPadding, 0, 40, image.height());
        // Glyph pixels depend on the font and are blended at their edges, so this asks for at
        // least four pixels near the text colour instead of testing a fixed point.
        EXPECT_GT(countNear(image, label, theme->text, 40), 3);
        const QRect chevron(image.width() - TessivPicker::kHorizontalPadding - TessivPicker::kChevronWidth, 0,
                            TessivPicker::kChevronWidth, image.height());
        EXPECT_GT(countNear(image, chevron, theme->secondary, 40), 3);
        // The narrow tolerance of 8 makes chevrons drawn in the text colour fail, as would a label
        // running into their strip.
        EXPECT_EQ(countNear(image, chevron, theme->text, 8), 0);

        bed.picker->setEnabled(false);
        const QImage disabled = bed.picker->grab().toImage();
        // Only a change of the fill is required; the disabled shade itself is left open.
        EXPECT_NE(disabled.pixelColor(5, disabled.height() / 2), image.pixelColor(5, image.height() / 2));
    }
}

TEST(TessivPicker, OpenListHighlightsInTheThemesAccentAndMarksTheCurrentEntry) {
    for (const auto& [name, theme] : kThemes) {
        SCOPED_TRACE(name);
        PickerBed bed(*theme);
        bed.picker->setCurrentIndex(1);
        QTest::mouseClick(bed.picker, Qt::LeftButton);
        testing::settle();
        TessivPickerList* list = bed.list();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->highlighted(), 1);
        EXPECT_GE(list->width(), bed.picker->width());
        // Under the picker.
        EXPECT_GT(list->mapToGlobal(QPoint(0, 0)).y(), bed.picker->mapToGlobal(QPoint(0, bed.picker->height() - 1)).y());

        const QImage image = list->grab().toImage();
        // The offset lands just inside the row's left edge, away from the text. For a row 100 wide
        // starting at x = 4, the centre is 53 and the offset 48, which gives 5.
        expectColor(image, list->rowRect(1).center() - QPoint(list->rowRect(1).width() / 2 - 2, 0), theme->accent);
        expectColor(image, list->rowRect(0).center() - QPoint(list->rowRect(0).width() / 2 - 2, 0), theme->panel);
        expectColor(image, list->rowRect(2).center() - QPoint(list->rowRect(2).width() / 2 - 2, 0), theme->panel);
        // The lit row's text is white; no stock highlight colour anywhere.
        EXPECT_GT(countNear(image, list->rowRect(1), Qt::white, 30), 3);
        const QColor stockBlue = QApplication::palette().color(QPalette::Highlight);
        // Where the application's highlight equals the accent, the lit row itself would be
        // counted, so the check is skipped.
        if (stockBlue != theme->accent) {
            EXPECT_EQ(countNear(image, image.rect(), stockBlue, 2), 0);
        }

        // The keys move the highlight; the accent follows.
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(list->highlighted(), 2);
        // The earlier image is a snapshot, so the moved highlight needs a new grab.
        const QImage moved = list->grab().toImage();
        expectColor(moved, list->rowRect(2).center() - QPoint(list->rowRect(2).width() / 2 - 2, 0), theme->accent);
        expectColor(moved, list->rowRect(1).center() - QPoint(list->rowRect(1).width() / 2 - 2, 0), theme->panel);
        bed.picker->hidePopup();
    }
}

TEST(TessivPicker, ChoosingAnEntryWithMouseOrKeysActivatesIt) {
    // After `act`, `current` is the index the picker must hold and `activated` lists the signal's
    // arguments in order; an empty list means it must not fire.
    struct Case {
        const char* name;
        std::function<void(PickerBed&)> act;
        int current;
        QList<int> activated;
    };
    const auto clickRow = [](int row) {
        // Captures `row` by value because the closure runs after clickRow has returned.
        return [row](PickerBed& bed) {
            bed.picker->showPopup();
            TessivPickerList* list = bed.list();
            // A failed assertion leaves only this closure; the checks after c.act() still run.
            ASSERT_NE(list, nullptr);
            QTest::mouseMove(list, list->rowRect(row).center());
            QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(row).center());
        };
    };
    const auto keysInList = [](std::vector<Qt::Key> keys) {
        return [keys](PickerBed& bed) {
            // Space goes to the closed picker to open the list, and the keys that follow go to the
            // list. With Down and Return the highlight goes from 0 to 1 and is chosen; with Escape
            // the index stays 0.
            QTest::keyClick(bed.picker, Qt::Key_Space);
            TessivPickerList* list = bed.list();
            ASSERT_NE(list, nullptr);
            for (Qt::Key key : keys) QTest::keyClick(list, key);
        };
    };
    const std::vector<Case> cases = {
        {"click the last row", clickRow(2), 2, {2}},
        {"click the current row", clickRow(0), 0, {0}},
        {"down and return in the list", keysInList({Qt::Key_Down, Qt::Key_Return}), 1, {1}},
        {"escape keeps the entry", keysInList({Qt::Key_Down, Qt::Key_Escape}), 0, {}},
        {"down on the closed picker", [](PickerBed& bed) { QTest::keyClick(bed.picker, Qt::Key_Down); }, 1, {1}},
        {"up at the first entry", [](PickerBed& bed) { QTest::keyClick(bed.picker, Qt::Key_Up); }, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PickerBed bed(ThemePalette::green());
        // Attached after the bed has added its entries and before the action, so it records the
        // action's signals alone. Clicking the current row must still emit 0, although the index
        // does not change.
        QSignalSpy activated(bed.picker, &TessivPicker::activated);
        c.act(bed);
        testing::settle();
        EXPECT_EQ(bed.picker->popup(), nullptr);
        EXPECT_EQ(bed.picker->currentIndex(), c.current);
        QList<int> seen;
        for (const auto& arguments : activated) seen << arguments.at(0).toInt();
        EXPECT_EQ(seen, c.activated);
    }
}

TEST(TessivPicker, ALongListScrollsToKeepTheHighlightShown) {
    PickerBed bed(ThemePalette::green(), 15);
    bed.picker->showPopup();
    TessivPickerList* list = bed.list();
    ASSERT_NE(list, nullptr);
    // Fifteen entries exceed the cap, so the height is that of the capped rows plus the inset at
    // top and bottom.
    EXPECT_EQ(list->height(), TessivPickerList::kMaximumRows * TessivPickerList::kRowHeight + 2 * TessivPickerList::kInset);
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->highlighted(), 14);
    // The last entry sits in the bottom visible row. With a cap of 10, for example, the first row
    // shown would be 5 and the rows would run from 5 to 14.
    EXPECT_EQ(list->firstShown(), 15 - TessivPickerList::kMaximumRows);
    // rowRect() and indexAt() must both allow for the scroll offset, or this round trip would
    // return another row.
    EXPECT_EQ(list->indexAt(list->rowRect(14).center()), 14);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->firstShown(), 0);
    bed.picker->hidePopup();
}

TEST(TessivPicker, ReadsAsAComboBoxWhoseValueIsTheCurrentEntry) {
    PickerBed bed(ThemePalette::green());
    // Qt keeps ownership of the interface. The same pointer is read again after each change, so
    // its value has to follow the picker live.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(bed.picker);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::ComboBox);
    EXPECT_EQ(access->text(QAccessible::Name), u"Billing period"_s);
    EXPECT_EQ(access->text(QAccessible::Value), u"Monthly"_s);
    bed.picker->setCurrentIndex(2);
    EXPECT_EQ(access->text(QAccessible::Value), u"Yearly"_s);
    EXPECT_EQ(bed.picker->currentData(), QVariant(20));
    EXPECT_EQ(bed.picker->findData(10), 1);
    EXPECT_EQ(bed.picker->findData(99), -1);

    // Created after the change to entry 2, so the single signal expected below comes from clear().
    QSignalSpy text(bed.picker, &TessivPicker::currentTextChanged);
    bed.picker->clear();
    EXPECT_EQ(bed.picker->currentIndex(), -1);
    EXPECT_EQ(text.size(), 1);
    EXPECT_EQ(access->text(QAccessible::Value), QString());
}

TEST(TessivPicker, AListWiderThanThePickerGrowsAwayFromTheNearerWindowEdge) {
    // Left of the middle it keeps the picker's left edge; right of it, the right edge.
    const std::vector<std::pair<const char*, bool>> cases = {{"left", false}, {"right", true}};
    for (const auto& [name, atRight] : cases) {
        SCOPED_TRACE(name);
        PickerBed bed(ThemePalette::green());
        // Leaves 10 pixels to the window's edge on either side. In the 300 wide host, a picker 100
        // wide would go to x = 190, with its centre at 240, right of the middle at 150.
        const int x = atRight ? bed.host.width() - bed.picker->width() - 10 : 10;
        bed.picker->move(x, 20);
        QTest::mouseClick(bed.picker, Qt::LeftButton);
        testing::settle();
        TessivPickerList* list = bed.list();
        ASSERT_NE(list, nullptr);
        // With equal widths both edges would line up in either case and the comparison below would
        // prove nothing.
        ASSERT_GT(list->width(), bed.picker->width());
        const QPoint pickerLeft = bed.picker->mapToGlobal(QPoint(0, 0));
        const QPoint listLeft = list->mapToGlobal(QPoint(0, 0));
        if (atRight)
            EXPECT_EQ(listLeft.x() + list->width(), pickerLeft.x() + bed.picker->width());
        else
            EXPECT_EQ(listLeft.x(), pickerLeft.x());
    }
}

}  // namespace
}  // namespace tessiv
