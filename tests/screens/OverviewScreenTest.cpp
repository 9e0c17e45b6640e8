// The home page over the connection model and its stand-ins: what it shows
// in every state, the power button and route tiles, the settings row's
// arrangement, and the clocks.
#include "screens/home/HomeWidgets.h"
#include "screens/home/LiveNetworkFormat.h"
#include "screens/home/OverviewScreen.h"

#include "connection/ModelHarness.h"
#include "service/QtPrinters.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ThemeContext.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

namespace {

using namespace tessiv;
using namespace tessiv::testing;
using Kind = ConnectionState::Kind;

const QLocale kChinese(QStringLiteral("zh_CN"));
const QLocale kEnglish(QStringLiteral("en"));

// One page over a harness model, its clocks on a hand-moved clock whose zero
// is the connection's start.
struct Page {
    ModelHarness h;
    // Moves only when a test advances it, so the clocks can be checked to the second without
    // waiting.
    ManualClock pageClock;
    // The wall time that stands for zero on pageClock. It is replaced by the connection's start in
    // pose(), or shifted by a test that needs the two to disagree.
    QDateTime base = QDateTime::currentDateTimeUtc();
    int connects = 0;
    int opens = 0;
    // Last member and so first to be destroyed, ahead of the model, the clock and the counters
    // that the page uses through references and callbacks.
    std::unique_ptr<OverviewScreen> screen;

    // Brings the model into one state along its own paths, holding it with gates where the state
    // would otherwise pass by. Call it before show(), so that the page is built on the finished
    // state and on the right base.
    void pose(Kind state, bool withNode) {
        if (state == Kind::disconnected) {
            // The model starts out with the demo samples, the first selected.
            if (withNode) h.useProfileNodes();
            else h.model->replaceServers({});
            // An ASSERT returns from this function only, so the calling test goes on and the
            // failure is reported from here.
            ASSERT_EQ(h.model->selectedServer().has_value(), withNode);
            return;
        }
        if (state == Kind::connecting) {
            // Closed before the power is turned on: with the engine's start held, the connection
            // cannot get beyond connecting.
            h.engine->gates.close(QStringLiteral("start"));
            h.useProfileNodes();
            h.powerLive();
        } else if (state == Kind::restorationRequired) {
            h.failedRestoreAfterConnection();
        } else {
            h.connectLive();
            if (state == Kind::disconnecting) {
                // Disconnecting has to put the proxy settings back. Holding that step keeps the
                // model in disconnecting, and the gate must be closed before disconnect() is
                // called.
                h.proxy->gates.close(QStringLiteral("restore"));
                h.model->disconnect();
                settle();
            }
        }
        ASSERT_EQ(h.state(), state);
        // Lines the hand-moved clock up with the connection, so that the seconds advanced on it
        // are the seconds the page should show.
        if (state == Kind::connected) base = h.model->connection().since();
    }

    void show(bool demo, bool signedIn, const QLocale& locale, int width = 980) {
        // The page sees two things: the clock it waits on, and the time of day worked out from it
        // as base plus the time advanced. The lambda reads base at each call, so a later change to
        // it takes effect.
        HomeTiming timing{&pageClock, [this] { return base.addMSecs(pageClock.now().count()); }};
        screen = std::make_unique<OverviewScreen>(*h.model, demo, signedIn, [this] { ++connects; },
                                                  [this] { ++opens; }, timing);
        screen->setLocale(locale);
        ThemeContext::set(screen.get(), ThemePalette::forTheme(ThemeColor::mint));
        screen->resize(width, 760);
        screen->show();
        // Lets queued events run, so the tests look at a page that has been laid out and painted.
        settle();
    }

