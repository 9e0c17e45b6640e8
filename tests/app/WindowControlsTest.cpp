// Every page of the demo window, every sheet it or its pages open, and their
// open pickers, offscreen at 1400 × 900, checked against a table of control
// looks the window must never show: a scroll bar in the platform's style, a
// dotted focus frame, or a stock alert, picker or button.

#include "PageSheets.h"
#include "WindowBed.h"

#include "screens/invite/InviteFriendsScreen.h"
#include "screens/store/OrderHistoryScreen.h"
#include "screens/store/StorePlanCard.h"
#include "screens/store/StoreScreen.h"
#include "screens/support/SupportScreen.h"
#include "screens/support/SupportTicketDetailSheet.h"
#include "screens/support/SupportTicketHistoryCard.h"
#include "ui/widgets/ScrollBarStyle.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivPicker.h"
#include "ui/widgets/ThemeContext.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::PageSheet;
using testing::unreachableSources;
using testing::WindowBed;

// The pixels that differ between two pictures of one widget.
std::vector<std::vector<bool>> changed(const QImage& before, const QImage& after) {
    std::vector<std::vector<bool>> mask(before.height(), std::vector<bool>(before.width(), false));
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QColor a = before.pixelColor(x, y);
            const QColor b = after.pixelColor(x, y);
            mask[y][x] = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 36;
        }
    }
    return mask;
}

// A dotted line leaves changed pixels with no changed neighbour beside,
// above or below them; a solid ring, a caret or a text leaves almost none.
int isolatedDots(const std::vector<std::vector<bool>>& mask) {
    int dots = 0;
    const int height = int(mask.size());
    for (int y = 0; y < height; ++y) {
        const int width = int(mask[y].size());
        for (int x = 0; x < width; ++x) {
            if (!mask[y][x]) continue;
            const auto at = [&](int cx, int cy) { return cx >= 0 && cy >= 0 && cy < height && cx < width && mask[cy][cx]; };
            if (!at(x - 1, y) && !at(x + 1, y) && !at(x, y - 1) && !at(x, y + 1)) ++dots;
        }
    }
    return dots;
}

bool drawsADottedFocusFrame(QWidget* widget) {
    if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || widget->size().isEmpty()) return false;
    widget->clearFocus();
    const QImage before = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    if (!widget->hasFocus()) return false;
    const QImage after = widget->grab().toImage();
    widget->clearFocus();
    return isolatedDots(changed(before, after)) >= 6;
}

// What no page or sheet may show. Each row names the look and tells a
// widget that has it; later looks (stock alerts, stock pickers) join here.
struct ForbiddenLook {
    const char* name;
    std::function<bool(QWidget*)> shownBy;
};

const std::vector<ForbiddenLook>& forbiddenLooks() {
    static const std::vector<ForbiddenLook> looks = {
        {"scroll bar in the platform's style",
         [](QWidget* widget) {
             const auto* bar = qobject_cast<QScrollBar*>(widget);
             return bar != nullptr && bar->style() != ScrollBarStyle::shared();
         }},
        {"dotted focus frame", drawsADottedFocusFrame},
        {"stock message box", [](QWidget* widget) { return qobject_cast<QMessageBox*>(widget) != nullptr; }},
        {"stock combo box", [](QWidget* widget) { return qobject_cast<QComboBox*>(widget) != nullptr; }},
        // A button of the kit, or a screen's own, paints itself; a plain one
        // is drawn by the platform's style. The object's own type tells,
        // whether or not its class declares itself to the meta-object system.
        {"stock push button", [](QWidget* widget) { return typeid(*widget) == typeid(QPushButton); }},
        {"stock tool button", [](QWidget* widget) { return typeid(*widget) == typeid(QToolButton); }},
    };
    return looks;
}

QString describe(const QWidget* widget) {
    QStringList path;
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        path.prepend(QString::fromLatin1(w->metaObject()->className()) +
                     (w->objectName().isEmpty() ? QString() : u'#' + w->objectName()));
        if (path.size() == 4) break;
    }
    return path.join(u" > "_s);
}

