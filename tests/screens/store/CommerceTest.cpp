/*
 * Checks the store's money, order and text rules as plain functions, mostly as tables of inputs
 * and expected results, with no server or event loop. Amounts are 64-bit counts of fen, a
 * hundredth of a yuan, while percentages are PanelDecimal values. The later tests build on each
 * other: decimal sums, products and rounding underlie the payment fee, and the fee goes into the
 * total. Many rows sit at a limit, where a result has to stop or vanish instead of wrapping
 * around.
 */
#include "panel/PanelDecimal.h"
#include "screens/store/CheckoutModel.h"
#include "screens/store/Commerce.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tessiv;
using namespace Qt::StringLiterals;

namespace {

// Both locales are spelled out because currency signs and digit grouping would otherwise follow
// the machine.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
// One further from zero than kMax, so its sign can't simply be flipped in 64 bits. That makes it
// the hard case for formatting negative amounts.
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// All orders get the same number, so only their status can decide a result.
PanelOrder orderWith(PanelOrderStatus status) {
    PanelOrder order;
    order.orderNumber = QStringLiteral("T-1");
    order.status = status;
    return order;
}

// Dereferences the parse result unchecked, so `text` must be a valid decimal.
PanelDecimal decimal(std::string_view text) { return *PanelDecimal::parse(text); }

}  // namespace

// Fen are shown as yuan with no trailing zeros: 1250 becomes 12.5 and 1200 becomes 12, while 1205
// keeps both digits. The minus sign goes in front of the currency sign.
TEST(commerce, YuanTable) {
    struct Row {
        qint64 fen;
        QLocale locale;
        QString expected;
    };
    // The rows for kMax and kMin have 19 digits, more than a double can hold, so their last digits
    // come out right only with exact arithmetic.
    const std::vector<Row> rows = {
        {1200, kEnglish, u"CN¥12"_s},
        {1250, kEnglish, u"CN¥12.5"_s},
        {1205, kEnglish, u"CN¥12.05"_s},
        {0, kEnglish, u"CN¥0"_s},
        {1, kEnglish, u"CN¥0.01"_s},
        {10, kEnglish, u"CN¥0.1"_s},
        {100, kEnglish, u"CN¥1"_s},
        {-1205, kEnglish, u"-CN¥12.05"_s},
        {123456789, kEnglish, u"CN¥1,234,567.89"_s},
        {kMax, kEnglish, u"CN¥92,233,720,368,547,758.07"_s},
        {kMin, kEnglish, u"-CN¥92,233,720,368,547,758.08"_s},
        {1205, kChinese, u"¥12.05"_s},
        {1200, kChinese, u"¥12"_s},
        {0, kChinese, u"¥0"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fen);
        EXPECT_EQ(yuan(row.fen, row.locale), row.expected);
    }
}