    template <typename T = QWidget>
    T* part(const char* name) const {
        // Gives null when no child has both this name and this type.
        return screen->findChild<T*>(QString::fromLatin1(name));
    }
    // Two labels take turns in the same place, one for fixed texts and one for the running time.
    // The visible one is returned, and an empty string when neither is, which is what the
    // connecting and disconnecting cases expect.
    QString detail() const {
        if (part<QLabel>("detail")->isVisible()) return part<QLabel>("detail")->text();
        if (part<QLabel>("connectionClock")->isVisible()) return part<QLabel>("connectionClock")->text();
        return {};
    }
    // Renders the whole page and reads the pixel at the widget's centre, so whatever lies over the
    // widget counts too. Widget and image coordinates agree at a device pixel ratio of 1.
    QColor pixelAtCentreOf(QWidget* widget) const {
        const QImage picture = screen->grab().toImage();
        return picture.pixelColor(widget->mapTo(screen.get(), widget->rect().center()));
    }
};

// ---- What the page shows in every state --------------------------------

struct StateCase {
    const char* name;
    Kind state;
    // -1: every value must give the same result.
    int demo, signedIn, node, helper;
    // Index 0 is Chinese and 1 is English, the same numbers the language loop runs through.
    QString headline[2];  // Chinese, English
    QString detail[2];
    QString label[2];
    QString symbol;
    // Names a field of the palette rather than a colour, so the expected value is taken from
    // whichever theme the page has.
    PaletteColor marker;
    bool enabled;
};

// GoogleTest calls this when it reports a case; without it the struct would be printed as raw
// bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateTable : public ::testing::TestWithParam<StateCase> {};

// Turns a wanted value into those to try: -1 gives 0 and 1, while 0 or 1 gives just itself.
QList<int> values(int wanted) { return wanted < 0 ? QList<int>{0, 1} : QList<int>{wanted}; }

TEST_P(StateTable, ShowsTheStateAndOffersTheAction) {
    // One case stands for a set of pages. ConnectedDemo fixes demo and takes both values of signed
    // in and helper in two languages, 1 * 2 * 1 * 2 * 2 = 8 pages; Connecting leaves demo open too
    // and makes 16.
    const StateCase& c = GetParam();
    // Only a disconnected model can lack a node; the others connected with one.
    const QList<int> nodes = c.state == Kind::disconnected ? values(c.node) : QList<int>{1};
    for (int demo : values(c.demo))
        for (int signedIn : values(c.signedIn))
            for (int node : nodes)
                for (int helper : values(c.helper))
                    for (int language : {0, 1}) {
                        // Five nested loops share one set of checks, so a failure is only useful
                        // with the combination that caused it.
                        SCOPED_TRACE(::testing::Message() << "demo " << demo << " signed in " << signedIn << " node "
                                                        << node << " helper " << helper << " english " << language);
                        // Each combination gets a new model and page, so no state carries over
                        // from the one before.
                        Page page;
                        // Set before pose(), so that the state is reached with the helper already
                        // present or absent.
                        page.h.proxy->helper = helper;
                        page.pose(c.state, node);
                        page.show(demo, signedIn, language ? kEnglish : kChinese);
                        EXPECT_EQ(page.part<QLabel>("headline")->text(), c.headline[language]);
                        EXPECT_EQ(page.detail(), c.detail[language]);
                        auto* power = page.part<PowerButton>("powerButton");
                        EXPECT_EQ(power->text(), c.label[language]);
                        // The label is also what is read out, so both must change together with
                        // the state.
                        EXPECT_EQ(power->accessibleName(), c.label[language]);
                        EXPECT_EQ(page.screen->presentation().symbol(), c.symbol);
                        EXPECT_EQ(power->isEnabled(), c.enabled);
                        // Applies the case's member pointer to the page's own palette.
                        const QColor expected = ThemeContext::palette(page.screen.get()).*c.marker;
                        // The comparison is exact, which works because the centre of the dot is a
                        // flat, opaque colour with no antialiasing.
                        EXPECT_EQ(page.pixelAtCentreOf(page.part("markerDot")), expected);
                        EXPECT_EQ(page.part<QLabel>("marker")->text(),
                                  demo ? (language ? "Demo connection" : "模拟连接")
                                       : (language ? "Connection status" : "连接状态"));
                    }
}

// The cases also fix which condition wins. Signed out comes before a missing node, and demo
// ignores both for the button, which stays at Connect. The helper makes a difference only when
// restoration is required. The names at the end become test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    States, StateTable,
    ::testing::Values(
        StateCase{"ConnectedDemo", Kind::connected, 1, -1, -1, -1,
                  {"已连接", "Connected"},
                  {"演示连接使用示例节点。", "This preview uses a sample node."},
                  {"断开连接", "Disconnect"}, "power", &ThemePalette::signal, true},
        StateCase{"ConnectedLive", Kind::connected, 0, -1, -1, -1,
                  {"已连接", "Connected"},
                  {"累计连接时间 00:00:00", "Connected for 00:00:00"},
                  {"断开连接", "Disconnect"}, "power", &ThemePalette::signal, true},
        StateCase{"DisconnectedSignedOut", Kind::disconnected, 0, 0, -1, -1,
                  {"已断开", "Disconnected"},
                  {"登录后可同步套餐下的节点。", "Sign in to load your subscription nodes."},
                  {"登录账户", "Sign In"}, "person.crop.circle", &ThemePalette::muted, true},
        StateCase{"DisconnectedWithoutNode", Kind::disconnected, 0, 1, 0, -1,
                  {"已断开", "Disconnected"},
                  {"暂无可用节点", "No nodes available"},
                  {"查看节点", "View Nodes"}, "list.bullet", &ThemePalette::muted, true},
        StateCase{"DisconnectedReady", Kind::disconnected, 0, 1, 1, -1,
                  {"已断开", "Disconnected"},
                  {"点击右侧按钮建立安全连接", "Click the button on the right to connect securely"},
                  {"连接节点", "Connect"}, "power", &ThemePalette::muted, true},
        StateCase{"DisconnectedDemoWithoutNode", Kind::disconnected, 1, -1, 0, -1,
                  {"已断开", "Disconnected"},
                  {"暂无可用节点", "No nodes available"},
                  {"连接节点", "Connect"}, "power", &ThemePalette::muted, true},
        StateCase{"DisconnectedDemo", Kind::disconnected, 1, -1, 1, -1,
                  {"已断开", "Disconnected"},
                  {"点击电源按钮，体验示例节点连接。", "Use the power button to try a sample connection."},
                  {"连接节点", "Connect"}, "power", &ThemePalette::muted, true},
        StateCase{"Connecting", Kind::connecting, -1, -1, -1, -1,
                  {"正在连接", "Connecting"}, {"", ""},
                  {"取消连接", "Cancel"}, "xmark", &ThemePalette::signal, true},
        StateCase{"Disconnecting", Kind::disconnecting, -1, -1, -1, -1,
                  {"正在断开", "Disconnecting"}, {"", ""},
                  {"正在断开", "Disconnecting"}, "power", &ThemePalette::signal, false},
        StateCase{"RestoreWithHelper", Kind::restorationRequired, -1, -1, -1, 1,
                  {"需要恢复代理设置", "Restore proxy settings"},
                  {"点击「重试恢复」。若打开系统设置，请允许后台运行，再回来重试。",
                   "Choose Retry Restore. If System Settings opens, allow the app to run in the background, then "
                   "retry here."},
                  {"重试恢复", "Retry Restore"}, "arrow.clockwise", &ThemePalette::warning, true},
        StateCase{"RestoreWithoutHelper", Kind::restorationRequired, -1, -1, -1, 0,
                  {"需要恢复代理设置", "Restore proxy settings"},
                  {"点击右侧「重试恢复」，还原连接前的代理设置。仍失败时，请联系客服。",
                   "Choose Retry Restore on the right to restore your previous proxy settings. If it still fails, "
                   "contact support."},
                  {"重试恢复", "Retry Restore"}, "arrow.clockwise", &ThemePalette::warning, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Pins the division of work: the page reports the press through its callback, and changing the
// connection is left to whoever supplied it.
TEST(OverviewScreen, PressingThePowerButtonRunsOnlyTheWindowsAction) {
    for (const Kind state : {Kind::disconnected, Kind::connecting, Kind::connected, Kind::restorationRequired}) {
        Page page;
        page.pose(state, true);
        page.show(false, true, kEnglish);
        // Reaching the state has already made calls; they are dropped here so that the list read
        // below holds just those caused by the press.
        page.h.takeCalls();
        page.part<QAbstractButton>("powerButton")->click();
        settle();
        EXPECT_EQ(page.connects, 1) << int(state);
        EXPECT_EQ(page.h.state(), state) << "the page itself never connects or disconnects";
        EXPECT_EQ(page.h.takeCalls(), QStringList());
    }
    // Disconnecting is handled apart because its button is disabled, and click() on a disabled
    // button does nothing.
    Page busy;
    busy.pose(Kind::disconnecting, true);
    busy.show(false, true, kEnglish);
    busy.part<QAbstractButton>("powerButton")->click();
    EXPECT_EQ(busy.connects, 0);
}

// ---- The traffic card ---------------------------------------------------

QCoro::Task<void> monitorRates(ConnectionModel& model, QDateTime since, std::stop_token token) {
    // The time and the token are taken by value and so live in the coroutine's frame. The model is
    // a reference and has to outlive the task.
    co_await model.monitorNetworkRates(since, token);
}

TEST(OverviewScreen, TrafficCardShowsLiveRatesOnlyOutsideDemoWhileConnected) {
    struct Case {
        bool demo;
        qint64 up, down;
        QString shownUp, shownDown, title;
    };
    // Rates are cut to one decimal, not rounded: 1048575 / 1024 is 1023.999 and shows as 1023.9K,
    // where rounding would give 1024.0K. Likewise 2^63 - 1 bytes come just short of 8589934592G.
    // Negative rates read as zero.
    const Case cases[] = {
        {false, 1536, 1048575, "1.5K/s", "1023.9K/s", "Session time"},
        {false, -5, std::numeric_limits<qint64>::max(), "0B/s", "8589934591.9G/s", "Session time"},
        // The window's demo flag hides live rates even when some arrive.
        {true, 1536, 2048, "0B/s", "0B/s", "Preview time"},
    };
    for (const auto& c : cases) {
        Page page;
        page.pose(Kind::connected, true);
        page.show(c.demo, true, kEnglish);
        std::stop_source stop;
        // Starts running at once and is not awaited. It listens beside the test until the stop
        // source asks it to end.
        monitorRates(*page.h.model, page.h.model->connection().since(), stop.get_token());
        settle();
        // Settled but without a sample, the card must show zero rather than an empty text.
        EXPECT_EQ(page.part<QLabel>("downloadRate")->text(), "0B/s") << "before the first sample";
        page.h.engine->stream->push({NetworkRates{c.up, c.down}});
        settle();
        EXPECT_EQ(page.part<QLabel>("uploadRate")->text(), c.shownUp);
        EXPECT_EQ(page.part<QLabel>("downloadRate")->text(), c.shownDown);
        // The spoken form is compared only for live rates, since in demo the number pushed is not
        // the one shown.
        if (!c.demo) {
            EXPECT_EQ(page.part<QLabel>("downloadRate")->accessibleName(),
                      tessiv::LiveNetworkFormat::spokenRate(c.down, kEnglish));
        }
        // The title is searched for by its text among the shrinking labels, so the test does not
        // depend on an object name for it.
        const auto titles = page.screen->findChildren<ShrinkingLabel*>();
        EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [&](QLabel* l) { return l->text() == c.title; }));
        // Ends the listening coroutine and lets it finish while the page and its model still
        // exist.
        stop.request_stop();
        settle();
    }
}

TEST(OverviewScreen, TrafficCardReadsZeroWhenNotConnected) {
    // The four states other than connected; with no session in progress both rates and the session
    // clock have to stay at zero.
    for (const Kind state : {Kind::disconnected, Kind::connecting, Kind::disconnecting, Kind::restorationRequired}) {
        Page page;
        page.pose(state, true);
        page.show(false, true, kChinese);
        EXPECT_EQ(page.part<QLabel>("uploadRate")->text(), "0B/s");
        EXPECT_EQ(page.part<QLabel>("downloadRate")->text(), "0B/s");
        EXPECT_EQ(page.part<QLabel>("sessionClock")->text(), "00:00:00");
        // Five seconds pass on the page's clock, so a session clock that ran in these states would
        // no longer read zero.
        page.pageClock.advance(std::chrono::seconds(5));
        settle();
        EXPECT_EQ(page.part<QLabel>("sessionClock")->text(), "00:00:00");
    }
}

// ---- The clocks ---------------------------------------------------------

TEST(OverviewScreen, ClocksTickEverySecondFromTheStart) {
    Page page;
    page.pose(Kind::connected, true);
    // Moved before the page is shown, so the page first appears in the middle of a second, 400 ms
    // after the start.
    page.pageClock.advance(std::chrono::milliseconds(400));
    page.show(false, true, kEnglish);
    EXPECT_EQ(page.detail(), "Connected for 00:00:00");
    // The next tick is due at the start's next whole second, not 1 s from now.
    page.pageClock.advance(std::chrono::milliseconds(600));
    settle();
    EXPECT_EQ(page.detail(), "Connected for 00:00:01");
    EXPECT_EQ(page.part<QLabel>("sessionClock")->text(), "00:00:01");
    // 1 + 3724 = 3725 seconds, which is 1 hour (3600), 2 minutes (120) and 5 seconds. The jump
    // also shows that the time is worked out from the start and not by counting ticks.
    page.pageClock.advance(std::chrono::seconds(3724));
    settle();
    EXPECT_EQ(page.detail(), "Connected for 01:02:05");
    // One pending wait per clock, and none once hidden.
    EXPECT_EQ(page.pageClock.pendingCount(), 2u);
    page.screen->hide();
    // Gives the waits already pending a chance to run out; hidden clocks must not set new ones.
    page.pageClock.advance(std::chrono::seconds(1));
    EXPECT_EQ(page.pageClock.pendingCount(), 0u);
}

TEST(OverviewScreen, AStartInTheFutureShowsZero) {
    Page page;
    page.pose(Kind::connected, true);
    // Now the page believes it is 30 seconds before the connection began, and the negative time is
    // shown as zero.
    page.base = page.base.addSecs(-30);  // the wall clock went back
    page.show(false, true, kEnglish);
    EXPECT_EQ(page.detail(), "Connected for 00:00:00");
    // -30 + 31 is one second after the start. The clock has to be ticking again by then, although
    // it had nothing to count when it was shown.
    page.pageClock.advance(std::chrono::seconds(31));
    settle();
    EXPECT_EQ(page.detail(), "Connected for 00:00:01");
}

// Counts paint events per widget.
class PaintCounter : public QObject {
public:
    // Keyed by the watched object, so one counter can be installed on all widgets of the page at
    // once.
    QHash<QObject*, int> counts;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A widget that was not painted has no entry, and QHash::value then gives 0. Returning
        // false lets the paint event go on to the widget, so counting does not change what is
        // drawn.
        if (event->type() == QEvent::Paint) ++counts[watched];
        return false;
    }
};

