// The node widgets over the connection model's stand-ins: the drawn flag,
// the glyphs, the home page's current node card and quick switch, and the
// node picker sheet.
#include "screens/home/NodeFlag.h"
#include "screens/home/NodeWidgets.h"
#include "screens/home/OverviewScreen.h"
#include "screens/home/ServersScreen.h"

#include "connection/ModelHarness.h"
#include "engine/MihomoEngineError.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tessiv;
using namespace tessiv::testing;
using namespace Qt::Literals::StringLiterals;
using Content = ServersPresentation::Content;

// Both locales are passed in explicitly, so the expected texts do not hang on the language of the
// machine running the tests.
const QLocale kChinese(u"zh_CN"_s);
const QLocale kEnglish(u"en"_s);

// Compares channel by channel, so with the default tolerance a red of 253 matches 255 and 252 does
// not. Alpha is ignored; a check on transparency has to read it separately, as the flag test does
// for its corner.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& c) { return u"(%1, %2, %3)"_s.arg(c.red()).arg(c.green()).arg(c.blue()); }

// ---- The drawn flag and the glyphs ----------------------------------------

TEST(NodeFlagIcon, DrawsTheTaiwanFlag) {
    // At this size the flag is about 452 by 300 pixels, large enough that each sample point below
    // lies well inside its own area and antialiased edges do not reach it.
    constexpr qreal size = 400;
    const qreal w = 1.13 * size;
    const qreal h = 0.75 * size;
    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    // A QImage starts with undefined contents. Filling it with transparent is also what lets the
    // last check tell an unpainted corner from a painted one.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before any pixel is read from the image.
        QPainter painter(&image);
        NodeFlagIcon::paintTaiwanFlag(painter, QRectF(0, 0, w, h), 0.08 * size);
    }
    const QColor red = QColor::fromRgbF(0.89f, 0.035f, 0.08f);
    const QColor blue = QColor::fromRgbF(0.0f, 0.045f, 0.53f);
    // The bottom-right quarter is red, away from the rounded corner.
    for (const QPointF point : {QPointF(w * 0.75, h * 0.75), QPointF(w * 0.55, h * 0.55), QPointF(w * 0.9, h * 0.6)})
        EXPECT_TRUE(near(image.pixelColor(point.toPoint()), red)) << describe(image.pixelColor(point.toPoint())).toStdString();
    // The blue field is the top-left quarter, so its centre is at a quarter of each side: about
    // (113, 75).
    const QPointF c(w / 4, h / 4);
    // Half the width is about 226, which makes r about 28.25. Along the row y = 75 the samples
    // then fall at x = 143 (1.065 r, just past the sun), 164 (1.8 r, within a star point ending at
    // 2 r) and 178 (2.3 r, past the star).
    const qreal r = (w / 2) * 0.125;
    EXPECT_TRUE(near(image.pixelColor(c.toPoint()), Qt::white)) << describe(image.pixelColor(c.toPoint())).toStdString();
    // Between the white sun and the ring's edge: blue.
    const QPoint ring = QPointF(c.x() + 1.065 * r, c.y()).toPoint();
    EXPECT_TRUE(near(image.pixelColor(ring), blue)) << describe(image.pixelColor(ring)).toStdString();
    // A star point reaches out to 2r on the x axis; beyond the star, blue.
    EXPECT_TRUE(near(image.pixelColor(QPointF(c.x() + 1.8 * r, c.y()).toPoint()), Qt::white));
    // At x = 178 the sample is still left of the field's edge at 226, so blue is expected here and
    // not the red of the rest of the flag.
    EXPECT_TRUE(near(image.pixelColor(QPointF(c.x() + 2.3 * r, c.y()).toPoint()), blue));
    // The rounded corner leaves the very corner empty.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

