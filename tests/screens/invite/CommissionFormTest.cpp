#include "screens/invite/CommissionForm.h"

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

struct AmountCase {
    const char16_t* text;
    std::optional<qint64> cents;
};

PanelDecimal decimal(const char* text) { return *PanelDecimal::parse(text); }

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

TEST(commissionForm, AmountTableWithACommaAndAFractionalBalance) {
    const QLocale german(QLocale::German);
    runTable(german, PanelDecimal::fromInteger(10000),
             {{u"12,5", 1250}, {u"12.5", 1250}, {u"1.000,5", std::nullopt}, {u"0,01", 1}, {u"12,", std::nullopt}});
    // 10050.5 cents: 100.50 fits, 100.51 is over the exact limit.
    runTable(QLocale(QLocale::English), decimal("10050.5"), {{u"100.50", 10050}, {u"100.51", std::nullopt}});
    runTable(german, decimal("10050.5"), {{u"100,5", 10050}, {u"100,51", std::nullopt}});
}

TEST(commissionForm, WithdrawalNeedsAnOfferedMethodAndACleanAccount) {
    PanelCommissionOptions options;
    options.withdrawalMethods = {QStringLiteral("Alipay"), QStringLiteral("USDT (TRC20)")};
    const CommissionForm base{CommissionAction::withdraw, PanelDecimal::fromInteger(500), {}, QStringLiteral("USDT (TRC20)"),
                              QStringLiteral("  alice@x \n")};
    EXPECT_EQ(base.submission(options, std::nullopt),
              std::optional<CommissionSubmission>(CommissionWithdrawal{QStringLiteral("USDT (TRC20)"), "alice@x"}));

    struct Case {
        const char* name;
        std::function<void(CommissionForm&, PanelCommissionOptions&)> change;
    };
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
        CommissionForm form = base;
        PanelCommissionOptions changed = options;
        refusal.change(form, changed);
        EXPECT_FALSE(form.submission(changed, std::nullopt));
    }
}

TEST(commissionForm, TransferSubmitsWholeCentsOnly) {
    PanelCommissionOptions options;
    CommissionForm form{CommissionAction::transfer, PanelDecimal::fromInteger(3500), QStringLiteral("12.5"), {}, {}};
    EXPECT_EQ(form.submission(options, QLocale(QLocale::English)),
              std::optional<CommissionSubmission>(CommissionTransfer{1250}));
    form.amount = QStringLiteral("35.01");
    EXPECT_FALSE(form.submission(options, QLocale(QLocale::English)));
}