// The offences of the widgets shown under `root`, one line each.
QStringList offences(QWidget* root) {
    QStringList found;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible()) continue;
        for (const ForbiddenLook& look : forbiddenLooks()) {
            if (look.shownBy(widget)) found << QString::fromLatin1(look.name) + u": "_s + describe(widget);
        }
    }
    return found;
}

struct DemoWindow {
    WindowBed bed{testing::scriptOf({}), unreachableSources()};
    TessivWindow& window = bed.open();
};

void activate(QWidget* window) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

// Walks `sheets` of `window`: each opened as a person would, from its page,
// then checked with its open pickers.
void walkPageSheets(TessivWindow& window, const std::vector<PageSheet>& sheets, const std::string& trace) {
    for (const PageSheet& sheet : sheets) {
        SCOPED_TRACE(trace + " page sheet " + sheet.name);
        window.setPage(sheet.page);
        testing::settle();
        QPointer<QDialog> dialog = sheet.open(window);
        ASSERT_FALSE(dialog.isNull());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        testing::settle();
        activate(dialog);
        EXPECT_EQ(offences(dialog).join(u"\n"_s).toStdString(), "");
        // Its pickers' open lists too.
        for (TessivPicker* picker : dialog->findChildren<TessivPicker*>()) {
            if (!picker->isVisible() || !picker->isEnabled()) continue;
            picker->showPopup();
            ASSERT_NE(picker->popup(), nullptr);
            EXPECT_EQ(offences(picker->popup()).join(u"\n"_s).toStdString(), "");
            picker->hidePopup();
        }
        // Closing the sheet a page put up closes whatever stands over it too.
        // A sheet refuses to close while its action or load runs: asked again until it goes.
        const auto closed = [](QPointer<QWidget> shown) {
            return QTest::qWaitFor([&] {
                if (shown && shown->isVisible()) {
                    if (auto* shownSheet = qobject_cast<QDialog*>(shown.data())) shownSheet->reject();
                }
                return shown.isNull() || !shown->isVisible();
            }, 15'000);
        };
        QPointer<QWidget> owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        EXPECT_TRUE(closed(dialog.data()));
        if (owner != &window) {
            EXPECT_TRUE(closed(owner));
        }
        activate(&window);
    }
}

TEST(WindowControls, NoPageOrSheetShowsAForbiddenLookInEitherTheme) {
    DemoWindow demo;
    TessivWindow& window = demo.window;
    ASSERT_TRUE(demo.bed.ready());
    window.resize(1400, 900);
    activate(&window);

    for (const auto& [theme, themeName] : {std::pair{ThemeColor::mint, "mint"}, std::pair{ThemeColor::violet, "violet"}}) {
        demo.bed.preferences->setTheme(theme);
        for (const Page page : kAllPages) {
            SCOPED_TRACE(std::string(themeName) + " " + rawValue(page).toStdString());
            window.setPage(page);
            testing::settle();
            EXPECT_EQ(offences(&window).join(u"\n"_s).toStdString(), "");
        }
        const std::vector<WorkspaceSheet> sheets = {
            WorkspaceSheet::nodes(), WorkspaceSheet::announcements(), WorkspaceSheet::updates(),
            WorkspaceSheet::planIssue(SubscriptionPlanIssue::expired, SubscriptionPurchaseAction::renew(7))};
        for (const WorkspaceSheet& sheet : sheets) {
            SCOPED_TRACE(std::string(themeName) + " sheet " + sheet.id().toStdString());
            window.setOpenSheet(sheet);
            testing::settle();
            QPointer<QDialog> dialog = window.sheetDialog();
            ASSERT_FALSE(dialog.isNull());
            activate(dialog);
            EXPECT_EQ(offences(dialog).join(u"\n"_s).toStdString(), "");
            window.setOpenSheet(std::nullopt);
            EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5'000));
            activate(&window);
        }
        walkPageSheets(window, testing::pageSheets(), themeName);
        SCOPED_TRACE(std::string(themeName) + " the store's period picker, open");
        window.setPage(Page::store);
        testing::settle();
        TessivPicker* period = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (TessivPicker* picker : window.currentPageWidget()->findChildren<TessivPicker*>())
                if (picker->isVisible()) period = picker;
            return period != nullptr;
        }, 10'000));
        period->showPopup();
        ASSERT_NE(period->popup(), nullptr);
        EXPECT_EQ(offences(period->popup()).join(u"\n"_s).toStdString(), "");
        period->hidePopup();
    }
}

