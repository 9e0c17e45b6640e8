// The node sheet and the home page over the real connection model: the
// stand-in core as a child process, the system proxy in a file store, a
// loopback probe server answering 204 and loopback node servers.
#include "LiveBed.h"

#include "screens/home/OverviewScreen.h"
#include "screens/home/ServersScreen.h"

#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

// Ten nodes, the first three at ports nobody listens on, and the sheet as
// the window builds it.
struct Bed : LiveBed {
    // The nodes are named N1 to N10 and the failing ones come first, so N1 to N3 time out and a
    // test that needs a working node must pick from N4 on.
    static constexpr int kNodes = 10;
    static constexpr int kFailing = 3;

    std::unique_ptr<ServersSheet> sheet;
    QStringList calls;

    // Passes the node counts to LiveBed, which sets up the model and profile used below.
    Bed() : LiveBed(kNodes, kFailing, {}, true) {}
    ~Bed() {
        // The sheet goes first, so it is no longer watching the model while the connection is
        // taken down.
        sheet.reset();
        if (model->connection().isConnected()) {
            model->disconnect();
            // Waits for the end of the disconnect, since the base class tears down what the model
            // is using as soon as this body returns.
            settledIn(ConnectionState::Kind::disconnected);
        }
    }

    // The sheet belongs to this bed even when a parent is given. A parent deletes its children
    // too, so with one the sheet must be reset before that parent is destroyed.
    ServersSheet* openSheet(QWidget* parent = nullptr) {
        sheet = std::make_unique<ServersSheet>(
            *model, false, true, false, [this] { calls << u"retry"_s; },
            [this] { model->testLatencies(false, profile); }, [this] { calls << u"openAccount"_s; },
            [this] { calls << u"openPlans(purchase)"_s; }, parent);
        ThemeContext::set(sheet.get(), ThemePalette::forTheme(ThemeColor::mint));
        return sheet.get();
    }
    QStringList rows() const { return sheet->screen()->listModel()->ids(); }
    // What the list should show for the model's current results when no search text is set. It is
    // worked out anew on each call, so call it after the run it is meant to judge.
    QStringList expectedOrder() const {
        QStringList ids;
        for (const auto& server : ServersPresentation::visibleServers(model->servers(), model->latencyResults(), {},
                                                                      false, {}, QLocale::c()))
            ids << server.id;
        return ids;
    }
    bool runTest() {
        QTest::mouseClick(sheet->findChild<QPushButton*>(u"testLatency"_s), Qt::LeftButton);
        // The run must have started by the time the click returns. Without this check a button
        // that did nothing would pass as a finished run.
        if (!model->isTestingLatency()) return false;
        return eventually([this] { return !model->isTestingLatency(); });
    }
    // Asks the running core itself which node it uses, so a switch is proved at the core and not
    // just in the model.
    QString globalNow() const { return ask(u"/proxies/GLOBAL"_s, u"now"_s); }
};

TEST(NodesLive, TheListKeepsItsOrderDuringATestAndResortsAtTheEnd) {
    Bed bed;
    bed.openSheet()->show();
    ASSERT_TRUE(bed.runTest());
    // The first run orders the list: measured by delay, the three timed out last.
    const QStringList first = bed.rows();
    ASSERT_EQ(first, bed.expectedOrder());
    // mid(10 - 3) takes rows 7 to 9. The three that timed out have no delay to compare and stand
    // in their list order.
    ASSERT_EQ(first.mid(Bed::kNodes - Bed::kFailing), (QStringList{u"N1"_s, u"N2"_s, u"N3"_s}));
    int unreachable = 0;
    for (const auto& result : bed.model->latencyResults())
        if (result.kind == NodeLatencyResult::Kind::unreachable) ++unreachable;
    EXPECT_EQ(unreachable, Bed::kFailing);

    // The second run: at every publish the rows keep the order of its start.
    QList<QStringList> published;
    // The sheet is the context object, so the connection ends with it. Rows are taken only while
    // the run is on, because the order may change once it has ended.
    QObject::connect(bed.model.get(), &ConnectionModel::latencyResultsChanged, bed.sheet.get(), [&] {
        if (bed.model->isTestingLatency()) published << bed.rows();
    });
    ASSERT_TRUE(bed.runTest());
    // With no recorded rows the loop below would pass without checking anything.
    ASSERT_GE(published.size(), 2) << "the run published too few results to watch";
    for (const QStringList& rows : published) EXPECT_EQ(rows, first);
    EXPECT_EQ(bed.rows(), bed.expectedOrder());
    EXPECT_EQ(bed.rows().mid(Bed::kNodes - Bed::kFailing), (QStringList{u"N1"_s, u"N2"_s, u"N3"_s}));
}

