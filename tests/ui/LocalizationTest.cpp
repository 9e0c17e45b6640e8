/*
 * Checks the lookup that turns the interface's Chinese texts into English. The Chinese text is
 * itself the key: L returns the English of its row for an English locale, and the key unchanged
 * for other languages or when no row matches. The table tests check the rows, the Lookup tests
 * pass a locale, and the StoredLanguage tests let the stored preference decide. That preference is
 * read from the process-wide standard UserDefaults, so tests that depend on it must install or
 * remove the store first.
 */
#include "ui/Localization.h"

#include "support/MemoryUserDefaults.h"
#include "ui/BrandConfiguration.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

// The first range holds Chinese punctuation as well as Han characters, the second the full-width
// forms, so an English text with a stray 。 or ， is caught too. The ellipsis, the en dash and the
// typographic apostrophe lie outside both and stay allowed in English.
const QRegularExpression kChinese(u"[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"_s);

// Gives each test an empty in-memory store as the standard one, so that no language set by one
// test reaches the next.
class StoredLanguage : public ::testing::Test {
protected:
    void SetUp() override { platform::UserDefaults::setStandard(m_defaults); }
    // The standard store outlives the fixture, so it has to be taken away here, or later tests
    // would still read this test's language.
    void TearDown() override { platform::UserDefaults::setStandard(nullptr); }
    // No value removes the entry, which is the state before a language was ever chosen. That
    // differs from storing a value that is not recognised, and the tests cover both.
    void store(const std::optional<QVariant>& language) {
        if (language) {
            m_defaults->setValue(u"tessiv.preferences.language"_s, *language);
        } else {
            m_defaults->remove(u"tessiv.preferences.language"_s);
        }
    }

    std::shared_ptr<testing::MemoryUserDefaults> m_defaults = std::make_shared<testing::MemoryUserDefaults>();
};

TEST(LocalizationTables, HoldExactlyTheirRowsWithUniqueKeysInNoOtherTable) {
    const auto app = AppLocalization::rows(u"Fenwold"_s);
    const auto core = CoreStrings::rows();
    // A change in the number of rows must be made here and in the sizes of the built tables below.
    // The sizes are asserted first because later tests address rows by position.
    ASSERT_EQ(app.size(), 173u);
    ASSERT_EQ(core.size(), 89u);
    EXPECT_EQ(AppLocalization::english().size(), 173);
    EXPECT_EQ(CoreStrings::english().size(), 89);

    // One set serves both tables, so a key that stands once in each is reported as well as one
    // repeated within a table.
    QSet<QString> keys;
    for (const auto* table : {&app, &core}) {
        for (const auto& [key, english] : *table) {
            SCOPED_TRACE(key.toStdString());
            EXPECT_FALSE(keys.contains(key)) << "repeated key";
            keys.insert(key);
            // One Chinese character is enough, so a mixed key such as "Linux 客户端" passes.
            EXPECT_TRUE(kChinese.match(key).hasMatch());
            EXPECT_FALSE(english.trimmed().isEmpty());
            EXPECT_FALSE(kChinese.match(english).hasMatch()) << english.toStdString();
            EXPECT_EQ(english, english.trimmed());
        }
    }
}

TEST(LocalizationTables, FollowTheirTypographicConventions) {
    const auto app = AppLocalization::rows(u"Fenwold"_s);
    // The six keyring and session messages use the typographic apostrophe,
    // every other text the plain one.
    const QSet<int> typographic = {9, 12, 14, 18, 19, 20};
    for (int row = 1; row <= static_cast<int>(app.size()); ++row) {
        SCOPED_TRACE(row);
        const QString& english = app[row - 1].second;
        // Comparing the two answers checks both directions: a listed row must have the typographic
        // apostrophe and an unlisted one must not.
        EXPECT_EQ(english.contains(u'\u2019'), typographic.contains(row)) << english.toStdString();
        if (typographic.contains(row)) {
            EXPECT_FALSE(english.contains(u'\''));
        }
    }
    for (const auto& [key, english] : CoreStrings::rows()) EXPECT_FALSE(english.contains(u'\u2019'));
    // Ellipses are one character in both languages, and no text names the Mac.
    for (const auto& [key, english] : app) {
        EXPECT_FALSE(key.contains(u"..."_s) || english.contains(u"..."_s)) << key.toStdString();
        EXPECT_FALSE(key.contains(u"Mac"_s) || english.contains(u"Mac"_s)) << key.toStdString();
        // The comparison is case-sensitive and bars only the other system's term; "keyring" and
        // 钥匙环 remain valid.
        EXPECT_FALSE(key.contains(u"钥匙串"_s) || english.contains(u"Keychain"_s)) << key.toStdString();
    }
}

TEST(LocalizationTables, RowsThatShowTheConventionsHaveTheirEnglish) {
    // Different keys may share one English text, as the three for "Sign In" do. Texts must match
    // to the letter: "Reset password" and "Reset Password" belong to different keys, and the
    // keyring message has the typographic apostrophe where the node message has the plain one.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"登录"_s, u"Sign In"_s},
        {u"登录账号"_s, u"Sign In"_s},
        {u"登录账户"_s, u"Sign In"_s},
        {u"找回密码"_s, u"Reset password"_s},
        {u"重置密码"_s, u"Reset Password"_s},
        {u"在线客服"_s, u"Support"_s},
        {u"正在处理…"_s, u"Working…"_s},
        {u"无法从钥匙环读取登录信息。"_s, u"Couldn’t read sign-in details from the keyring."_s},
        {u"无法加载节点"_s, u"Couldn't load nodes"_s},
        {u"代理端口无效。请在设置中填写 1–65535 之间的整数后重试。"_s,
         u"Enter a whole number from 1 to 65535 for the proxy port in Settings, then try again."_s},
        {u"中国香港"_s, u"Hong Kong SAR"_s},
        {u"Linux 客户端"_s, u"Linux client"_s},
    };
    for (const auto& [key, english] : cases) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(L(key, QLocale(QLocale::English)), english);
    }
}