TEST(OverviewScreen, AClockTickRepaintsOnlyTheClocks) {
    Page page;
    page.pose(Kind::connected, true);
    page.show(false, true, kEnglish);
    PaintCounter counter;
    const auto widgets = page.screen->findChildren<QWidget*>();
    // Installed after show() has settled, so the page's first painting is not counted.
    for (QWidget* widget : widgets) widget->installEventFilter(&counter);
    page.pageClock.advance(std::chrono::seconds(1));
    settle();
    QWidget* clocks[] = {page.part("connectionClock"), page.part("sessionClock")};
    // Both clocks must have been painted, or the zero counts below could simply mean that no tick
    // came.
    for (QWidget* clock : clocks) EXPECT_GT(counter.counts.value(clock), 0) << clock->objectName().toStdString();
    for (QWidget* widget : widgets) {
        const bool isClock = widget == clocks[0] || widget == clocks[1];
        // What lies beneath a clock paints its part of the clock's area.
        const bool beneath = widget->isAncestorOf(clocks[0]) || widget->isAncestorOf(clocks[1]);
        if (!isClock && !beneath) {
            EXPECT_EQ(counter.counts.value(widget), 0) << widget->metaObject()->className() << " "
                                                       << widget->objectName().toStdString();
        }
    }
}

