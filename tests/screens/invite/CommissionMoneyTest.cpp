/*
 * Checks the texts shown for money and times on the commission screens. Amounts arrive as exact
 * decimals in hundredths of the currency unit and are formatted for a currency code and a locale.
 * The cases cover trailing zeros, very long numbers, unusual codes and rounding; times are
 * formatted in an explicit zone, so the machine's own zone does not matter.
 */
#include "screens/invite/CommissionMoney.h"

#include "ui/LocaleFormat.h"

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

const QLocale kEnglish(QLocale::English);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

// The text must be a valid decimal, as the result is dereferenced unchecked.
PanelDecimal decimal(const char* text) { return *PanelDecimal::parse(text); }

}  // namespace

TEST(commissionMoney, CurrencyTextsInBothLanguages) {
    struct Case {
        const char* cents;
        const char* code;
        // A reference is enough here because the locales at the top of the file outlive the table.
        const QLocale& locale;
        const char16_t* expected;
    };
    // Zeros at the end of the fraction are dropped: 1200 hundredths read as 12 and 990 as 9.9. The
    // same CNY code gets a longer symbol in English than in Chinese.
    const std::vector<Case> cases = {
        {"1234", "CNY", kEnglish, u"CN¥12.34"},
        {"1234", "CNY", kChinese, u"¥12.34"},
        {"1200", "CNY", kEnglish, u"CN¥12"},
        {"990", "CNY", kEnglish, u"CN¥9.9"},
        {"500", "USD", kEnglish, u"$5"},
        {"-250", "USD", kEnglish, u"-$2.5"},
        {"123456789", "USD", kEnglish, u"$1,234,567.89"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.cents) + " " + row.code);
        EXPECT_EQ(commissionMoney(decimal(row.cents), QString::fromLatin1(row.code), row.locale),
                  QString::fromUtf16(row.expected));
    }
}

// Thirty-eight digits are beyond both a double and a 64-bit integer, so a detour through either
// would change some of them.
TEST(commissionMoney, ThirtyEightDigitsStayExact) {
    const PanelDecimal huge = decimal("12345678901234567890123456789012345678");
    const QString text = commissionMoney(huge, QStringLiteral("USD"), kEnglish);
    // Keeping the digits alone drops the symbol, the grouping and the decimal point, so the number
    // can be compared with its input digit for digit.
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) digits += c;
    }
    EXPECT_EQ(digits, QStringLiteral("12345678901234567890123456789012345678")) << text.toStdString();
}

// A formatter that expects three-letter codes could cut USDT down to USD and show another
// currency's sign.
TEST(commissionMoney, UnknownCodesAreNeverCutShort) {
    const QString text = commissionMoney(PanelDecimal::fromInteger(1250), QStringLiteral("USDT"), kEnglish);
    EXPECT_TRUE(text.contains(QStringLiteral("USDT"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("US$")) || text.startsWith(u'$')) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("12.5"))) << text.toStdString();
}

TEST(commissionMoney, TheAvailableBalanceRoundsTowardZero) {
    // 10050.7 cents: the nearest cent would promise 100.51, which a transfer
    // may not move.
    EXPECT_EQ(commissionMoney(decimal("10050.7"), QStringLiteral("USD"), kEnglish, MoneyRounding::towardZero),
              QStringLiteral("$100.5"));
    // The default rounds 10050.7 to 10051, and toward zero gives 10050. For the negative amount
    // that is -10050, where rounding down would give -10051.
    EXPECT_EQ(commissionMoney(decimal("10050.7"), QStringLiteral("USD"), kEnglish), QStringLiteral("$100.51"));
    EXPECT_EQ(commissionMoney(decimal("-10050.7"), QStringLiteral("USD"), kEnglish, MoneyRounding::towardZero),
              QStringLiteral("-$100.5"));
}

TEST(commissionMoney, DateTimeAndRejectedTexts) {
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    // A narrow no-break space stands before PM, so an ordinary space in the expected text would
    // not match.
    EXPECT_EQ(LocaleFormat::dateTime(instant, kEnglish, QTimeZone::utc()), QStringLiteral("11/14/2023, 10:13\u202FPM"));
    EXPECT_EQ(LocaleFormat::dateTime(instant, kChinese, QTimeZone::utc()), QStringLiteral("2023/11/14 22:13"));
    // An invalid time gives empty text rather than a made-up date.
    EXPECT_EQ(LocaleFormat::dateTime(QDateTime(), kEnglish), QString());
    // Exponents and NaN are refused here with empty text, even though PanelDecimal::parse does
    // read exponents.
    EXPECT_EQ(LocaleFormat::currencyFromHundredthsText(QStringLiteral("1e3"), QStringLiteral("USD"), kEnglish),
              QString());
    EXPECT_EQ(LocaleFormat::currencyFromHundredthsText(QStringLiteral("NaN"), QStringLiteral("USD"), kEnglish),
              QString());
}