TEST(WindowControls, NoSheetOfASignedInAccountsPagesShowsAForbiddenLook) {
    WindowBed bed(testing::accountPagesScript());
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    TessivWindow& window = bed.open();
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(window.session().has_value());
    window.resize(1400, 900);
    activate(&window);
    for (const auto& [theme, themeName] : {std::pair{ThemeColor::mint, "mint"}, std::pair{ThemeColor::violet, "violet"}}) {
        bed.preferences->setTheme(theme);
        walkPageSheets(window, testing::signedInPageSheets(), themeName);
    }
}

// A control that marks its focus the way the platform's styles do.
class DottedFocusControl final : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (!hasFocus()) return;
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(2, 2, -3, -3));
    }
};

TEST(WindowControls, TheTableTellsAPlatformScrollBarADottedFocusFrameAStockPickerAndAStockButton) {
    QWidget host;
    host.resize(400, 300);
    auto* stock = new QScrollArea(&host);
    stock->setObjectName(u"stock"_s);
    stock->setGeometry(0, 0, 200, 200);
    auto* content = new QWidget;
    content->setMinimumSize(150, 900);
    stock->setWidget(content);
    auto* dotted = new DottedFocusControl(&host);
    dotted->setObjectName(u"dotted"_s);
    dotted->setGeometry(220, 20, 120, 40);
    dotted->setFocusPolicy(Qt::StrongFocus);
    auto* picker = new QComboBox(&host);
    picker->addItem(u"Alipay"_s);
    picker->setGeometry(220, 80, 120, 30);
    picker->setFocusPolicy(Qt::NoFocus);
    auto* flat = new QPushButton(u"Check Again"_s, &host);
    flat->setFlat(true);
    flat->setFocusPolicy(Qt::NoFocus);
    flat->setGeometry(220, 130, 120, 30);
    host.show();
    activate(&host);

    const QStringList found = offences(&host);
    ASSERT_EQ(found.size(), 4) << found.join(u'\n').toStdString();
    EXPECT_TRUE(found[0].startsWith(u"scroll bar in the platform's style: "_s)) << found[0].toStdString();
    EXPECT_TRUE(found[1].startsWith(u"dotted focus frame: "_s)) << found[1].toStdString();
    EXPECT_TRUE(found[1].contains(u"#dotted"_s));
    EXPECT_TRUE(found[2].startsWith(u"stock combo box: "_s)) << found[2].toStdString();
    EXPECT_TRUE(found[3].startsWith(u"stock push button: "_s)) << found[3].toStdString();

    // The kit's scroll bar and a solid ring pass.
    ScrollBarStyle::apply(stock);
    dotted->hide();
    picker->hide();
    flat->hide();
    EXPECT_EQ(offences(&host).join(u"\n"_s).toStdString(), "");
}

TEST(WindowControls, TheSettingsPageShowsNoScrollBarWhenEverythingFits) {
    DemoWindow demo;
    TessivWindow& window = demo.window;
    ASSERT_TRUE(demo.bed.ready());
    window.resize(1400, 900);
    window.setPage(Page::settings);
    testing::settle();
    const auto bars = window.currentPageWidget()->findChildren<QScrollBar*>();
    ASSERT_FALSE(bars.isEmpty());
    for (const QScrollBar* bar : bars) EXPECT_FALSE(bar->isVisible());

    // A window too short for the page scrolls it, with the kit's bar.
    window.setMinimumSize(0, 0);
    window.resize(1400, 420);
    testing::settle();
    const auto shown = std::count_if(bars.begin(), bars.end(), [](const QScrollBar* bar) { return bar->isVisible(); });
    EXPECT_EQ(shown, 1);
    for (QScrollBar* bar : bars) {
        if (bar->isVisible()) {
            EXPECT_EQ(bar->style(), ScrollBarStyle::shared());
        }
    }
}

}  // namespace
}  // namespace tessiv