// ---- The settings row ---------------------------------------------------

TEST(OverviewScreen, SettingsRowIsWideFrom703Points) {
    // The two widths on either side of the limit fix it to the exact pixel; 500 and 1200 are far
    // from it.
    for (const auto& [width, wide] : {std::pair{702, false}, std::pair{703, true}, std::pair{1200, true},
                                      std::pair{500, false}}) {
        Page page;
        // The first frame is drawn in the arrangement for its width.
        int widthAtFirstPaint = -1;
        struct FirstPaint : QObject {
            int* width;
            bool eventFilter(QObject* watched, QEvent* event) override {
                // Takes the width at the first paint and ignores later ones.
                if (event->type() == QEvent::Paint && *width < 0) *width = static_cast<QWidget*>(watched)->width();
                return false;
            }
        } first;
        first.width = &widthAtFirstPaint;
        // Page::show() shows and settles in one step, which is too late to watch the first frame.
        // The page is therefore built by hand here, with the filter installed before it is shown.
        HomeTiming timing{&page.pageClock, [] { return QDateTime::currentDateTimeUtc(); }};
        page.screen = std::make_unique<OverviewScreen>(*page.h.model, false, true, [] {}, [] {}, timing);
        page.part("modeCard")->installEventFilter(&first);
        page.screen->resize(width, 760);
        page.screen->show();
        settle();
        SCOPED_TRACE(width);
        EXPECT_EQ(page.screen->isWideSettings(), wide);
        QWidget* mode = page.part("modeCard");
        QWidget* network = page.part("networkCard");
        // The row fills the page's whole width, so the sums below need no allowance for margins.
        EXPECT_EQ(page.part("settingsRow")->width(), width);
        if (wide) {
            EXPECT_EQ(mode->y(), network->y());
            // Side by side, the network card keeps a fixed width and the mode card takes the rest
            // after a gap of 16: at 703 that is 703 - 16 - 322 = 365.
            EXPECT_EQ(network->width(), 322);
            EXPECT_EQ(mode->width(), width - 16 - 322);
            EXPECT_EQ(widthAtFirstPaint, width - 16 - 322);
        } else {
            // Stacked, the network card begins one gap of 16 below the mode card, and both take
            // the full width.
            EXPECT_EQ(network->y(), mode->y() + mode->height() + 16);
            EXPECT_EQ(mode->width(), width);
            EXPECT_EQ(network->width(), width);
            EXPECT_EQ(widthAtFirstPaint, width);
        }
    }
}

