#include "ui/AppPreferences.h"

#include "settings/FileUserDefaults.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(AppPreferences, EmptyStoreGivesDefaultsAndStaysEmpty) {
    auto defaults = std::make_shared<testing::MemoryUserDefaults>();
    AppPreferences preferences(defaults);
    EXPECT_EQ(preferences.theme(), ThemeColor::mint);
    EXPECT_EQ(preferences.language(), AppLanguage::chinese);
    EXPECT_EQ(preferences.proxyPort(), std::nullopt);
    EXPECT_TRUE(defaults->snapshot().isEmpty());
}

TEST(AppPreferences, ReadsStoredThemeAndLanguageWithoutWritingThemBack) {
    struct Case {
        QVariant theme;
        QVariant language;
        ThemeColor expectedTheme;
        AppLanguage expectedLanguage;
    };
    const std::vector<Case> cases = {
        {u"mint"_s, u"zh-Hans"_s, ThemeColor::mint, AppLanguage::chinese},
        {u"blue"_s, u"en"_s, ThemeColor::blue, AppLanguage::english},
        {u"violet"_s, u"EN"_s, ThemeColor::violet, AppLanguage::chinese},
        {u"Mint"_s, u"english"_s, ThemeColor::mint, AppLanguage::chinese},
        {u"Violet"_s, 1, ThemeColor::mint, AppLanguage::chinese},
        {3, u"en"_s, ThemeColor::mint, AppLanguage::english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme.toString().toStdString() + "/" + c.language.toString().toStdString());
        auto defaults = std::make_shared<testing::MemoryUserDefaults>();
        defaults->setValue(AppPreferences::kThemeKey, c.theme);
        defaults->setValue(AppPreferences::kLanguageKey, c.language);
        const QVariantMap before = defaults->snapshot();
        AppPreferences preferences(defaults);
        EXPECT_EQ(preferences.theme(), c.expectedTheme);
        EXPECT_EQ(preferences.language(), c.expectedLanguage);
        // Unknown values stay as stored: only the port is ever rewritten.
        EXPECT_EQ(defaults->snapshot(), before);
    }
}

TEST(AppPreferences, StoredPortIsKeptInRangeAndRemovedOtherwise) {
    const std::vector<std::pair<QVariant, std::optional<int>>> cases = {
        {QVariant(qint64(65535)), 65535}, {QVariant(qint64(1)), 1},        {QVariant(qint64(7890)), 7890},
        {QVariant(qint64(0)), std::nullopt}, {QVariant(qint64(65536)), std::nullopt},
        {QVariant(qint64(-1)), std::nullopt}, {QVariant(qint64(70000)), std::nullopt},
        {QVariant(u"abc"_s), std::nullopt},   {QVariant(u"8080"_s), 8080},  {QVariant(8080.9), 8080},
        {QVariant(QByteArray("8080")), std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toString().toStdString());
        auto defaults = std::make_shared<testing::MemoryUserDefaults>();
        defaults->setValue(AppPreferences::kProxyPortKey, stored);
        AppPreferences preferences(defaults);
        EXPECT_EQ(preferences.proxyPort(), expected);
        const auto written = defaults->value(AppPreferences::kProxyPortKey);
        if (expected) {
            ASSERT_TRUE(written.has_value());
            EXPECT_EQ(written->typeId(), QMetaType::LongLong);
            EXPECT_EQ(written->toLongLong(), *expected);
        } else {
            EXPECT_FALSE(written.has_value());
        }
    }
}