// Pending wins over processing wherever it stands in the list, so the search can't stop at the
// first open order. Finished, unknown and absent orders block nothing.
TEST(commerce, OrderCreationBlockTable) {
    using S = PanelOrderStatus;
    struct Row {
        std::vector<S> statuses;
        std::optional<OrderCreationBlock> expected;
    };
    const std::vector<Row> rows = {
        {{S::processing(), S::pending()}, OrderCreationBlock::pending},
        {{S::pending(), S::processing()}, OrderCreationBlock::pending},
        {{S::processing(), S::completed()}, OrderCreationBlock::processing},
        {{S::completed(), S::cancelled(), S::discounted()}, std::nullopt},
        {{}, std::nullopt},
        {{S::unknown(7)}, std::nullopt},
        {{S::unknown(-1), S::cancelled()}, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        QList<PanelOrder> orders;
        for (const S& status : rows[i].statuses) orders.append(orderWith(status));
        EXPECT_EQ(orderCreationBlock(orders), rows[i].expected);
    }
}

// English gets English texts. Other languages get the Chinese ones, as the French locale shows.
TEST(commerce, BlockDetailsAndPeriodTitlesFollowTheLanguage) {
    EXPECT_EQ(detail(OrderCreationBlock::pending, kEnglish), "Pay or cancel your unpaid order before creating a new one.");
    EXPECT_EQ(detail(OrderCreationBlock::processing, kEnglish),
              "An order is being activated. Wait for it to finish before creating a new one.");
    EXPECT_EQ(detail(OrderCreationBlock::pending, kChinese), u"请先完成支付或取消待支付订单，再创建新订单。"_s);
    EXPECT_EQ(detail(OrderCreationBlock::processing, QLocale(QLocale::French)),
              u"有订单正在开通。请等待开通完成后再创建新订单。"_s);

    const std::vector<std::tuple<PanelPeriod, QString, QString>> titles = {
        {PanelPeriod::month, u"月付"_s, "Monthly"},
        {PanelPeriod::quarter, u"季付"_s, "Quarterly"},
        {PanelPeriod::halfYear, u"半年付"_s, "Every 6 months"},
        {PanelPeriod::year, u"年付"_s, "Yearly"},
        {PanelPeriod::twoYears, u"两年付"_s, "Every 2 years"},
        {PanelPeriod::threeYears, u"三年付"_s, "Every 3 years"},
        {PanelPeriod::oneTime, u"一次性"_s, "One-time"},
        {PanelPeriod::resetTraffic, u"重置流量"_s, "Reset data"},
    };
    // Ties the table to the full list of periods, so a period added there fails here until it has
    // its titles.
    ASSERT_EQ(titles.size(), kAllPanelPeriods.size());
    for (const auto& [period, chinese, english] : titles) {
        EXPECT_EQ(title(period, kChinese), chinese);
        EXPECT_EQ(title(period, kEnglish), english);
    }
}

// Each unequal row differs from `scope` in a single member, so leaving any one out of the
// comparison would make a row fail.
TEST(commerce, ScopeEqualityTakesEveryMember) {
    const QUrl origin(QStringLiteral("https://panel.example.test"));
    const AccountSession session{QStringLiteral("a@example.test"), QStringLiteral("token-1"), origin};
    AccountSession otherToken = session;
    // Same account and origin with a new token: this alone makes it a different scope.
    otherToken.authorization = QStringLiteral("token-2");
    const StoreScope scope{origin, session, false};
    struct Row {
        StoreScope other;
        bool equal;
    };
    const std::vector<Row> rows = {
        {{origin, session, false}, true},
        {{origin, otherToken, false}, false},
        {{origin, session, true}, false},
        {{std::nullopt, session, false}, false},
        {{QUrl(QStringLiteral("https://other.example.test")), session, false}, false},
        {{origin, std::nullopt, false}, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scope == rows[i].other, rows[i].equal);
    }
    // Two scopes without origin or session are equal, so absent values match each other.
    EXPECT_EQ((StoreScope{std::nullopt, std::nullopt, false}), (StoreScope{std::nullopt, std::nullopt, false}));
}

// The fee is the percentage of the subtotal plus the fixed part, rounded half away from zero and
// kept between 0 and kMax. For 3 fen at 50% that is 1.5, so 2; for -3 fen it is negative, so 0.
TEST(commerce, PaymentFeeTable) {
    struct Row {
        qint64 subtotal;
        std::string_view percent;
        qint64 fixed;
        qint64 expected;
    };
    // The 49.99…% row catches rounding in two steps: 0.4999… fen taken to 0.5 first would then
    // become 1, where 0 is right. In the 1e127 rows the percentage amount far exceeds 64 bits, so
    // it must be limited before it is turned into an integer.
    const std::vector<Row> rows = {
        {1999, "2.5", 10, 60},  // 59.975
        {100, "0.5", 0, 1},     // 0.5 rounds away from zero
        {100, "0.4", 0, 0},
        {3, "50", 0, 2},        // 1.5
        {0, "3", 0, 0},
        {100, "0", -5, 0},      // a negative fee is none
        {100, "-150", 0, 0},
        {-3, "50", 0, 0},
        {1999, "0", 25, 25},
        // 38 nines of a percent: 0.99999…% of 100 fen is just under 1 fen.
        {100, "0.99999999999999999999999999999999999999", 0, 1},
        {1, "49.9999999999999999999999999999999999", 0, 0},
        {kMax, "100", 0, kMax},
        // Beyond the 64-bit range the fee stops at its top.
        {kMax, "200", 0, kMax},
        {1, "1e127", 0, kMax},
        {-1, "1e127", 0, 0},
        {0, "1e127", 7, 7},
        {kMax, "0", kMax, kMax},
        {1000, "1e-128", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.subtotal) + " at " + std::string(row.percent) + " + " + std::to_string(row.fixed));
        PanelPaymentMethod method;
        method.percentageFee = decimal(row.percent);
        method.fixedFee = row.fixed;
        EXPECT_EQ(CheckoutModel::paymentFee(method, row.subtotal), row.expected);
    }
}

