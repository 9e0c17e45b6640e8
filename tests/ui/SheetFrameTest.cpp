// A sheet over its window, offscreen: window-modal, named by the brand with
// no minimise or maximise, centred over the window's content while
// a veil dims the window behind it, and gone with the veil when it closes;
// an alert stays centred whatever moves or resizes it once it is up, and a
// size below a sheet's minimum that its window reports does not move it.

#include "GrabChecks.h"
#include "ui/BrandConfiguration.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/TessivAlert.h"

#include "support/WindowInput.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tessiv {
namespace {

using testing::composite;
using testing::expectColor;

struct SheetOverWindow {
    std::unique_ptr<QWidget> window = testing::root(QColor(0xF2, 0xF6, 0xEF), {800, 600});
    QPointer<QDialog> sheet;

    explicit SheetOverWindow(QSize sheetSize = {360, 240}) {
        window->move(100, 80);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        sheet = new QDialog(window.get());
        sheet->setWindowTitle(QStringLiteral("Announcements"));
        sheet->resize(sheetSize);
    }

    QPoint contentCentre() const { return QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).center(); }
    QWidget* dimmer() const { return SheetFrame::of(sheet) ? SheetFrame::of(sheet)->dimmer() : nullptr; }
};

TEST(SheetFrame, IsAWindowModalSheetNamedByTheBrandWithoutMinimiseOrMaximise) {
    // Over a window no window manager frames it (a title bar there would
    // bring minimise and maximise whatever the hints ask); with no window to
    // stand over it keeps a title bar with a close button only.
    struct Case {
        const char* name;
        bool overWindow;
        bool titleBar;
    };
    for (const Case& c : {Case{"over a window", true, false}, Case{"alone", false, true}}) {
        SCOPED_TRACE(c.name);
        SheetOverWindow bed;
        if (!c.overWindow) bed.sheet->setParent(nullptr);
        SheetFrame::open(bed.sheet);
        ASSERT_TRUE(bed.sheet->isVisible());
        EXPECT_EQ(bed.sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(bed.sheet->windowTitle(), BrandConfiguration::name());
        // Its own title still names it for assistive technologies.
        EXPECT_EQ(bed.sheet->accessibleName(), QStringLiteral("Announcements"));
        const Qt::WindowFlags flags = bed.sheet->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_EQ(flags.testFlag(Qt::FramelessWindowHint), !c.titleBar);
        EXPECT_EQ(flags.testFlag(Qt::WindowTitleHint), c.titleBar);
        EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.titleBar);
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(SheetFrame::of(bed.sheet)->dimmer() != nullptr, c.overWindow);
        if (!c.overWindow) delete bed.sheet.data();
    }
}

TEST(SheetFrame, DimsTheWindowAndSitsCentredOverItsContentUntilItCloses) {
    SheetOverWindow bed;
    const QColor page = bed.window->palette().color(QPalette::Window);
    SheetFrame::open(bed.sheet);
    QCoreApplication::processEvents();

    QPointer<QWidget> dimmer = bed.dimmer();
    ASSERT_FALSE(dimmer.isNull());
    EXPECT_TRUE(dimmer->isVisible());
    EXPECT_EQ(dimmer->geometry(), bed.window->rect());
    EXPECT_TRUE(dimmer->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(bed.sheet->frameGeometry().center(), bed.contentCentre());
    // The page behind is veiled, and darker still at the sheet's edge.
    const QImage veiled = bed.window->grab().toImage();
    const QColor dimmed = composite(SheetFrame::dimColor(), page);
    expectColor(veiled, {5, 5}, dimmed, 2);
    const QRect sheetInWindow(bed.window->mapFromGlobal(bed.sheet->frameGeometry().topLeft()), bed.sheet->size());
    const QColor edge = veiled.pixelColor(sheetInWindow.left() - 1, sheetInWindow.center().y());
    EXPECT_LT(edge.lightness(), dimmed.lightness() - 10);

    // The window grows: the sheet stays centred and the veil covers it all.
    bed.window->resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(dimmer->geometry(), bed.window->rect());
    EXPECT_EQ(bed.sheet->frameGeometry().center(), bed.contentCentre());

    bed.sheet->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dimmer.isNull(); }, 5'000));
    expectColor(bed.window->grab().toImage(), {5, 5}, page, 2);

    // Opened again, the veil comes back.
    SheetFrame::open(bed.sheet);
    QCoreApplication::processEvents();
    ASSERT_NE(bed.dimmer(), nullptr);
    EXPECT_TRUE(bed.dimmer()->isVisible());
    delete bed.sheet.data();
    QCoreApplication::processEvents();
    expectColor(bed.window->grab().toImage(), {5, 5}, page, 2);
}

