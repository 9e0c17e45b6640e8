/*
 * Runs the order history screen against a scripted server and checks the card it shows, how often
 * it reads the list and when its actions are enabled. A test builds a StoreScreenBed from reply
 * rules and then puts a Page on it, which shows the screen and counts its signals. The tests call
 * the screen's methods and press the buttons of its dialog, then wait with spinUntil for the state
 * a reply should bring. Call counts are totals for the bed, so the first load is part of each
 * expected number. Where a further request would be wrong, spinFor gives it time to arrive before
 * the count is read.
 */
#include "StoreScreenBed.h"

#include "screens/store/OrderHistoryScreen.h"
#include "ui/widgets/TessivButton.h"
#include "screens/store/StoreCheckoutSheet.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"

#include <QPushButton>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Card = OrderHistoryScreen::Card;
using FeedbackKind = OperationFeedback::Kind;

namespace {

// Both locales are fixed here so that the expected texts don't depend on the language of the
// machine running the tests.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

// Each order has to be finished JSON, because the strings are joined with commas and not escaped.
// Two orders a and b give "data":[a,b], and an empty vector gives "data":[], which the screen
// shows as the empty card.
std::string historyRule(const std::vector<std::string>& orders) {
    std::string list;
    for (const auto& order : orders) list += (list.empty() ? "" : ",") + order;
    return R"({"path":"orders","method":"GET","data":[)" + list + "]}";
}

// Declare a Page after its bed, so that it is destroyed first, while the settings and monitor
// given to the screen still exist. Its callbacks capture this, so a Page must stay where it was
// built and not be copied or moved.
struct Page {
    explicit Page(StoreScreenBed& bed)
        : screen(*bed.settings, bed.session(), bed.monitor, [this] { ++openedAccount; }, bed.opener, kEnglish) {
        // No context object is needed: the connection ends with the screen, and the screen is a
        // member of the Page that the lambda writes to.
        QObject::connect(&screen, &OrderHistoryScreen::cancellationEnded, [this] { ++cancellations; });
        screen.resize(800, 700);
        screen.show();
    }

    bool shows(Card card) {
        return spinUntil([&] { return screen.card() == card; });
    }

    // Presses the confirmation's button of `role`.
    static bool press(TessivAlert* box, TessivAlert::Role role) {
        // A missing dialog gives false, so the caller's ASSERT_TRUE fails with a message instead
        // of the test crashing on a null pointer.
        if (!box) return false;
        for (QAbstractButton* button : box->buttons()) {
            if (box->role(button) != role) continue;
            // The click runs its handlers before it returns, and they may close the dialog.
            // Returning straight afterwards keeps the loop from touching the box or its buttons
            // again.
            button->click();
            return true;
        }
        return false;
    }

    OrderHistoryScreen screen;
    int openedAccount = 0;
    int cancellations = 0;
};

// The tests pass this order to the screen as if it came from a row, and selection() has to accept
// it as one the panel listed. A change to the fields written by orderJson therefore has to be
// repeated here.
PanelOrder pendingOrder(const QString& number = QStringLiteral("T-1")) {
    // As the panel's JSON of orderJson(number, 0) reads.
    PanelOrder order;
    order.orderNumber = number;
    order.planName = QStringLiteral("Standard");
    order.period = PanelPeriod::month;
    order.amountDue = 1999;
    order.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return order;
}

}  // namespace

