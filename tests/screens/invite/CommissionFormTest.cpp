/*
 * Checks how typed text becomes a commission request, without a window or a network. Transfer
 * amounts go through tables of text and expected cents, which runTable holds against both the
 * parser and the hint. The later tests call submission(), which gives a request for a valid form
 * and an empty optional for one that must not be sent. Balances are in cents throughout, so 10000
 * stands for 100.00.
 */
#include "screens/invite/CommissionForm.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tessiv;

namespace {

struct AmountCase {
    const char16_t* text;
    // Empty when the text must give no amount, whatever the reason: blank, malformed, zero, over
    // the balance or too large for 64 bits.
    std::optional<qint64> cents;
};

// Dereferences the parse result unchecked, so it may be given nothing but literals known to be
// valid decimals.
PanelDecimal decimal(const char* text) { return *PanelDecimal::parse(text); }

// Holds each row against the parser and the form's hint, so one expected value covers both. With
// 10000 available, "100.01" comes to 10001 cents: the parser must give nothing and the hint must
// show.
void runTable(const QLocale& locale, const PanelDecimal& available, const std::vector<AmountCase>& cases) {
    for (const AmountCase& row : cases) {
        const QString text = QString::fromUtf16(row.text);
        SCOPED_TRACE(text.toStdString() + " in " + locale.name().toStdString());
        EXPECT_EQ(CommissionForm::transferCents(text, available, locale), row.cents);
        CommissionForm form{CommissionAction::transfer, available, text, {}, {}};
        // The hint shows for text that gives no amount, never for blank text.
        EXPECT_EQ(form.showsAmountHint(locale), !text.trimmed().isEmpty() && !row.cents);
    }
}

}  // namespace

// The balance of 10000 cents makes "100" the largest amount that passes. A single fraction digit
// counts as tenths, so "12.5" is 1250 and ".5" is 50. Signs, exponents, grouping marks and digits
// outside ASCII are refused rather than interpreted, because a text such as "1,000" could mean one
// or a thousand.
TEST(commissionForm, AmountTableWithAFullStop) {
    runTable(QLocale(QLocale::English), PanelDecimal::fromInteger(10000),
             {
                 {u"12", 1200},
                 {u"12.5", 1250},
                 {u"12.05", 1205},
                 {u".5", 50},
                 {u"0.01", 1},
                 {u"100", 10000},
                 {u"  12.5\n", 1250},
                 {u"", std::nullopt},
                 {u"   ", std::nullopt},
                 {u"12.", std::nullopt},
                 {u"1.234", std::nullopt},
                 {u"1.2.3", std::nullopt},
                 {u"0", std::nullopt},
                 {u"0.00", std::nullopt},
                 {u"-5", std::nullopt},
                 {u"+5", std::nullopt},
                 {u"1e3", std::nullopt},
                 {u"1,000", std::nullopt},
                 {u"1 000", std::nullopt},
                 {u"\uFF11\uFF12", std::nullopt},        // full-width digits
                 {u"\u0661\u0662", std::nullopt},        // Arabic-Indic digits
                 {u"100.01", std::nullopt},
                 {u"12345678901234567890", std::nullopt},
                 {u"92233720368547758", std::nullopt},   // fits int64, overflows ×100
                 {u"9223372036854775808", std::nullopt}, // past int64
                 {u".", std::nullopt},
             });
}

// In German both the comma and the full stop separate the fraction, so "12,5" and "12.5" are each
// 1250. Grouping stays refused there too, as "1.000,5" shows.
TEST(commissionForm, AmountTableWithACommaAndAFractionalBalance) {
    const QLocale german(QLocale::German);
    runTable(german, PanelDecimal::fromInteger(10000),
             {{u"12,5", 1250}, {u"12.5", 1250}, {u"1.000,5", std::nullopt}, {u"0,01", 1}, {u"12,", std::nullopt}});
    // 10050.5 cents: 100.50 fits, 100.51 is over the exact limit.
    runTable(QLocale(QLocale::English), decimal("10050.5"), {{u"100.50", 10050}, {u"100.51", std::nullopt}});
    runTable(german, decimal("10050.5"), {{u"100,5", 10050}, {u"100,51", std::nullopt}});
}

// The largest qint64 is 9223372036854775807, which as cents is 92233720368547758.07. One cent more
// overflows when the fraction is added, and one whole unit more overflows already in the
// multiplication by 100. Length alone must not decide: "0092233720368547758" has nineteen digits,
// yet its value times 100 still fits.
TEST(commissionForm, AmountTableAtTheEdgesOf64Bits) {
    // A balance far beyond 64 bits lets the overflow rules alone decide.
    runTable(QLocale(QLocale::English), decimal("1e30"),
             {
                 {u"92233720368547758.07", std::numeric_limits<qint64>::max()},
                 {u"92233720368547758.08", std::nullopt},  // the addition overflows
                 {u"92233720368547758.1", std::nullopt},
                 {u"92233720368547759", std::nullopt},    // the product overflows
                 {u"9223372036854775807", std::nullopt},  // fits, but not as cents
                 {u"0092233720368547758", 9223372036854775800},
                 {u"000000000000000000000012.5", 1250},  // leading zeros add no value
                 {u"99999999999999999999999", std::nullopt},
                 {u"123456789012345678", std::nullopt},
                 {u"12345678901234567", 1234567890123456700},
             });
    // A limit just under the largest amount is compared exactly.
    runTable(QLocale(QLocale::English), decimal("9223372036854775806.5"),
             {{u"92233720368547758.06", 9223372036854775806}, {u"92233720368547758.07", std::nullopt}});
}