// ---- The power button's drawing -----------------------------------------

// The button alone on an opaque background of a known colour.
struct LoneButton {
    QWidget host;
    // The host owns the button as its child, so the plain pointer needs no deleting.
    PowerButton* button = new PowerButton(&host);
    QColor background;

    explicit LoneButton(Kind state) {
        // Without this the host would not fill itself from its palette, and the colours blended by
        // the button could not be worked out from a known background.
        host.setAutoFillBackground(true);
        ThemeContext::set(&host, ThemePalette::forTheme(ThemeColor::mint));
        background = ThemeContext::palette(&host).canvas;
        QPalette p = host.palette();
        p.setColor(QPalette::Window, background);
        host.setPalette(p);
        // Left as it is for disconnected: the default state is used and only connected and
        // disconnecting replace it, so any other kind would silently behave as disconnected.
        ConnectionState connection;
        if (state == Kind::connected) connection = ConnectionState::connected(QDateTime::currentDateTimeUtc());
        if (state == Kind::disconnecting) connection = ConnectionState::disconnecting();
        button->setPresentation(OverviewPresentation({connection, false, true, true, false}), QStringLiteral("Label"));
        // The host is exactly as large as the button, so whatever the button would draw outside
        // its own area is missing from the picture.
        host.resize(PowerButton::kWidth, button->sizeHint().height());
        button->resize(host.size());
        host.show();
        settle();
        // Wherever the pointer was when the window appeared, it starts outside.
        hover(false);
    }
    // The offset is measured from the centre of the rings, with negative y upwards. Each call
    // renders the host anew and so sees the latest state.
    QColor at(QPointF offset) {
        return host.grab().toImage().pixelColor((button->ringCentre() + offset).toPoint());
    }
    // Sends the enter and leave events directly to the button, so the result does not depend on
    // where the real pointer is or whether it can be moved.
    void hover(bool in) {
        if (in) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            QApplication::sendEvent(button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
        }
        settle();
    }
};

// `color` at `opacity` over `below`.
QColor over(const QColor& color, qreal opacity, const QColor& below) {
    // Linear blending of one channel: 1.0 at 0.25 over 0.2 gives 0.25 + 0.15 = 0.4. The result is
    // opaque, so it can serve as the background of the next layer.
    const auto mix = [opacity](qreal a, qreal b) { return a * opacity + b * (1 - opacity); };
    return QColor::fromRgbF(mix(color.redF(), below.redF()), mix(color.greenF(), below.greenF()),
                            mix(color.blueF(), below.blueF()));
}

// The largest difference of any one channel, so a clear change in a single channel is not averaged
// away by the other two.
int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST(PowerButton, HoverWhileDisconnectedTurnsTheMiddleRingFromMintToTheTint) {
    LoneButton lone(Kind::disconnected);
    const ThemePalette theme = ThemeContext::palette(lone.button);
    // Inside the middle ring, above the core's shadow and inside its border.
    const QPointF ringPoint(0, -(PowerButton::kMiddle / 2.0 - 3));
    // Builds the expected colour layer by layer, as the button is drawn: the outer ring over the
    // canvas, then the middle ring's plain or hovered fill over that.
    const QColor outer = over(theme.panel, 0.25, lone.background);
    const QColor plain = over(theme.mint, 0.7, outer);
    const QColor tinted = over(theme.accent, 0.1, outer);
    // The two looks differ by more than 8 and the checks allow 2, so no pixel can pass for both.
    ASSERT_GT(distance(plain, tinted), 8) << "the two looks must be told apart";

    EXPECT_FALSE(lone.button->isHighlighted());
    EXPECT_LE(distance(lone.at(ringPoint), plain), 2);
    lone.hover(true);
    EXPECT_TRUE(lone.button->isHighlighted());
    EXPECT_LE(distance(lone.at(ringPoint), tinted), 2);
    // Leaving has to bring the plain fill back completely, not just end the highlight.
    lone.hover(false);
    EXPECT_LE(distance(lone.at(ringPoint), plain), 2);
}