// Covers the three outcomes: no flag gives the globe, TW gives the flag drawn by paintTaiwanFlag,
// and JP, standing for a flag without a drawing of its own, gives the emoji.
TEST(NodeFlagIcon, ChoosesWhatToShow) {
    EXPECT_EQ(NodeFlagIcon::shown(std::nullopt), NodeFlagIcon::Shown::globe);
    EXPECT_EQ(NodeFlagIcon::shown(NodeFlag::flag(u"TW"_s)), NodeFlagIcon::Shown::drawnTaiwan);
    EXPECT_EQ(NodeFlagIcon::shown(NodeFlag::flag(u"JP"_s)), NodeFlagIcon::Shown::emoji);
}

// Pixels far from every palette colour: the emoji's own colours.
int vividPixels(const QImage& image) {
    // The count serves as a threshold measure, not an exact one: callers ask for more than 20
    // pixels, or for none.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three limits must hold. White fails on green and blue, while the drawn flag's
            // red, roughly (227, 8, 20), passes, so one counter serves both the emoji and the
            // drawn flag.
            if (c.red() > 170 && c.green() < 90 && c.blue() < 110) ++count;
        }
    return count;
}

TEST(ServerGlyph, ShowsTheFlagInColourOnAMintTile) {
    const ThemePalette& theme = ThemePalette::forTheme(ThemeColor::mint);
    // Each call paints on a fresh white square, so nothing from one server's picture can be
    // counted in the next.
    const auto draw = [&theme](const std::optional<VPNServer>& server) {
        QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        ServerGlyph::paint(painter, QRectF(0, 0, 60, 60), server, theme);
        return image;
    };
    // Apart from the id and the name these servers are empty, so the flag has to come from those.
    // One name carries the flag emoji, the other just the word Taipei, which covers both ways a
    // node can be recognised.
    const VPNServer japan{u"jp"_s, u"🇯🇵 Tokyo"_s, {}, {}, {}, {}, {}};
    const VPNServer taiwan{u"tw"_s, u"Taipei 1"_s, {}, {}, {}, {}, {}};
    // The red disc of the Japanese flag needs the colour emoji font.
    EXPECT_GT(vividPixels(draw(japan)), 20) << "no colour emoji drawn: is the colour emoji font installed?";
    EXPECT_GT(vividPixels(draw(taiwan)), 20);
    // The control case: without a server the tile and its glyph give no vivid pixel, so the counts
    // above come from the flags themselves.
    EXPECT_EQ(vividPixels(draw(std::nullopt)), 0);
    // The tile's corner is mint at 0.68 over white, the very corner untouched.
    QColor tile = theme.mint;
    // Half way along the top edge and one pixel in, the sample is clear of the rounded corners and
    // of the glyph in the middle.
    const QColor atEdge = draw(std::nullopt).pixelColor(30, 1);
    // Plain source-over blending on white: each channel becomes c * 0.68 + 1 * 0.32. A channel of
    // 0.5, for example, ends at 0.66.
    const QColor expected = QColor::fromRgbF(float(tile.redF() * 0.68 + 0.32), float(tile.greenF() * 0.68 + 0.32),
                                             float(tile.blueF() * 0.68 + 0.32));
    // The tolerance of 3 leaves room for the rounding of premultiplied 8-bit pixels.
    EXPECT_TRUE(near(atEdge, expected, 3)) << describe(atEdge).toStdString();
    EXPECT_EQ(draw(std::nullopt).pixelColor(0, 0), QColor(Qt::white));
}

// ---- The home page's node card and quick switch --------------------------

struct Home {
    ModelHarness h;
    // Counts how often the page asked for the node list, whichever control or shortcut asked.
    int opens = 0;
    // Declared last so that it is destroyed first: the page is built on the model in h, and its
    // callback writes to opens, so both must outlive it.
    std::unique_ptr<OverviewScreen> screen;

