/*
 * Checks the functions that turn CheckoutFacts into what the checkout sheet shows: title, height,
 * primary button, status text and fee line. No widget, panel or event loop takes part; facts go in
 * and values come out. The main table starts from a few base facts, changes a copy for each
 * situation and puts every row through the same calls. Expected texts are spelled out in Chinese
 * there, and smaller tests cover the English wording and the fee arithmetic.
 */
#include "screens/store/CheckoutModel.h"
#include "screens/store/CheckoutPresentation.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tessiv;
using namespace tessiv::checkoutPresentation;
using Phase = OrderPaymentMonitor::Check::Phase;

namespace {

// Both locales are fixed here, so the expected texts do not depend on the machine's language.
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Amounts are in hundredths of a yuan: the default 1999 is ¥19.99.
PanelOrder orderWith(PanelOrderStatus status, qint64 amountDue = 1999) {
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-1");
    order.amountDue = amountDue;
    order.status = status;
    return order;
}

// The facts of a sheet whose order has been read.
CheckoutFacts readOrder(PanelOrderStatus status, qint64 amountDue = 1999) {
    CheckoutFacts facts;
    facts.isPlan = false;
    facts.hasOrderNumber = true;
    facts.order = orderWith(status, amountDue);
    // The status is held twice, in the order and beside it; both must be set alike, or the row
    // would describe an order that contradicts itself.
    facts.status = status;
    // The model's rule: pending, not paid, not expired.
    facts.canCancel = status == PanelOrderStatus::pending();
    return facts;
}

// Takes the facts by value and changes the copy, so one base such as `pending` can serve many rows
// without one row leaking into the next.
template <typename Change>
CheckoutFacts with(CheckoutFacts facts, Change change) {
    change(facts);
    return facts;
}

}  // namespace