TEST(PowerButton, DisconnectingShowsTheSpinnerAndIgnoresHover) {
    LoneButton lone(Kind::disconnecting);
    EXPECT_TRUE(lone.button->spinner()->isVisible());
    EXPECT_FALSE(lone.button->isEnabled());
    // While disconnecting the button counts as highlighted without any pointer over it, which is
    // why hovering has nothing left to change.
    EXPECT_TRUE(lone.button->isHighlighted());
    // A point of the core away from the spinner keeps its colour under the pointer.
    const QPointF corePoint(0, -PowerButton::kCore / 2.0 + 8);
    const QColor before = lone.at(corePoint);
    lone.hover(true);
    // Exact equality is expected, since nothing at this point may be redrawn in another colour.
    EXPECT_EQ(lone.at(corePoint), before);

    // Connected, the same point lights up under the pointer.
    LoneButton connected(Kind::connected);
    // The counterpart that gives the check above its meaning: the same point does react to the
    // pointer when the button is usable.
    EXPECT_FALSE(connected.button->spinner()->isVisible());
    const QColor unlit = connected.at(corePoint);
    connected.hover(true);
    EXPECT_GT(distance(connected.at(corePoint), unlit), 8);
}

// The keyboard's ring round the button, just outside its outer ring, shows
// whole: no part of its circle falls outside the button.
TEST(PowerButton, TheFocusRingIsDrawnWholeRoundTheOuterRing) {
    for (const Kind state : {Kind::disconnected, Kind::connected}) {
        SCOPED_TRACE(int(state));
        LoneButton lone(state);
        lone.host.activateWindow();
        // A widget has focus only in an active window, so hasFocus() would fail without waiting
        // for this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&lone.host));
        // The button may have received the focus when the window appeared; the resting picture
        // must be without the ring.
        lone.button->clearFocus();
        const QImage resting = lone.host.grab().toImage();
        // The reason tells the button that the focus came from the keyboard, as opposed to a
        // click.
        lone.button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(lone.button->hasFocus());
        const QImage focused = lone.host.grab().toImage();
        // The ring's line: 2 wide, its middle 2 units in from a circle 4 units
        // wider than the outer ring on each side.
        const qreal radius = PowerButton::kOuter / 2.0 + 4 - 2;
        int missing = 0;
        // Steps of 6 degrees give 60 samples round the circle, with those at 0, 90, 180 and 270
        // degrees at the sides where cutting off would show first.
        for (int degrees = 0; degrees < 360; degrees += 6) {
            const qreal angle = degrees * M_PI / 180;
            // The sine is negated because y grows downwards, so the angles run anticlockwise from
            // the right as in mathematics.
            const QPoint at =
                (lone.button->ringCentre() + QPointF(std::cos(angle) * radius, -std::sin(angle) * radius)).toPoint();
            // A point outside the picture counts as missing, and it is tested first because a
            // pixel out there cannot be read. Elsewhere the ring has to change some channel by at
            // least 24 against the resting picture.
            if (!focused.rect().contains(at) || distance(focused.pixelColor(at), resting.pixelColor(at)) < 24) {
                ++missing;
                // Does not stop the loop, so one run lists all the gaps and shows which side is
                // cut off.
                ADD_FAILURE() << "no ring at " << degrees << " degrees (" << at.x() << ", " << at.y() << ")";
            }
        }
        EXPECT_EQ(missing, 0);
    }
}

// ---- The route-mode card ------------------------------------------------

struct RouteCard {
    Page page;
    RouteModeButton* smart = nullptr;
    RouteModeButton* global = nullptr;
    // Sets the state first and then shows the page, since the tiles exist only after that. The
    // calls made on the way are thrown away, so that tests see just those of their own clicks.
    explicit RouteCard(Kind state, const QLocale& locale = kEnglish) {
        page.pose(state, true);
        page.show(false, true, locale);
        // The smart tile goes by the object name mode-rule; the texts and the names used in these
        // tests say smart.
        smart = page.part<RouteModeButton>("mode-rule");
        global = page.part<RouteModeButton>("mode-global");
        page.h.takeCalls();
    }
    // Reads the mark from the tiles themselves and not from the model, so it tells what the page
    // shows. The text is empty when neither tile is selected.
    QString marked() const {
        return smart->choice().selected ? QStringLiteral("smart") : global->choice().selected ? QStringLiteral("global") : QString();
    }
};

TEST(RouteModeCard, ShowsBothModesInOrderInEitherLanguage) {
    for (const auto& [locale, texts] :
         {std::pair{kEnglish, QStringList{"Connection mode", "Smart routing", "Overseas traffic only", "Global mode",
                                          "Proxy all traffic"}},
          std::pair{kChinese, QStringList{"连接模式", "智能分流", "仅代理国外流量", "全局模式", "代理全部流量"}}}) {
        RouteCard card(Kind::disconnected, locale);
        QWidget* modeCard = card.page.part("modeCard");
        // Children are found in the order they were added, so the first label is the card's title.
        const auto labels = modeCard->findChildren<QLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        EXPECT_EQ(labels.first()->text(), texts[0]);
        EXPECT_EQ(card.smart->choice().title, texts[1]);
        EXPECT_EQ(card.smart->choice().description, texts[2]);
        EXPECT_EQ(card.global->choice().title, texts[3]);
        EXPECT_EQ(card.global->choice().description, texts[4]);
        // The order is checked by position, since the tiles are looked up by name and would be
        // found wherever they stood.
        EXPECT_LT(card.smart->x(), card.global->x());
        // The title and the description are read out as one text, joined by a single space.
        EXPECT_EQ(card.smart->accessibleName(), texts[1] + u' ' + texts[2]);
    }
}