    // Builds the page as signed in, with an empty power action because these tests do not press
    // the power button. Call it after the model has its starting nodes if the test is about the
    // first display.
    void show(bool demo, const QLocale& locale) {
        screen = std::make_unique<OverviewScreen>(*h.model, demo, true, [] {}, [this] { ++opens; });
        screen->setLocale(locale);
        ThemeContext::set(screen.get(), ThemePalette::forTheme(ThemeColor::mint));
        screen->resize(980, 760);
        screen->show();
        // Qt runs a window's shortcuts only while that window is active, so the Ctrl+2 presses
        // would be lost without this.
        QApplication::setActiveWindow(screen.get());
        settle();
    }
};

TEST(CurrentNodeCard, NamesTheSelectedNodeOrInvitesToChoose) {
    Home home;
    // Empties the model before the page exists, so the first display is already the one without
    // nodes.
    home.h.model->replaceServers({});
    home.show(false, kEnglish);
    CurrentNodeCard* card = home.screen->currentNode();
    EXPECT_EQ(card->name(), u"No node selected"_s);
    EXPECT_EQ(card->subtitle(), u"View nodes"_s);
    EXPECT_FALSE(card->badge()->isVisible());
    EXPECT_EQ(card->glyph()->flag(), std::nullopt);
    EXPECT_EQ(card->accessibleDescription(), u"Open node list"_s);
    EXPECT_FALSE(home.screen->quickNodesSlot()->isVisible());
    // A click and the shortcut must end in the same callback, hence one counter that goes from 1
    // to 2.
    QTest::mouseClick(card, Qt::LeftButton);
    EXPECT_EQ(home.opens, 1);
    QTest::keyClick(home.screen.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(home.opens, 2);
    // A page the window disables (loading its first nodes) takes no shortcut.
    home.screen->setEnabled(false);
    QTest::keyClick(home.screen.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(home.opens, 2);

    home.screen->setEnabled(true);
    // The nodes arrive while the page is showing. The same card object must take up the new node,
    // without the page being built again and without a select call from the test.
    home.h.model->replaceServers(VPNServer::all());
    settle();
    EXPECT_EQ(card->name(), u"Hong Kong"_s);
    EXPECT_EQ(card->subtitle(), u"Current proxy node"_s);
    EXPECT_EQ(card->glyph()->flag(), NodeFlag::flag(u"HK"_s));
    EXPECT_TRUE(card->isEnabled());
}

// Drives the card directly through setNode, with no model behind it, so each result can be given
// in any order.
TEST(CurrentNodeCard, BadgeFollowsTheLatestResult) {
    CurrentNodeCard card;
    ThemeContext::set(&card, ThemePalette::forTheme(ThemeColor::blue));
    card.setLocale(kEnglish);
    card.resize(340, 59);
    card.show();
    const VPNServer node{u"n"_s, u"Node 1"_s, {}, {}, {}, {}, {}};
    struct Row {
        std::optional<NodeLatencyResult> result;
        bool shown;
        QString text;
    };
    // The order matters: the two rows that hide the badge come after two that show it, so they
    // prove it is taken away and not merely absent from the start. The measured delay of 42 does
    // not appear in the text; the badge just says Online.
    const std::vector<Row> rows{{NodeLatencyResult::measured(42), true, u"Online"_s},
                                {NodeLatencyResult::unreachable(), true, u"Timeout"_s},
                                {NodeLatencyResult::testing(), false, {}},
                                {std::nullopt, false, {}}};
    for (const Row& row : rows) {
        card.setNode(node, row.result, kEnglish);
        EXPECT_EQ(card.badge()->isVisible(), row.shown);
        // A hidden badge may hold any text, so the wording is compared only when it is shown.
        if (row.shown) {
            EXPECT_EQ(card.badge()->shownText(), row.text);
        }
    }
    // The same card and node in another language: the locale given to setNode decides the badge's
    // wording, although the card's own locale is still English.
    card.setNode(node, NodeLatencyResult::measured(1), kChinese);
    EXPECT_EQ(card.badge()->status().title, u"在线"_s);
}

TEST(QuickSwitch, OffersUpToThreeNodesAndSelectsOne) {
    Home home;
    // These nodes are A, B, C and R, as the sheet's tests list them. Four nodes and three buttons
    // show the upper limit at work.
    home.h.useProfileNodes();
    home.show(false, kChinese);
    const auto& buttons = home.screen->quickNodeButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->name(), u"A"_s);
    EXPECT_EQ(buttons[2]->name(), u"C"_s);
    EXPECT_TRUE(buttons[0]->isMarkedSelected());
    EXPECT_FALSE(buttons[1]->isMarkedSelected());
    // The selection must also reach assistive technologies, so it is read a second time through
    // the accessible state and compared for a selected and an unselected button.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(buttons[0]);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(buttons[1])->state().selected);

    QTest::mouseClick(buttons[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(home.h.model->selectedServer()->id, u"B"_s);
    // The buttons are fetched from the page again, so the check holds whether or not the switch
    // replaced the old ones.
    EXPECT_TRUE(home.screen->quickNodeButtons()[1]->isMarkedSelected());
    EXPECT_EQ(home.screen->currentNode()->name(), u"B"_s);

    // While a live connection is being set up, switching is off; the card
    // still opens the node list.
    home.h.engine->gates.close(u"start"_s);
    home.h.powerLive();
    ASSERT_EQ(home.h.state(), ConnectionState::Kind::connecting);
    for (QuickNodeButton* button : home.screen->quickNodeButtons()) EXPECT_FALSE(button->isEnabled());
    // The click lands on a disabled button, so the model keeps B.
    QTest::mouseClick(home.screen->quickNodeButtons()[0], Qt::LeftButton);
    EXPECT_EQ(home.h.model->selectedServer()->id, u"B"_s);
    QTest::mouseClick(home.screen->currentNode(), Qt::LeftButton);
    // This is the first opening counted in the test: neither click on a quick button asked for the
    // node list.
    EXPECT_EQ(home.opens, 1);
    // Cancels while the start is still held, then releases the gates and settles, so that the held
    // work ends while the harness is alive.
    home.h.model->disconnect();
    home.h.engine->gates.openAll();
    settle();
}

TEST(QuickSwitch, SaysSoWhenEveryNodeTimedOut) {
    Home home;
    home.h.useProfileNodes();
    // Gives each temporary engine a probe that fails, which the latency test turns into timeouts.
    home.h.prepareTemporary = [](FakeEngine& engine) {
        // The return type is written out because a body that only throws would otherwise be
        // deduced as void.
        engine.delayOf = [](const QString&, const QUrl&) -> qint64 {
            throw MihomoEngineError(MihomoEngineError::Kind::probeFailed);
        };
    };
    home.show(false, kEnglish);
    // Before the run there are three buttons, so the empty row seen later is the result of the
    // timeouts.
    ASSERT_EQ(home.screen->quickNodeButtons().size(), 3);
    home.h.model->testLatencies(false, home.h.profile);
    settle();
    ASSERT_TRUE(home.h.model->quickSwitchServers().isEmpty());
    // The slot stays visible to carry the message. That differs from a model without nodes, where
    // the whole slot is hidden.
    EXPECT_TRUE(home.screen->quickNodesSlot()->isVisible());
    EXPECT_TRUE(home.screen->quickNodeButtons().isEmpty());
    auto* message = home.screen->findChild<QLabel*>(u"noQuickNodes"_s);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), u"No nodes are available for quick switching."_s);
    // The selected node timed out: its card says so.
    EXPECT_EQ(home.screen->currentNode()->badge()->shownText(), u"Timeout"_s);
    EXPECT_TRUE(home.screen->currentNode()->badge()->isVisible());
}

// ---- The node picker sheet -------------------------------------------------

struct Picker {
    ModelHarness h;
    // Names of the callbacks in the order they ran. Comparing the whole list also proves that no
    // other callback was called.
    QStringList calls;
    // Last member, so the sheet goes before the model it shows and before the list its callbacks
    // append to.
    std::unique_ptr<ServersSheet> sheet;

    ServersScreen* screen() const { return sheet->screen(); }
    // An empty testLatency means the press is just recorded; a test that needs a real run passes
    // its own function, and then nothing is recorded for it.
    void show(bool demo, bool signedIn, bool loading, const QLocale& locale, std::function<void()> testLatency = {}) {
        // The callbacks capture this, so a Picker has to stay where it is after show().
        sheet = std::make_unique<ServersSheet>(
            *h.model, demo, signedIn, loading, [this] { calls << u"retry"_s; },
            testLatency ? std::move(testLatency) : std::function<void()>([this] { calls << u"testLatency"_s; }),
            [this] { calls << u"openAccount"_s; }, [this] { calls << u"openStore"_s; });
        sheet->setLocale(locale);
        ThemeContext::set(sheet.get(), ThemePalette::forTheme(ThemeColor::violet));
        sheet->show();
        settle();
    }
    template <typename T = QWidget>
    T* part(const QString& name) const {
        // Both the object name and the type must match, or findChild gives null. The object names
        // set by the sheet are thus part of what these tests rely on.
        return sheet->findChild<T*>(name);
    }
    QString count() const { return part<QLabel>(u"nodeCount"_s)->text(); }
    // Ids in the order displayed, after searching and sorting, not in the model's order.
    QStringList rows() const { return screen()->listModel()->ids(); }
    void clickRow(int row) {
        // An item view takes its mouse input on the viewport, and visualRect is in the viewport's
        // coordinates, so the click goes there and not to the list itself. The row must be
        // scrolled into view.
        QListView* list = screen()->listView();
        const QRect rect = list->visualRect(screen()->listModel()->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    // Takes the first button found inside the card, which is enough for cards offering a single
    // action.
    QPushButton* buttonIn(const QString& card) const { return part<QWidget>(card)->findChild<QPushButton*>(); }
};

TEST(ServersSheet, SignedOutShowsOnlyTheSignInCard) {
    Picker p;
    p.h.useProfileNodes();
    // The model has nodes and loading is on, yet being signed out outside demo wins over both.
    p.show(false, false, true, kEnglish);
    EXPECT_EQ(p.screen()->content(), Content::signedOut);
    EXPECT_FALSE(p.part(u"filters"_s)->isVisible());
    QPushButton* signIn = p.buttonIn(u"signedOutCard"_s);
    EXPECT_EQ(signIn->text(), u"Sign In"_s);
    QTest::mouseClick(signIn, Qt::LeftButton);
    EXPECT_EQ(p.calls, QStringList{u"openAccount"_s});
    EXPECT_EQ(p.part<QLabel>(u"sheetTitle"_s)->text(), u"Nodes"_s);
}

TEST(ServersSheet, LoadingThenNoNodesOffersThePlans) {
    Picker p;
    p.h.model->replaceServers({});
    // Signed in, without nodes and loading: loading is shown first, because an empty list proves
    // nothing until the load has ended.
    p.show(false, true, true, kChinese);
    EXPECT_EQ(p.screen()->content(), Content::loading);
    auto* refresh = p.part<QPushButton>(u"refreshNodes"_s);
    // Neither a second load nor a latency test can be started while the first load is running.
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(p.part<QPushButton>(u"testLatency"_s)->isEnabled());
    // Ending the load is the one change made here; the same empty model now reads as having no
    // nodes.
    p.screen()->setLoading(false);
    EXPECT_EQ(p.screen()->content(), Content::noNodes);
    EXPECT_TRUE(refresh->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    QPushButton* plans = p.buttonIn(u"noNodesCard"_s);
    EXPECT_EQ(plans->text(), u"浏览套餐"_s);
    QTest::mouseClick(plans, Qt::LeftButton);
    // One entry for each press, in order: refresh asks for a retry, the card's button for the
    // store.
    EXPECT_EQ(p.calls, (QStringList{u"retry"_s, u"openStore"_s}));
}

TEST(ServersSheet, SearchesCountsAndClears) {
    Picker p;
    p.h.useProfileNodes();
    p.show(false, true, false, kChinese);
    EXPECT_EQ(p.screen()->content(), Content::list);
    EXPECT_EQ(p.count(), u"节点（4）"_s);
    auto* search = p.part<QLineEdit>(u"search"_s);
    auto* clear = p.part(u"clearSearch"_s);
    EXPECT_FALSE(clear->isVisible());
    // Two spaces are text to the field, so the clear button appears, but an empty search to the
    // filter, so all four nodes stay.
    QTest::keyClicks(search, u"  "_s);
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(p.count(), u"节点（4）"_s);
    // The search is trimmed and ignores case: " b " finds B alone.
    search->setText(u" b "_s);
    EXPECT_EQ(p.rows(), QStringList{u"B"_s});
    EXPECT_EQ(p.count(), u"节点（1）"_s);
    // Return does nothing, and in particular does not press a button.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_TRUE(p.sheet->isVisible());
    EXPECT_TRUE(p.calls.isEmpty());
    // As a regular expression this would match every node. Finding none shows that the text is
    // searched for literally.
    search->setText(u"(.*)"_s);
    EXPECT_EQ(p.screen()->content(), Content::noMatch);
    QPushButton* clearSearch = p.buttonIn(u"noMatchCard"_s);
    // There are two ways to clear a search, the card's button here and the field's own button
    // below, and both must empty the field.
    QTest::mouseClick(clearSearch, Qt::LeftButton);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(p.screen()->content(), Content::list);
    search->setText(u"c"_s);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(search->text(), QString());
}

TEST(ServersSheet, ARowSelectsItsNodeAndTheSheetStaysOpen) {
    Picker p;
    p.h.useProfileNodes();
    p.show(false, true, false, kEnglish);
    EXPECT_EQ(p.rows(), (QStringList{u"A"_s, u"B"_s, u"C"_s, u"R"_s}));
    EXPECT_TRUE(p.screen()->listModel()->isSelected(0));
    // The rows start as A, B, C, R, so row 2 is C.
    p.clickRow(2);
    EXPECT_EQ(p.h.model->selectedServer()->id, u"C"_s);
    EXPECT_TRUE(p.sheet->isVisible());
    EXPECT_TRUE(p.screen()->listModel()->isSelected(2));
    EXPECT_FALSE(p.screen()->listModel()->isSelected(0));
    // Assistive technologies read the selected row as selected.
    QListView* list = p.screen()->listView();
    // Qt offers a list view to assistive technologies as a table, so the row is read as the cell
    // in column 0.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleInterface* cell = table->tableInterface()->cellAt(2, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->state().selected);
    // The cell is read out as the node's name followed by its latency state, here untested because
    // no run has been made.
    EXPECT_EQ(cell->text(QAccessible::Name), u"C, Untested"_s);
    EXPECT_FALSE(table->tableInterface()->cellAt(0, 0)->state().selected);

    // While a live connection is set up, every row is disabled.
    p.h.engine->gates.close(u"start"_s);
    // With the start held by the gate, the model stays in connecting through the checks up to
    // disconnect().
    p.h.powerLive();
    const QModelIndex first = p.screen()->listModel()->index(0);
    EXPECT_FALSE(p.screen()->listModel()->flags(first) & Qt::ItemIsEnabled);
    // The mouse reaches the row as before, but a row without ItemIsEnabled must not change the
    // selection.
    p.clickRow(0);
    EXPECT_EQ(p.h.model->selectedServer()->id, u"C"_s);
    EXPECT_FALSE(p.part<QPushButton>(u"testLatency"_s)->isEnabled());
    EXPECT_FALSE(p.part<QPushButton>(u"refreshNodes"_s)->isEnabled());
    // Same order as in the quick switch test: cancel, release, settle. Afterwards the row must be
    // enabled again.
    p.h.model->disconnect();
    p.h.engine->gates.openAll();
    settle();
    EXPECT_TRUE(p.screen()->listModel()->flags(first) & Qt::ItemIsEnabled);
}

TEST(ServersSheet, EscapeAndCloseDismiss) {
    Picker p;
    p.h.useProfileNodes();
    p.show(true, false, false, kEnglish);
    QApplication::setActiveWindow(p.sheet.get());
    // The key goes to the search field, where the user's focus would be, so it also proves that
    // the field lets Escape through to the sheet.
    QTest::keyClick(p.part<QLineEdit>(u"search"_s), Qt::Key_Escape);
    EXPECT_FALSE(p.sheet->isVisible());
    EXPECT_EQ(p.sheet->result(), QDialog::Rejected);
    // The sheet is shown again after being dismissed, so the close button is tested on the same
    // object.
    p.sheet->show();
    settle();
    QTest::mouseClick(p.part<QPushButton>(u"closeSheet"_s), Qt::LeftButton);
    EXPECT_FALSE(p.sheet->isVisible());
    // Dismissing is not an action of its own: none of the four callbacks may run.
    EXPECT_TRUE(p.calls.isEmpty());
}

TEST(ServersSheet, KeepsTheOrderWhileTestingAndResortsAfter) {
    Picker p;
    // Listed against their latency order, so that the frozen order differs
    // from the list's own.
    QList<VPNServer> reversed = VPNServer::all();
    std::reverse(reversed.begin(), reversed.end());
    p.h.model->replaceServers(reversed);
    // The button runs a real test on the model here, in demo mode and so without a profile, in
    // place of the usual recording callback.
    p.show(true, false, false, kChinese, [&p] { p.h.model->testLatencies(true, std::nullopt); });
    const QStringList before = p.rows();
    QStringList byLatency;
    {
        QList<VPNServer> sorted = reversed;
        // A stable sort keeps nodes of equal latency in list order, so that a tie cannot make the
        // expected order ambiguous.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const VPNServer& a, const VPNServer& b) { return a.latency < b.latency; });
        for (const auto& server : sorted) byLatency << server.id;
    }
    ASSERT_EQ(before, byLatency);
    QStringList listOrder;
    for (const auto& server : reversed) listOrder << server.id;
    // Guards the test itself: if both orders were the same, the checks during the run could not
    // tell a kept order from a lost one.
    ASSERT_NE(before, listOrder);
    QTest::mouseClick(p.part<QPushButton>(u"testLatency"_s), Qt::LeftButton);
    // Checked straight after the click with no settling, because the order has to be taken at the
    // moment the run starts.
    ASSERT_TRUE(p.h.model->isTestingLatency());
    EXPECT_EQ(p.screen()->orderDuringTest().size(), VPNServer::all().size());
    // Every node is testing now: without the frozen order they would fall
    // back to list order.
    EXPECT_EQ(p.rows(), before);
    EXPECT_FALSE(p.part<QPushButton>(u"testLatency"_s)->isEnabled());
    settle();
    // The clock is moved by hand, ten milliseconds past the demo delay, so the run ends without
    // any real waiting.
    p.h.advance(int(ConnectionModel::kDemoLatencyDelay.count()) + 10);
    ASSERT_FALSE(p.h.model->isTestingLatency());
    const QStringList after = p.rows();
    // Recomputed from the finished results with no search text. Unlike before the run, the order
    // now has to follow the new measurements.
    QList<VPNServer> expected =
        ServersPresentation::visibleServers(p.h.model->servers(), p.h.model->latencyResults(), {}, false, {}, kChinese);
    QStringList expectedIds;
    for (const auto& server : expected) expectedIds << server.id;
    EXPECT_EQ(after, expectedIds);
}

}  // namespace