// Each outcome of a confirmed cancellation: the banner, the card and how
// often the list was read.
TEST(ordersPage, CancellationOutcomes) {
    // An empty kind means that no banner may appear. historyReads includes the first load, so 2
    // means one reload after the cancellation and 1 means none, as when the session has expired.
    struct Case {
        const char* name;
        std::string cancelRule;
        std::optional<FeedbackKind> kind;
        QString shownText;  // in English
        Card card;
        int historyReads;
    };
    const QList<Case> cases{
        {"the panel cancels", R"({"path":"user/order/cancel","method":"POST","data":true})", FeedbackKind::success,
         QStringLiteral("Order canceled"), Card::list, 2},
        {"the panel refuses", R"({"path":"user/order/cancel","method":"POST","data":false})", FeedbackKind::error,
         QStringLiteral("Couldn't cancel the order. Try again later."), Card::list, 2},
        {"the session expired", R"({"path":"user/order/cancel","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})", std::nullopt, {},
         Card::expired, 1},
        {"the connection is reset", R"({"path":"user/order/cancel","method":"POST","drop":true})",
         FeedbackKind::warning, QStringLiteral("The cancellation result is unclear. Refreshing order history."),
         Card::list, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bed for each case starts the call counts and the monitor's results afresh, so T-1
        // can be used again.
        StoreScreenBed bed({historyRule({orderJson("T-1", 0)}), c.cancelRule});
        ASSERT_EQ(bed.server.failure(), QString());
        ASSERT_TRUE(bed.configure());
        Page page(bed);
        ASSERT_TRUE(page.shows(Card::list));
        const PanelOrder order = pendingOrder();
        ASSERT_TRUE(page.screen.selection(order)) << "the row's order is the one the panel listed";
        page.screen.askToCancel(order);
        ASSERT_TRUE(page.screen.confirmationDialog());
        EXPECT_EQ(page.screen.confirmationDialog()->informativeText(), QStringLiteral("Order T-1"));
        ASSERT_TRUE(Page::press(page.screen.confirmationDialog(), TessivAlert::Role::destructive));
        // The signal only tells that the cancellation has ended. The reload that follows needs
        // another reply, so the card and the number of reads are waited for separately.
        ASSERT_TRUE(spinUntil([&] { return page.cancellations == 1; }));
        ASSERT_TRUE(page.shows(c.card));
        ASSERT_TRUE(spinUntil([&] { return bed.calls("orders") == c.historyReads; }));
        // A reset connection may be tried once more by the gateway.
        EXPECT_GE(bed.calls("user/order/cancel"), 1);
        const auto& feedback = page.screen.feedback();
        EXPECT_EQ(feedback.has_value(), c.kind.has_value());
        // EXPECT_EQ above doesn't stop the test, so both optionals are tested again before they
        // are dereferenced.
        if (feedback && c.kind) {
            EXPECT_EQ(feedback->kind, *c.kind);
            EXPECT_EQ(L(feedback->message, kEnglish), c.shownText);
        }
        EXPECT_FALSE(page.screen.cancellation());
        EXPECT_TRUE(page.screen.canChooseAction());
        if (c.kind == FeedbackKind::success) {
            const auto check = bed.monitor.check(QStringLiteral("T-1"), bed.session());
            ASSERT_TRUE(check);
            EXPECT_EQ(check->status, PanelOrderStatus::cancelled()) << "the monitor is told";
        }
        // The earlier wait ends as soon as the count is reached and would miss a reload coming
        // just after it. These 300 ms let such a request arrive.
        spinFor(300);
        EXPECT_EQ(bed.calls("orders"), c.historyReads) << "no further reloads";
    }
}

// The completed payment makes the screen drop the pending confirmation while its dialog can still
// be pressed. The destructive button must then find nothing to cancel, although it belongs to T-1
// and the payment to T-9.
TEST(ordersPage, APaymentCompletedWhileAskingCancelsNothing) {
    StoreScreenBed bed({historyRule({orderJson("T-1", 0)}),
                        R"({"path":"user/order/cancel","method":"POST","data":true})"});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed);
    ASSERT_TRUE(page.shows(Card::list));
    page.screen.askToCancel(pendingOrder());
    ASSERT_TRUE(page.screen.confirmationDialog());
    // Another order's payment completes behind the dialog.
    ASSERT_TRUE(bed.monitor.recordResult(PanelOrderStatus::completed(), QStringLiteral("T-9"), bed.session()));
    ASSERT_TRUE(Page::press(page.screen.confirmationDialog(), TessivAlert::Role::destructive));
    EXPECT_FALSE(page.screen.cancellation());
    EXPECT_FALSE(page.screen.cancelConfirmation());
    ASSERT_TRUE(page.shows(Card::list));
    spinFor(300);
    EXPECT_EQ(bed.calls("user/order/cancel"), 0);
    EXPECT_EQ(bed.calls("orders"), 2) << "the completed payment reloads the list";
}