TEST(RouteModeCard, WhileDisconnectedTheMarkMovesAtOnce) {
    RouteCard card(Kind::disconnected);
    EXPECT_EQ(card.marked(), "smart");
    card.global->click();
    settle();
    EXPECT_EQ(card.marked(), "global");
    // Without a connection the choice is merely stored for later, so the user gets no message
    // about it.
    EXPECT_FALSE(card.page.h.model->feedback().has_value());
    // The selected mode still calls the model, which ignores it.
    card.global->click();
    settle();
    EXPECT_EQ(card.marked(), "global");
    // An empty list after both clicks: with no core running there is nothing to send the mode to.
    EXPECT_EQ(card.page.h.takeCalls(), QStringList());
}

// Assistive technologies read the mark as the tile's checked state, which
// only the model's mode moves: pressing the selected tile leaves it checked.
TEST(RouteModeCard, AssistiveTechnologiesReadTheModelsModeAsTheCheckedTile) {
    // Both flags are needed: a tile that is not checkable would be read as having no mark at all.
    // A missing interface counts as unchecked.
    const auto checked = [](QWidget* tile) {
        QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(tile);
        return readable != nullptr && readable->state().checkable && readable->state().checked;
    };
    {
        SCOPED_TRACE("disconnected");
        RouteCard card(Kind::disconnected);
        // Pressed several times because a button that toggles itself would lose its check on one
        // press and get it back on the next.
        for (int press = 0; press < 3; ++press) {
            SCOPED_TRACE(press);
            EXPECT_TRUE(checked(card.smart));
            EXPECT_FALSE(checked(card.global));
            card.smart->click();
            settle();
        }
        card.global->click();
        settle();
        EXPECT_FALSE(checked(card.smart));
        EXPECT_TRUE(checked(card.global));
    }
    {
        SCOPED_TRACE("connected");
        RouteCard card(Kind::connected);
        // Holds the engine's answer to a mode change, so that the moment between the click and the
        // confirmation can be looked at.
        card.page.h.engine->gates.close(QStringLiteral("mode"));
        card.global->click();
        // Read directly after the click with no settling, to catch a tile that marks itself before
        // the model has changed.
        EXPECT_TRUE(checked(card.smart));
        EXPECT_FALSE(checked(card.global)) << "no mark before the core confirms";
        card.page.h.engine->gates.open(QStringLiteral("mode"));
        settle();
        EXPECT_FALSE(checked(card.smart));
        EXPECT_TRUE(checked(card.global));
    }
}

TEST(RouteModeCard, WhileConnectedTheMarkFollowsTheModel) {
    RouteCard card(Kind::connected);
    // The gate has to be closed before the click, or the change would be over by the time settle()
    // returns.
    card.page.h.engine->gates.close(QStringLiteral("mode"));
    card.global->click();
    settle();
    // Exactly one request has reached the engine, though its answer is still held back.
    EXPECT_EQ(card.page.h.takeCalls(), QStringList{"mode global"});
    EXPECT_EQ(card.marked(), "smart") << "no mark before the core confirms";
    // Both tiles are off during the change, the marked one as well, so a second change cannot be
    // started on top of the first.
    EXPECT_FALSE(card.smart->isEnabled());
    EXPECT_FALSE(card.global->isEnabled());
    card.page.h.engine->gates.open(QStringLiteral("mode"));
    settle();
    EXPECT_EQ(card.marked(), "global");
    EXPECT_TRUE(card.smart->isEnabled());
    EXPECT_TRUE(card.global->isEnabled());
}

TEST(RouteModeCard, ARefusedSwitchKeepsTheMark) {
    RouteCard card(Kind::connected);
    // Set before the first click, so if pressing the selected tile did ask the engine, it would be
    // seen in the calls.
    card.page.h.engine->modeFailure = MihomoEngineError::Kind::controllerUnavailable;
    card.smart->click();  // already selected: nothing happens
    settle();
    EXPECT_EQ(card.page.h.takeCalls(), QStringList());
    card.global->click();
    settle();
    // The tile that was clicked must not keep a mark for a mode the core has refused; the error
    // goes to the model's feedback instead.
    EXPECT_EQ(card.marked(), "smart");
    EXPECT_EQ(card.page.h.feedbackKind(), OperationFeedback::Kind::error);
    // A refusal ends the change like a success does: the tile can be pressed again.
    EXPECT_TRUE(card.global->isEnabled());
}

TEST(RouteModeCard, BothTilesAreOffWhileNoChangeIsAllowed) {
    // The states on the way to or from a connection, and the one waiting for the proxy settings to
    // be restored.
    for (const Kind state : {Kind::connecting, Kind::disconnecting, Kind::restorationRequired}) {
        RouteCard card(state);
        EXPECT_FALSE(card.smart->isEnabled()) << int(state);
        EXPECT_FALSE(card.global->isEnabled()) << int(state);
        // Clicked in spite of being disabled, to show that neither the mark nor the mode moves.
        card.global->click();
        settle();
        EXPECT_EQ(card.marked(), "smart");
    }
}

TEST(RouteModeCard, OnlyAnUnselectedTileChangesItsFillOnHover) {
    RouteCard card(Kind::disconnected);
    // Samples three pixels in from the tile's left edge, on its fill and beside its content.
    const auto fillOf = [&](RouteModeButton* button) {
        return card.page.screen->grab().toImage().pixelColor(button->mapTo(card.page.screen.get(), QPoint(3, 29)));
    };
    for (RouteModeButton* button : {card.smart, card.global}) {
        const QColor before = fillOf(button);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(button, &enter);
        settle();
        const bool changed = fillOf(button) != before;
        // One comparison covers both tiles. Smart is selected, so its fill must stay the same;
        // global is not, so its fill must change.
        EXPECT_EQ(changed, !button->choice().selected) << button->choice().title.toStdString();
        // The pointer leaves before the next tile is tried, so that just one is hovered at a time.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        settle();
    }
}

}  // namespace