TEST(SheetFrame, ASheetTallerThanItsWindowKeepsItsTopInView) {
    SheetOverWindow bed({360, 900});
    SheetFrame::open(bed.sheet);
    QCoreApplication::processEvents();
    EXPECT_EQ(bed.sheet->frameGeometry().top(), bed.window->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_EQ(bed.sheet->frameGeometry().center().x(), bed.contentCentre().x());
}

TEST(SheetFrame, KeepsTheKeyboardWhenTheWindowBesideItIsClickedAndActivated) {
    SheetOverWindow bed;
    new QLineEdit(bed.sheet);  // the sheet's first control
    auto* other = new QLineEdit(bed.sheet);
    other->move(0, 40);
    bed.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(bed.window.get()));
    SheetFrame::open(bed.sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(bed.sheet));
    // The sheet's focus on a control other than its first.
    other->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }, 5'000));

    // A click on the dimmed window beside the sheet, which a window manager
    // answers by activating the window.
    QTest::mouseClick(bed.window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(testing::activateAsWindowManager(bed.window.get()));
    // The sheet is active again, with the focus it had; keys reach it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == bed.sheet->windowHandle(); }, 5'000));
    EXPECT_TRUE(other->hasFocus());
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bed.sheet->isVisible(); }, 5'000)) << "Escape reached the sheet";
}

TEST(SheetFrame, AnAlertStaysCentredWhateverMovesOrResizesItOnceUp) {
    // A window manager may give a mapped sheet a place of its own (here its
    // top left corner at the window's centre), and an alert's text may change
    // its size after it is shown: either way it goes back over the centre.
    struct Case {
        const char* name;
        std::function<void(TessivAlert&, QPoint)> change;
    };
    const std::vector<Case> cases{
        {"moved to the window's centre", [](TessivAlert& alert, QPoint centre) { alert.move(centre); }},
        {"moved by a few pixels", [](TessivAlert& alert, QPoint) { alert.move(alert.pos() + QPoint(7, -5)); }},
        {"grown after it is shown",
         [](TessivAlert& alert, QPoint) {
             for (QLabel* label : alert.findChildren<QLabel*>())
                 if (label->text() == alert.informativeText())
                     label->setText(QStringLiteral("A longer explanation.\nOn two lines."));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetOverWindow bed;
        delete bed.sheet.data();
        auto* alert = new TessivAlert(QStringLiteral("Save Sign-In Details to Keyring?"), QStringLiteral("Saved here."),
                                      bed.window.get());
        bed.sheet = alert;
        alert->addButton(QStringLiteral("Not Now"), TessivAlert::Role::cancel);
        alert->setDefaultButton(alert->addButton(QStringLiteral("Save to Keyring"), TessivAlert::Role::normal));
        SheetFrame::open(alert);
        QCoreApplication::processEvents();
        ASSERT_EQ(alert->frameGeometry().center(), bed.contentCentre());

        const QSize before = alert->size();
        c.change(*alert, bed.contentCentre());
        QCoreApplication::processEvents();
        EXPECT_EQ(alert->frameGeometry().center(), bed.contentCentre()) << alert->size().width() << "x"
                                                                       << alert->size().height() << " from "
                                                                       << before.width() << "x" << before.height();
        delete alert;
    }
}

TEST(SheetFrame, ASizeBelowItsMinimumThatItsWindowReportsLeavesItInPlace) {
    // A window system reports each size asked of a window in turn: a sheet
    // whose window was made before its layout sized it hears of that first
    // size, below its minimum, after it is up, and then of its own.
    SheetOverWindow bed;
    auto* layout = new QVBoxLayout(bed.sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setFixedSize(360, 240);
    layout->addWidget(content);
    SheetFrame::open(bed.sheet);
    QCoreApplication::processEvents();
    const QRect placed = bed.sheet->geometry();
    ASSERT_EQ(placed.center(), bed.contentCentre());

    // Every place the sheet's window is given on the way.
    QWindow* window = bed.sheet->windowHandle();
    std::vector<QPoint> moves;
    std::vector<int> widths;
    const QObject listening;
    QObject::connect(window, &QWindow::xChanged, &listening, [&] { moves.push_back(window->position()); });
    QObject::connect(window, &QWindow::yChanged, &listening, [&] { moves.push_back(window->position()); });
    QObject::connect(window, &QWindow::widthChanged, &listening, [&](int width) { widths.push_back(width); });
    window->resize(100, 30);
    QCoreApplication::processEvents();
    ASSERT_FALSE(widths.empty());
    EXPECT_EQ(widths.front(), 100);
    EXPECT_TRUE(moves.empty()) << "moved first to " << moves.front().x() << ", " << moves.front().y();

    window->resize(placed.size());
    QCoreApplication::processEvents();
    EXPECT_EQ(bed.sheet->geometry(), placed);
}

}  // namespace
}  // namespace tessiv