TEST(LocalizationTables, RunTimeRowIsJoinedWithTheName) {
    const auto fenwold = AppLocalization::rows(u"Fenwold"_s);
    const auto other = AppLocalization::rows(u"Other Name"_s);
    // Index 157 counts from zero. The name is part of the key as well as of the English, so a
    // lookup succeeds only if both sides were built with the same name.
    EXPECT_EQ(fenwold[157].first, u"另一个 Fenwold 正在使用系统代理。请先在其中断开连接并退出，再重试。"_s);
    EXPECT_EQ(fenwold[157].second,
              u"Another copy of Fenwold is using the system proxy. Disconnect and quit that copy, then try again."_s);
    EXPECT_EQ(other[157].first, u"另一个 Other Name 正在使用系统代理。请先在其中断开连接并退出，再重试。"_s);
    // Only that row depends on the name.
    for (std::size_t i = 0; i < fenwold.size(); ++i) {
        if (i != 157) {
            EXPECT_EQ(fenwold[i], other[i]) << i;
        }
    }

    // The built table meets a key made from this process's name, and no other.
    const QString name = BrandConfiguration::name();
    const QLocale english(QLocale::English);
    EXPECT_EQ(L(AppLocalization::rows(name)[157].first, english), AppLocalization::rows(name)[157].second);
    // Appending a letter makes a name that surely differs from this process's own, so the key has
    // no row and comes back unchanged.
    const QString foreign = AppLocalization::rows(name + u"X"_s)[157].first;
    EXPECT_EQ(L(foreign, english), foreign);
}

TEST(Lookup, PicksTheTableForEnglishLocalesAndTheKeyOtherwise) {
    struct Case {
        const char* name;
        QLocale locale;
        QString key;
        QString expected;
    };
    // The first two rows show that one call searches both tables. Any English locale selects
    // English, whatever its territory, but French and the C locale get the Chinese key, not
    // English as a fallback. Text without a row passes through with its markup untouched.
    const std::vector<Case> cases = {
        {"core table", QLocale(QLocale::English), u"首页"_s, u"Home"_s},
        {"main table", QLocale(u"en"_s), u"登录"_s, u"Sign In"_s},
        {"british", QLocale(QLocale::English, QLocale::UnitedKingdom), u"首页"_s, u"Home"_s},
        {"no key", QLocale(QLocale::English), u"不在表中的文字"_s, u"不在表中的文字"_s},
        {"server text", QLocale(QLocale::English), u"Node 7 <b>fast</b>"_s, u"Node 7 <b>fast</b>"_s},
        {"simplified chinese", QLocale(u"zh_Hans"_s), u"首页"_s, u"首页"_s},
        {"traditional chinese", QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
         u"登录"_s, u"登录"_s},
        {"french", QLocale(QLocale::French), u"登录"_s, u"登录"_s},
        {"no language", QLocale::c(), u"登录"_s, u"登录"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(L(c.key, c.locale), c.expected);
    }
}

TEST_F(StoredLanguage, OnlyExactlyEnSelectsEnglish) {
    // The stored value is compared as it is, without folding case or trimming: "EN" and "en " both
    // leave the interface Chinese, as do a number and a missing entry.
    const std::vector<std::pair<std::optional<QVariant>, bool>> cases = {
        {QVariant(u"en"_s), true},     {QVariant(u"EN"_s), false},      {QVariant(u"english"_s), false},
        {QVariant(u"zh-Hans"_s), false}, {QVariant(u"en "_s), false},   {QVariant(1), false},
        {std::nullopt, false},
    };
    for (const auto& [stored, english] : cases) {
        SCOPED_TRACE(stored ? stored->toString().toStdString() : "nothing");
        store(stored);
        EXPECT_EQ(AppLocalization::isEnglish(), english);
        EXPECT_EQ(AppLocalization::locale().language(), english ? QLocale::English : QLocale::Chinese);
        EXPECT_EQ(L(u"首页"_s), english ? u"Home"_s : u"首页"_s);
        // Both texts come from the caller here, so the choice follows the preference without
        // needing a row in a table.
        EXPECT_EQ(localized(u"中"_s, u"en"_s), english ? u"en"_s : u"中"_s);
    }
}

TEST_F(StoredLanguage, AChangedPreferenceIsSeenByTheNextLookup) {
    store(QVariant(u"zh-Hans"_s));
    EXPECT_EQ(L(u"登录"_s), u"登录"_s);
    // Only the stored value changes between the two lookups, so a language remembered from the
    // first one would make the second fail.
    store(QVariant(u"en"_s));
    EXPECT_EQ(L(u"登录"_s), u"Sign In"_s);
    // An explicit locale wins over the stored preference.
    EXPECT_EQ(L(u"登录"_s, QLocale(QLocale::Chinese)), u"登录"_s);
}

TEST(Lookup, WithoutAnyStoreTheInterfaceIsChinese) {
    // This test has no fixture, so it removes the store itself and does not rely on what ran
    // before it.
    platform::UserDefaults::setStandard(nullptr);
    EXPECT_FALSE(AppLocalization::isEnglish());
    EXPECT_EQ(L(u"首页"_s), u"首页"_s);
}

}  // namespace
}  // namespace tessiv