TEST(NodesLive, ARowSwitchesTheRunningCoreAndTheSheetStaysOpen) {
    Bed bed;
    // Index 5 is N6, one of the nodes with a server behind it.
    bed.model->select(bed.profile->servers().at(5), false);
    bed.model->changeConnection(false, bed.profile, std::nullopt);
    ASSERT_TRUE(bed.settledIn(ConnectionState::Kind::connected))
        << (bed.model->feedback() ? bed.model->feedback()->message.toStdString() : "");
    ASSERT_EQ(bed.globalNow(), u"N6"_s);

    ServersSheet* sheet = bed.openSheet();
    sheet->show();
    QListView* list = sheet->screen()->listView();
    // The row is looked up by id because the list's order is its own; indexOf gives -1 when the
    // node is missing.
    const int row = int(bed.rows().indexOf(u"N8"_s));
    ASSERT_GE(row, 0);
    // Ten rows may not all fit, and a click needs the row's rectangle inside the viewport.
    list->scrollTo(sheet->screen()->listModel()->index(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(sheet->screen()->listModel()->index(row)).center());
    // A switch on a live connection takes a round trip to the core, so the model must report that
    // it is busy at once and be waited for.
    ASSERT_TRUE(bed.model->isUpdating());
    ASSERT_TRUE(eventually([&] { return !bed.model->isUpdating(); }));
    EXPECT_EQ(bed.model->selectedServer()->id, u"N8"_s);
    EXPECT_EQ(bed.globalNow(), u"N8"_s);
    EXPECT_TRUE(sheet->isVisible());
    // Looked up again, so the check does not depend on the row staying where it was.
    EXPECT_TRUE(sheet->screen()->listModel()->isSelected(int(bed.rows().indexOf(u"N8"_s))));
}

TEST(NodesLive, CommandTwoOpensTheSheetAndEscapeClosesIt) {
    Bed bed;
    QWidget window;
    int opened = 0;
    // Allocated without an owner at first; setParent below hands it to the window, which deletes
    // it.
    auto* home = new OverviewScreen(*bed.model, false, true, [] {}, [&] {
        ++opened;
        ServersSheet* sheet = bed.openSheet(&window);
        sheet->open();
        QApplication::setActiveWindow(sheet);
    });
    home->setParent(&window);
    ThemeContext::set(&window, ThemePalette::forTheme(ThemeColor::mint));
    window.resize(980, 760);
    window.show();
    QApplication::setActiveWindow(&window);
    // On macOS Qt maps ControlModifier to the Command key, so this is Command-2 there and Ctrl+2
    // elsewhere.
    QTest::keyClick(home, Qt::Key_2, Qt::ControlModifier);
    ASSERT_EQ(opened, 1);
    ASSERT_TRUE(bed.sheet);
    ServersSheet* first = bed.sheet.get();
    EXPECT_TRUE(first->isVisible());
    // The sheet was opened with open(), which makes a dialog modal to its parent window.
    EXPECT_TRUE(first->isModal() || first->windowModality() == Qt::WindowModal);
    // Covered by the sheet, the page takes no shortcut.
    QTest::keyClick(home, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(opened, 1);
    QTest::keyClick(first->screen()->findChild<QWidget*>(u"search"_s), Qt::Key_Escape);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(first->result(), QDialog::Rejected);
    // Locals are destroyed in reverse order, so the window goes before the bed. It would delete
    // the sheet as its child and leave the bed with a dangling pointer to delete again.
    bed.sheet.reset();
}

TEST(NodesLive, BrowsePlansLeavesForTheStore) {
    Bed bed;
    // The sheet is opened as signed in and not loading, so an empty model is all it takes to reach
    // the card.
    bed.model->replaceServers({});
    ServersSheet* sheet = bed.openSheet();
    sheet->show();
    ASSERT_EQ(sheet->screen()->content(), ServersPresentation::Content::noNodes);
    QTest::mouseClick(sheet->findChild<QWidget*>(u"noNodesCard"_s)->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(bed.calls, QStringList{u"openPlans(purchase)"_s});
}

}  // namespace