namespace {

TEST(OverviewScreen, ALongExplanationTakesTwoWholeLinesAndEndsInAnEllipsis) {
    Page page;
    page.pose(Kind::restorationRequired, true);
    // Narrow enough that the explanation needs more than two lines. The text is the one for a
    // missing helper, as the page is posed without setting one.
    page.show(false, true, kEnglish, 512);
    auto* detail = page.part<ClampedLabel>("detail");
    const QString full = QStringLiteral(
        "Choose Retry Restore on the right to restore your previous proxy settings. If it still fails, "
        "contact support.");
    // The label keeps the full text even though it draws a shortened one.
    EXPECT_EQ(detail->text(), full);
    // Asks for the lines as they are broken at the width the label really has, so the ellipsis
    // belongs to what is drawn.
    const QStringList lines = detail->linesAt(detail->contentsRect().width());
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.constLast().endsWith(u'…'));
    const QFontMetrics metrics(detail->font());
    // Room for two whole lines: the distance from the first to the second, plus the full height of
    // the second. Any less and the descenders of the last line would be cut.
    EXPECT_GE(detail->contentsRect().height(), metrics.lineSpacing() + metrics.height()) << detail->height();
    // Assistive technologies read it whole.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(detail);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), full);
}

}  // namespace

namespace {

TEST(OverviewScreen, HeadlineAndCardTitlesAreHeadingsAndDecorationsAreHidden) {
    Page page;
    page.pose(Kind::disconnected, true);
    page.show(false, true, kEnglish);
    // The role is read through Qt's accessibility interface, as a screen reader would get it.
    const auto roleOf = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->role(); };
    EXPECT_EQ(roleOf(page.part("headline")), QAccessible::Heading);
    int headings = 0;
    // Counting over all labels also finds any that became a heading by mistake, which checking the
    // known ones alone would not.
    for (QLabel* label : page.screen->findChildren<QLabel*>())
        if (roleOf(label) == QAccessible::Heading) ++headings;
    EXPECT_EQ(headings, 4) << "the headline, the quick-switch title and the two card titles";
    EXPECT_EQ(roleOf(page.part("quickTitle")), QAccessible::Heading);
    // The dot repeats what the headline says in words, so assistive technologies are told to skip
    // it.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(page.part("markerDot"))->state().invisible);
    auto* power = QAccessible::queryAccessibleInterface(page.part("powerButton"));
    EXPECT_EQ(power->text(QAccessible::Name), "Connect");
}

// The modes are one choice of two: radio buttons to assistive technologies,
// one Tab stop on the chosen mode, and the arrows choose the other.
TEST(RouteModeCard, TheModesAreRadioButtonsWithOneTabStopOnTheChosenMode) {
    RouteCard card(Kind::disconnected);
    const auto read = [](QWidget* tile) { return QAccessible::queryAccessibleInterface(tile); };
    for (RouteModeButton* tile : {card.smart, card.global}) {
        ASSERT_NE(read(tile), nullptr);
        EXPECT_EQ(read(tile)->role(), QAccessible::RadioButton);
        EXPECT_EQ(read(tile)->text(QAccessible::Name), tile->accessibleName());
    }
    // Collects the tiles that Tab can reach. Comparing the whole list proves both that the chosen
    // tile is there and that the other is not.
    const auto tabStops = [&] {
        QStringList stops;
        for (RouteModeButton* tile : {card.smart, card.global}) {
            if (tile->focusPolicy() & Qt::TabFocus) stops << tile->objectName();
        }
        return stops;
    };
    EXPECT_EQ(tabStops(), QStringList{QStringLiteral("mode-rule")});
    EXPECT_TRUE(read(card.smart)->state().checked);

    // Chosen from elsewhere (a click, the tray): the stop follows.
    card.global->click();
    settle();
    EXPECT_EQ(card.marked(), "global");
    // The Tab stop has to move with the mark, or Tab would lead to a mode that is not chosen.
    EXPECT_EQ(tabStops(), QStringList{QStringLiteral("mode-global")});
    EXPECT_TRUE(read(card.global)->state().checked);
    EXPECT_FALSE(read(card.smart)->state().checked);

    // The arrows move to the other mode and choose it, round the ends.
    card.page.screen->activateWindow();
    // There is no focus widget while the window is inactive, and the key presses below are sent to
    // whatever has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(card.page.screen.get()));
    // Starts on the chosen mode, where Tab would have led.
    card.global->setFocus(Qt::TabFocusReason);
    struct Step {
        Qt::Key key;
        RouteModeButton* lands;
        const char* marked;
    };
    // Each step goes on from where the last one ended: Left from global to smart, Left again past
    // the end and back to global, then Down to smart. With two modes an arrow leads to the other
    // one whatever its direction.
    for (const Step& step : {Step{Qt::Key_Left, card.smart, "smart"}, Step{Qt::Key_Left, card.global, "global"},
                             Step{Qt::Key_Down, card.smart, "smart"}}) {
        // Sent to the current focus widget and not to a fixed tile, so a step that failed to move
        // the focus shows up in the next one as well.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), step.lands);
        EXPECT_EQ(card.marked(), step.marked);
    }
    // Choosing with the arrows while disconnected is like clicking: the engine is not called.
    EXPECT_EQ(card.page.h.takeCalls(), QStringList());
}

}  // namespace