// Guards against state kept between calls, such as a separator or a limit remembered from the
// previous parse.
TEST(commissionForm, AmountFollowsEachCallsLocaleAndBalance) {
    // One parse after another with other locales and balances, as two sheets
    // or a changed language would ask: none answers with an earlier setting.
    const QLocale english(QLocale::English);
    const QLocale german(QLocale::German);
    const QLocale french(QLocale::French);
    const PanelDecimal small = PanelDecimal::fromInteger(10000);
    const PanelDecimal fractional = decimal("10050.5");
    // Points at the locales and balances above, so consecutive steps reuse the same objects, and
    // those must outlive the table.
    struct Step {
        const char16_t* text;
        const QLocale* locale;
        const PanelDecimal* available;
        std::optional<qint64> cents;
    };
    // Neighbouring steps repeat a text with one thing changed. "12,5" is 1250 in German and
    // nothing in English; "100.50" is 10050 cents, which fits within 10050.5 but not within 10000.
    const std::vector<Step> steps = {
        {u"12,5", &german, &small, 1250},          {u"12,5", &english, &small, std::nullopt},
        {u"12,5", &french, &small, 1250},          {u"12,5", &english, &small, std::nullopt},
        {u"100.50", &english, &fractional, 10050}, {u"100.50", &english, &small, std::nullopt},
        {u"100,50", &german, &fractional, 10050},  {u"100,51", &german, &fractional, std::nullopt},
        {u"100", &german, &small, 10000},          {u"100.01", &english, &fractional, 10001},
    };
    for (const Step& step : steps) {
        const QString text = QString::fromUtf16(step.text);
        SCOPED_TRACE(text.toStdString() + " in " + step.locale->name().toStdString() + " within " +
                     step.available->toString().toStdString());
        EXPECT_EQ(CommissionForm::transferCents(text, *step.available, *step.locale), step.cents);
    }
}

// The base form is valid and the cases below each spoil one part of it, so a refusal can be put
// down to that part.
TEST(commissionForm, WithdrawalNeedsAnOfferedMethodAndACleanAccount) {
    PanelCommissionOptions options;
    options.withdrawalMethods = {QStringLiteral("Alipay"), QStringLiteral("USDT (TRC20)")};
    const CommissionForm base{CommissionAction::withdraw, PanelDecimal::fromInteger(500), {}, QStringLiteral("USDT (TRC20)"),
                              QStringLiteral("  alice@x \n")};
    // The spaces and the line break around the account are trimmed before sending. No locale is
    // passed, because a withdrawal has no amount text to parse.
    EXPECT_EQ(base.submission(options, std::nullopt),
              std::optional<CommissionSubmission>(CommissionWithdrawal{QStringLiteral("USDT (TRC20)"), "alice@x"}));

    // The change may alter the form or the panel's options, since either side can rule a
    // withdrawal out.
    struct Case {
        const char* name;
        std::function<void(CommissionForm&, PanelCommissionOptions&)> change;
    };
    // Methods must match an offered name exactly: neither letter case nor outer spaces are
    // forgiven, unlike the spaces around an account. The control character, the zero-width space
    // and the line break sit inside the account, where trimming cannot remove them, so they must
    // be refused.
    const std::vector<Case> refusals = {
        {"no balance", [](CommissionForm& f, PanelCommissionOptions&) { f.availableCents = PanelDecimal(); }},
        {"negative balance",
         [](CommissionForm& f, PanelCommissionOptions&) { f.availableCents = PanelDecimal::fromInteger(-1); }},
        {"closed", [](CommissionForm&, PanelCommissionOptions& o) { o.withdrawalsClosed = true; }},
        {"method not offered", [](CommissionForm& f, PanelCommissionOptions&) { f.method = QStringLiteral("alipay"); }},
        {"method with spaces", [](CommissionForm& f, PanelCommissionOptions&) { f.method = QStringLiteral(" Alipay"); }},
        {"blank account", [](CommissionForm& f, PanelCommissionOptions&) { f.account = QStringLiteral(" \t "); }},
        {"control character",
         [](CommissionForm& f, PanelCommissionOptions&) { f.account = QStringLiteral("ali\u0007ce"); }},
        {"format character",
         [](CommissionForm& f, PanelCommissionOptions&) { f.account = QStringLiteral("ali\u200Bce"); }},
        {"inner line break", [](CommissionForm& f, PanelCommissionOptions&) { f.account = QStringLiteral("ali\nce"); }},
    };
    for (const Case& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Fresh copies for each case keep one change from carrying over into the next.
        CommissionForm form = base;
        PanelCommissionOptions changed = options;
        refusal.change(form, changed);
        EXPECT_FALSE(form.submission(changed, std::nullopt));
    }
}

// The options stay at their defaults with no withdrawal method set, which must not hold up a
// transfer.
TEST(commissionForm, TransferSubmitsWholeCentsOnly) {
    PanelCommissionOptions options;
    CommissionForm form{CommissionAction::transfer, PanelDecimal::fromInteger(3500), QStringLiteral("12.5"), {}, {}};
    EXPECT_EQ(form.submission(options, QLocale(QLocale::English)),
              std::optional<CommissionSubmission>(CommissionTransfer{1250}));
    // One cent over the balance: 35.01 is 3501 cents against 3500, so the same form no longer
    // gives a submission.
    form.amount = QStringLiteral("35.01");
    EXPECT_FALSE(form.submission(options, QLocale(QLocale::English)));
}