// The sum stops at kMax. For kMax - 5 plus 10 the true result is 5 too high, and plain signed
// addition would overflow, which C++ leaves undefined.
TEST(commerce, TotalStopsAtTheLargestAmount) {
    EXPECT_EQ(CheckoutModel::total(1999, 60), 2059);
    EXPECT_EQ(CheckoutModel::total(kMax - 5, 10), kMax);
    EXPECT_EQ(CheckoutModel::total(kMax, kMax), kMax);
    EXPECT_EQ(CheckoutModel::total(0, 0), 0);
}

// Results keep 38 significant digits. One too large for the decimal range is absent, while one too
// small becomes 0.
TEST(commerce, DecimalSumProductAndWholeRounding) {
    // Turns an absent result into the word "none", so that overflow rows fit the same table of
    // strings.
    const auto text = [](const std::optional<PanelDecimal>& value) {
        return value ? value->toString() : QStringLiteral("none");
    };
    // The largest whole number with 38 digits, 10^38 - 1. Adding 0.5 needs a 39th digit and rounds
    // up to 10^38, while adding 0.4 rounds back down.
    const QString nines38(38, u'9');
    struct Row {
        QString actual;
        QString expected;
    };
    // Squaring the 38 nines gives 10^76 - 2·10^38 + 1. Its first 38 digits are 37 nines and an 8,
    // and the rest rounds down to zeros. Adding 1e-100 to 1e100 loses the small part in the same
    // way. In the last row a carry runs through all 37 nines and adds a digit.
    const std::vector<Row> rows = {
        {text(PanelDecimal::add(decimal("0.1"), decimal("0.2"))), "0.3"},
        {text(PanelDecimal::add(decimal("-5"), decimal("3"))), "-2"},
        {text(PanelDecimal::add(decimal("5"), decimal("-5"))), "0"},
        {text(PanelDecimal::add(decimal("3"), decimal("-5.5"))), "-2.5"},
        {text(PanelDecimal::add(decimal("1e100"), decimal("1e-100"))), "1" + QString(100, u'0')},
        // 39 digits round half away to 38.
        {text(PanelDecimal::add(decimal(nines38.toStdString()), decimal("0.5"))), "1" + QString(38, u'0')},
        {text(PanelDecimal::add(decimal(nines38.toStdString()), decimal("0.4"))), nines38},
        {text(PanelDecimal::add(decimal("9e127"), decimal("1e127"))), "none"},
        {text(PanelDecimal::multiplyRounded(decimal(nines38.toStdString()), decimal(nines38.toStdString()))),
         QString(37, u'9') + "8" + QString(38, u'0')},
        {text(PanelDecimal::multiplyRounded(decimal("-2.5"), decimal("0.01"))), "-0.025"},
        {text(PanelDecimal::multiplyRounded(decimal("1e100"), decimal("1e100"))), "none"},
        {text(PanelDecimal::multiplyRounded(decimal("1e-100"), decimal("1e-100"))), "0"},
        {decimal("19.5").roundedToWhole().toString(), "20"},
        {decimal("2.5").roundedToWhole().toString(), "3"},
        {decimal("-0.5").roundedToWhole().toString(), "-1"},
        {decimal("-2.4").roundedToWhole().toString(), "-2"},
        {decimal("0.49").roundedToWhole().toString(), "0"},
        {decimal("0.05").roundedToWhole().toString(), "0"},
        {decimal("123").roundedToWhole().toString(), "123"},
        {decimal((nines38.left(37) + ".5").toStdString()).roundedToWhole().toString(), "1" + QString(37, u'0')},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].actual, rows[i].expected);
    }
}