TEST(AppPreferences, EveryAssignmentIsStoredAndChangesAreAnnounced) {
    auto defaults = std::make_shared<testing::MemoryUserDefaults>();
    AppPreferences preferences(defaults);
    int themeChanges = 0;
    int languageChanges = 0;
    int portChanges = 0;
    QObject::connect(&preferences, &AppPreferences::themeChanged, [&] { ++themeChanges; });
    QObject::connect(&preferences, &AppPreferences::languageChanged, [&] { ++languageChanges; });
    QObject::connect(&preferences, &AppPreferences::proxyPortChanged, [&] { ++portChanges; });

    preferences.setTheme(ThemeColor::violet);
    EXPECT_EQ(defaults->string(AppPreferences::kThemeKey), u"violet"_s);
    preferences.setLanguage(AppLanguage::english);
    EXPECT_EQ(defaults->string(AppPreferences::kLanguageKey), u"en"_s);
    preferences.setLanguage(AppLanguage::chinese);
    EXPECT_EQ(defaults->string(AppPreferences::kLanguageKey), u"zh-Hans"_s);

    // Not checked on writing; the next creation drops it.
    preferences.setProxyPort(70000);
    EXPECT_EQ(defaults->value(AppPreferences::kProxyPortKey)->toLongLong(), 70000);
    preferences.setProxyPort(std::nullopt);
    EXPECT_FALSE(defaults->value(AppPreferences::kProxyPortKey).has_value());
    preferences.setProxyPort(70000);
    AppPreferences again(defaults);
    EXPECT_EQ(again.proxyPort(), std::nullopt);
    EXPECT_FALSE(defaults->value(AppPreferences::kProxyPortKey).has_value());

    // An unchanged value is still stored, without announcing a change.
    defaults->remove(AppPreferences::kThemeKey);
    preferences.setTheme(ThemeColor::violet);
    EXPECT_EQ(defaults->string(AppPreferences::kThemeKey), u"violet"_s);

    EXPECT_EQ(themeChanges, 1);
    EXPECT_EQ(languageChanges, 2);
    EXPECT_EQ(portChanges, 3);
}

TEST(AppPreferences, PaletteAndLocaleFollowTheChoice) {
    AppPreferences preferences(std::make_shared<testing::MemoryUserDefaults>());
    EXPECT_EQ(preferences.palette(), ThemePalette::green());
    preferences.setTheme(ThemeColor::blue);
    EXPECT_EQ(preferences.palette(), ThemePalette::blue());
    preferences.setTheme(ThemeColor::violet);
    EXPECT_EQ(preferences.palette(), ThemePalette::violet());
    EXPECT_EQ(preferences.locale().language(), QLocale::Chinese);
    EXPECT_EQ(preferences.locale().script(), QLocale::SimplifiedChineseScript);
    preferences.setLanguage(AppLanguage::english);
    EXPECT_EQ(preferences.locale().language(), QLocale::English);
}

TEST(AppPreferences, SurviveARealSettingsFileWithPerOriginKeysVerbatim) {
    QTemporaryDir home;
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString path = platform::FileUserDefaults::defaultPath();
    ASSERT_TRUE(path.startsWith(home.path()));
    const QString perOrigin = u"tessiv.accountSession.restoreBlocked.https://a.example/x"_s;
    {
        auto defaults = std::make_shared<platform::FileUserDefaults>(path);
        defaults->setValue(perOrigin, true);
        defaults->setValue(AppPreferences::kProxyPortKey, u"abc"_s);
        AppPreferences preferences(defaults);
        preferences.setTheme(ThemeColor::blue);
        preferences.setLanguage(AppLanguage::english);
        preferences.setProxyPort(7890);
        ASSERT_TRUE(defaults->sync());
    }
    auto reopened = std::make_shared<platform::FileUserDefaults>(path);
    AppPreferences preferences(reopened);
    EXPECT_EQ(preferences.theme(), ThemeColor::blue);
    EXPECT_EQ(preferences.language(), AppLanguage::english);
    EXPECT_EQ(preferences.proxyPort(), 7890);
    const auto blocked = reopened->value(perOrigin);
    ASSERT_TRUE(blocked.has_value());
    EXPECT_TRUE(blocked->toBool());
}

}  // namespace
}  // namespace tessiv