// Every situation a purchase passes through: the title, the height, the
// primary button, the status panel's text and whether the cancel button shows.
TEST(checkoutSheet, Situations) {
    // One situation and everything the sheet must show for it. An empty `status` means that no
    // status text is expected.
    struct Row {
        const char* situation;
        CheckoutFacts facts;
        const char16_t* title;
        int height;
        CheckoutPrimary primary;  // none when the footer is hidden
        const char16_t* status;
        bool cancel;
    };
    // Default facts stand for a plan that has no order yet.
    CheckoutFacts plan;
    CheckoutFacts existing;
    existing.isPlan = false;
    existing.hasOrderNumber = true;
    const CheckoutFacts pending = readOrder(PanelOrderStatus::pending());
    // The height follows the kind of sheet: 310 for a demo plan, 500 for a plan even once its
    // order number is known or reading failed, 395 for an existing order and 445 when that order
    // also has an error. A known order number alone changes a plan's title to that of an order.
    const QList<Row> rows{
        {"demo plan", with(plan, [](auto& f) { f.isDemo = true; }), u"套餐预览", 310, CheckoutPrimary::none, u"", false},
        {"plan, no order number, no block", plan, u"确认套餐", 500, CheckoutPrimary::createOrder, u"", false},
        {"plan, blocked",
         with(plan, [](auto& f) { f.orderBlock = OrderCreationBlock::pending; f.hasOpenOrders = true; }), u"确认套餐",
         500, CheckoutPrimary::viewOrders, u"", false},
        {"plan, blocked, no way to the orders",
         with(plan, [](auto& f) { f.orderBlock = OrderCreationBlock::processing; }), u"确认套餐", 500,
         CheckoutPrimary::none, u"", false},
        {"plan, order number known, reading failed",
         with(plan, [](auto& f) { f.hasOrderNumber = true; f.hasError = true; }), u"订单详情", 500,
         CheckoutPrimary::reloadOrder, u"", false},
        {"existing order, not read yet", with(existing, [](auto& f) { f.isBusy = true; }), u"订单详情", 395,
         CheckoutPrimary::none, u"", false},
        {"existing order, reading failed", with(existing, [](auto& f) { f.hasError = true; }), u"订单详情", 445,
         CheckoutPrimary::reloadOrder, u"", false},
        {"pending, methods loaded, one selected",
         with(pending, [](auto& f) { f.hasMethods = true; f.hasMethod = true; }), u"订单详情", 395,
         CheckoutPrimary::continueToPayment, u"", true},
        {"pending, no methods, with the error", with(pending, [](auto& f) { f.hasError = true; }), u"订单详情", 445,
         CheckoutPrimary::loadMethods, u"", true},
        {"pending, nothing due", readOrder(PanelOrderStatus::pending(), 0), u"订单详情", 395,
         CheckoutPrimary::completeOrder, u"", true},
        {"pending, payment page, checking",
         with(pending, [](auto& f) {
             // The kind of checkout picks the button: a redirect reopens the payment page, the
             // panel's website reopens that site. The phase alone picks the text beside it.
             f.payment = PanelCheckout::redirect(QUrl(QStringLiteral("https://pay.example.test/1")));
             f.phase = Phase::checking;
         }),
         u"订单详情", 395, CheckoutPrimary::reopenPaymentPage, u"正在自动查询支付结果…", true},
        {"pending, account website, paused",
         with(pending, [](auto& f) {
             f.payment = PanelCheckout::panelWebsite(QUrl(QStringLiteral("https://www.example.test/")));
             f.phase = Phase::paused;
         }),
         u"订单详情", 395, CheckoutPrimary::reopenWebsite, u"暂未确认支付结果。", true},
        {"pending, the monitor reports paid",
         with(pending, [](auto& f) {
             // The order still reads as pending here; the paid result is enough to take the button
             // away, while the text still follows the checking phase.
             f.payment = PanelCheckout::paid();
             f.phase = Phase::checking;
             f.canCancel = false;
         }),
         u"订单详情", 395, CheckoutPrimary::none, u"正在自动查询支付结果…", false},
        {"check expired",
         with(pending, [](auto& f) {
             // An expired check outranks the pending status: the text asks for a new sign-in and
             // no button is offered.
             f.phase = Phase::expired;
             f.canCancel = false;
         }),
         u"订单详情", 395, CheckoutPrimary::none, u"登录已过期，请重新登录。", false},
        {"processing, checking",
         with(readOrder(PanelOrderStatus::processing()), [](auto& f) { f.phase = Phase::checking; }), u"订单详情", 395,
         CheckoutPrimary::none, u"支付已确认，正在开通套餐…", false},
        {"processing, not followed", readOrder(PanelOrderStatus::processing()), u"订单详情", 395, CheckoutPrimary::none,
         u"订单处理中", false},
        {"completed", with(readOrder(PanelOrderStatus::completed()), [](auto& f) { f.phase = Phase::finished; }),
         u"订单详情", 395, CheckoutPrimary::none, u"支付已完成", false},
        {"cancelled", readOrder(PanelOrderStatus::cancelled()), u"订单详情", 395, CheckoutPrimary::none, u"订单已取消",
         false},
        {"discounted", readOrder(PanelOrderStatus::discounted()), u"订单详情", 395, CheckoutPrimary::none, u"订单已折抵",
         false},
        {"unknown status", readOrder(PanelOrderStatus::unknown(9)), u"订单详情", 395, CheckoutPrimary::refreshStatus,
         u"暂时无法确认订单状态。", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        EXPECT_EQ(sheetTitle(row.facts, kChinese), QString::fromUtf16(row.title));
        EXPECT_EQ(sheetHeight(row.facts), row.height);
        const bool footer = showsFooter(row.facts);
        // The primary action is asked for only when the footer shows. A row with `none` therefore
        // covers both a hidden footer and a footer without a primary button.
        EXPECT_EQ(footer ? primaryAction(row.facts) : CheckoutPrimary::none, row.primary);
        EXPECT_EQ(statusText(statusPanel(row.facts), row.facts, kChinese), QString::fromUtf16(row.status));
        // Being cancellable is not enough: the button sits in the footer and goes with it.
        EXPECT_EQ(footer && row.facts.canCancel, row.cancel);
    }
}

TEST(checkoutSheet, TitlesAndButtonsInEnglish) {
    CheckoutFacts demo;
    demo.isDemo = true;
    EXPECT_EQ(sheetTitle(demo, kEnglish), QStringLiteral("Plan preview"));
    EXPECT_EQ(primaryTitle(CheckoutPrimary::continueToPayment, kEnglish), QStringLiteral("Continue to Payment"));
    EXPECT_EQ(primaryTitle(CheckoutPrimary::createOrder, kEnglish), QStringLiteral("Create Order"));
    EXPECT_TRUE(isFilled(CheckoutPrimary::createOrder));
    EXPECT_FALSE(isFilled(CheckoutPrimary::reopenPaymentPage));
    CheckoutFacts processing = readOrder(PanelOrderStatus::processing());
    processing.phase = Phase::checking;
    EXPECT_EQ(statusText(statusPanel(processing), processing, kEnglish),
              QStringLiteral("Payment confirmed. Activating your plan…"));
}

TEST(checkoutSheet, FeeLine) {
    PanelPaymentMethod card;
    card.fixedFee = 10;
    // 2.5% of 1999 is 49.975; with the fixed 10 the fee comes to 60, shown as 0.6 without a
    // trailing zero. The total is 1999 + 60 = 2059, shown as 20.59.
    card.percentageFee = *PanelDecimal::fromText(QStringLiteral("2.5"));
    EXPECT_EQ(feeLine(card, 1999, kChinese), QStringLiteral("支付手续费 ¥0.6 · 合计 ¥20.59"));
    EXPECT_EQ(feeLine(card, 1999, kEnglish), QStringLiteral("Fee CN¥0.6 · Total CN¥20.59"));
    PanelPaymentMethod free;
    // 0.4% of 100 is 0.4, which rounds to 0, and a fee of 0 gives an empty line.
    free.percentageFee = *PanelDecimal::fromText(QStringLiteral("0.4"));
    EXPECT_EQ(feeLine(free, 100, kChinese), QString()) << "0 fen shows no line";
    PanelPaymentMethod fixed;
    fixed.fixedFee = 5;
    // Adding 5 to top - 1 would pass the largest qint64 by 4, so the expected total is the limit
    // itself.
    constexpr qint64 top = std::numeric_limits<qint64>::max();
    EXPECT_EQ(feeLine(fixed, top - 1, kEnglish),
              QStringLiteral("Fee CN¥0.05 · Total ") + yuan(top, kEnglish)) << "the total stops at the top";
}