TEST(ordersPage, ActionsWaitWhileAnySelectionIsSet) {
    // Only the order with code 0 is pending and has action buttons. The rows with codes 3 and 77
    // add none, which leaves the refresh button and two others.
    StoreScreenBed bed({historyRule({orderJson("T-1", 0), orderJson("T-2", 3), orderJson("T-3", 77)}),
                        R"({"path":"user/order/detail","method":"GET","data":)" + orderJson("T-1", 0) + "}",
                        R"({"path":"user/order/getPaymentMethod","method":"GET","data":[]})"});
    ASSERT_EQ(bed.server.failure(), QString());
    ASSERT_TRUE(bed.configure());
    Page page(bed);
    ASSERT_TRUE(page.shows(Card::list));
    // The buttons are fetched again on each call, so the count also holds after a reload has
    // changed the rows.
    const auto enabled = [&] {
        int count = 0;
        for (QPushButton* button : page.screen.actionButtons()) count += button->isEnabled() ? 1 : 0;
        return count;
    };
    // The refresh button and the two buttons of the one pending order.
    ASSERT_EQ(page.screen.actionButtons().size(), 3);
    EXPECT_EQ(enabled(), 3);

    page.screen.askToCancel(pendingOrder());
    EXPECT_EQ(enabled(), 0);
    EXPECT_FALSE(page.screen.selection(pendingOrder())) << "no second action while one is chosen";
    ASSERT_TRUE(Page::press(page.screen.confirmationDialog(), TessivAlert::Role::cancel));
    EXPECT_EQ(enabled(), 3);
    EXPECT_EQ(bed.calls("user/order/cancel"), 0);

    // Taken before the sheet opens, so the later check for exactly one more covers opening and
    // closing together: opening must not reload.
    const int revision = page.screen.revision();
    page.screen.continuePayment(pendingOrder());
    ASSERT_TRUE(page.screen.sheet());
    EXPECT_EQ(enabled(), 0);
    page.screen.sheet()->dismiss();
    EXPECT_EQ(page.screen.revision(), revision + 1) << "closing the sheet reloads once";
    ASSERT_TRUE(page.shows(Card::list));
    EXPECT_EQ(enabled(), 3);
}

TEST(ordersPage, CardsForMissingPanelSessionAndEmptyList) {
    StoreScreenBed bed({historyRule({})});
    ASSERT_EQ(bed.server.failure(), QString());
    {
        // This page lives in its own scope and is gone before configure(), so it can't react to
        // the new settings and add a read to the count at the end.
        Page unconfigured(bed);
        EXPECT_EQ(unconfigured.screen.card(), Card::unavailable);
    }
    ASSERT_TRUE(bed.configure());
    Page page(bed);
    ASSERT_TRUE(page.shows(Card::empty));
    page.screen.refresh();
    // Checked without running the event loop in between, so refresh() itself has to switch the
    // card before any reply can arrive.
    EXPECT_EQ(page.screen.card(), Card::loading) << "a reload shows the loading card until its answer";
    ASSERT_TRUE(page.shows(Card::empty));
    page.screen.setSession(std::nullopt);
    EXPECT_EQ(page.screen.card(), Card::signIn);
    // One read for the first load and one for refresh(). Neither the unconfigured page nor signing
    // out may add another.
    EXPECT_EQ(bed.calls("orders"), 2);
}

TEST(ordersPage, StatusLabelsAndOrderTimes) {
    const QList<std::pair<PanelOrderStatus, QString>> labels{
        {PanelOrderStatus::pending(), QStringLiteral("Pending payment")},
        {PanelOrderStatus::processing(), QStringLiteral("Processing")},
        {PanelOrderStatus::cancelled(), QStringLiteral("Canceled")},
        {PanelOrderStatus::completed(), QStringLiteral("Completed")},
        {PanelOrderStatus::discounted(), QStringLiteral("Applied as credit")},
        {PanelOrderStatus::unknown(42), QStringLiteral("Unknown status")},
    };
    for (const auto& [status, text] : labels) EXPECT_EQ(OrderHistoryScreen::statusLabel(status, kEnglish).first, text);
    EXPECT_EQ(OrderHistoryScreen::statusLabel(PanelOrderStatus::unknown(42), kChinese).first, QStringLiteral("状态未知"));

    // The zone is passed in each call, so the result doesn't depend on the machine's own. The
    // English text has a narrow no-break space (U+202F) before PM, and an ordinary space there
    // would not compare equal.
    const QDateTime instant(QDate(2025, 1, 5), QTime(15, 7), QTimeZone::utc());
    EXPECT_EQ(LocaleFormat::mediumDateTime(instant, kEnglish, QTimeZone::utc()),
              QStringLiteral("Jan 5, 2025, 3:07") + QChar(0x202F) + QStringLiteral("PM"));
    EXPECT_EQ(LocaleFormat::mediumDateTime(instant, kChinese, QTimeZone::utc()), QStringLiteral("2025年1月5日 15:07"));
}
