/*
 * Checks how port text is parsed and what the settings page stores, shows and keeps focused as a
 * user works it. The page tests share a fixture that puts a real settings file, the preferences
 * and the screen under a temporary configuration home. They drive the widgets with key events and
 * clicks, then read the outcome from the widgets, from the shared defaults or from a fresh reader
 * of the file. The version test adds a throwaway application directory and builds pages of its
 * own, since the fixture's page exists before that directory does.
 */
#include "appdir/ApplicationDirectory.h"
#include "screens/settings/SettingsRules.h"
#include "screens/settings/SettingsScreen.h"
#include "settings/FileUserDefaults.h"
#include "ui/AppPreferences.h"
#include "ui/widgets/FocusVisibility.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessiv;
using Kind = PortEntry::Kind;

// Parsing has three outcomes: a port, automatic when nothing is left after trimming, and the
// default entry `{}` for refused text. Trimming covers tabs, newlines and the ideographic space
// U+3000, but a space between digits still refuses the text.
TEST(PortEntry, AcceptsPlainDigitsFromOneTo65535Only) {
    struct Case {
        const char16_t* text;
        PortEntry entry;
    };
    // The rows sit on the edges: 1 and 65535 pass while 0 and 65536 fail, and 9223372036854775808
    // is one more than a signed 64-bit integer holds. Full-width and Arabic-Indic digits are
    // digits to QChar::isDigit, so a parser relying on that test would wrongly let them in.
    const Case cases[] = {
        {u" 8080 ", {Kind::port, 8080}},
        {u"08080", {Kind::port, 8080}},
        {u"1", {Kind::port, 1}},
        {u"65535", {Kind::port, 65535}},
        {u"\u30008080\u3000", {Kind::port, 8080}},
        {u"\n 7890\t", {Kind::port, 7890}},
        {u"", {Kind::automatic, 0}},
        {u"  \u3000 ", {Kind::automatic, 0}},
        {u"0", {}},
        {u"65536", {}},
        {u"-1", {}},
        {u"+80", {}},
        {u"80 80", {}},
        {u"80.0", {}},
        {u"８０８０", {}},
        {u"٨٠", {}},
        {u"123456789012345678901234567890", {}},
        {u"9223372036854775808", {}},
        {u"0x50", {}},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PortEntry::parse(text), c.entry);
    }
    // Redundancy compares the trimmed text, not the number: " 8080 " matches a stored 8080, but
    // "08080" does not, although it parses to the same port. That leaves a save available that
    // rewrites the field in its plain form.
    EXPECT_TRUE(portSaveIsRedundant(u" 8080 "_qs, 8080));
    EXPECT_FALSE(portSaveIsRedundant(u"8081"_qs, 8080));
    EXPECT_TRUE(portSaveIsRedundant(u""_qs, std::nullopt));
    EXPECT_FALSE(portSaveIsRedundant(u"08080"_qs, 8080));
}

namespace {

// The settings page over a real settings file under a private
// XDG_CONFIG_HOME, as the application keeps it.
class SettingsPage : public ::testing::Test {
protected:
    // The variable has to point at the temporary home before reopen() runs, because the settings
    // path is worked out there. The old value is kept for TearDown.
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        reopen();
    }

    // The screen is built on a reference to the preferences, so it has to go first. The
    // environment is put back once both are gone.
    void TearDown() override {
        screen.reset();
        preferences.reset();
        qputenv("XDG_CONFIG_HOME", m_previous);
    }

    // Acts like a restart: the page and preferences are dropped and rebuilt from the file, so a
    // choice still visible afterwards was really stored. Tests may call it again midway.
    void reopen() {
        screen.reset();
        preferences.reset();
        defaults = std::make_shared<platform::FileUserDefaults>(platform::FileUserDefaults::defaultPath());
        preferences = std::make_unique<AppPreferences>(defaults);
        screen = std::make_unique<SettingsScreen>(*preferences, false, false, [this] { ++checks; });
        ThemeContext::set(screen.get(), ThemePalette::green());
        screen->resize(760, 700);
        screen->show();
        // hasFocus() and focusWidget() depend on an active window, so the focus checks would fail
        // without this.
        QApplication::setActiveWindow(screen.get());
        QApplication::processEvents();
    }

    // What a fresh read of the file holds for the port.
    QVariant storedPort() const {
        // A separate reader shows what reached the disk, not what `defaults` holds in memory. A
        // missing key comes back as a null QVariant, which is how a removed port is told from a
        // stored one.
        platform::FileUserDefaults fresh(platform::FileUserDefaults::defaultPath());
        return fresh.value(AppPreferences::kProxyPortKey).value_or(QVariant());
    }

    // Replaces the field's content by way of key events, since setText() would not emit
    // textEdited. An empty `text` just clears the field. The loop sends one press per UTF-16 unit.
    void type(const QString& text) {
        QLineEdit* field = screen->portField();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        // Key presses carrying the text, as an input method delivers
        // characters no key names.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
    }

    // isVisibleTo() asks whether a label would show if the screen did, so hidden notes are left
    // out. Only labels are collected; button captions need their own checks.
    QStringList visibleTexts() const {
        QStringList texts;
        for (const QLabel* label : screen->findChildren<QLabel*>())
            if (label->isVisibleTo(screen.get())) texts << label->text();
        return texts;
    }

    // Declared first and so destroyed last: `defaults` outlives TearDown and is released before
    // its directory is deleted.
    QTemporaryDir m_home;
    QByteArray m_previous;
    // Kept beside the preferences so that tests can read or remove a key underneath the page.
    std::shared_ptr<platform::FileUserDefaults> defaults;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<SettingsScreen> screen;
    // Counts how often the page asked for an update check.
    int checks = 0;
};

}  // namespace

TEST_F(SettingsPage, SavesATrimmedPortOnReturnAndRemovesItWhenEmptied) {
    // Stops the test before its first write if the path does not lie in the temporary home, where
    // it could otherwise change the user's own settings.
    ASSERT_TRUE(platform::FileUserDefaults::defaultPath().startsWith(m_home.path()));
    type(u" 08080 "_qs);
    QTest::keyClick(screen->portField(), Qt::Key_Return);
    EXPECT_EQ(storedPort().toLongLong(), 8080);
    EXPECT_EQ(screen->portField()->text(), u"8080"_qs);
    EXPECT_FALSE(screen->portField()->hasFocus());
    EXPECT_EQ(screen->portFeedback(), SettingsScreen::PortFeedback::saved);
    EXPECT_TRUE(visibleTexts().contains(u"端口设置已保存。"_qs));
    // Saving the same port has nothing to do, yet Return saves again.
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    // An edit after a save drops the feedback and makes the text differ from the stored port,
    // which enables the button again.
    QTest::keyClicks(screen->portField(), u"1"_qs);
    EXPECT_FALSE(screen->portFeedback().has_value());
    EXPECT_TRUE(screen->saveButton()->isEnabled());

    // Emptying the field is a valid save: the key is removed instead of a 0 being stored, and the
    // preference reads as no port.
    type(QString());
    screen->saveButton()->click();
    EXPECT_TRUE(storedPort().isNull());
    EXPECT_EQ(preferences->proxyPort(), std::nullopt);
    EXPECT_EQ(screen->portFeedback(), SettingsScreen::PortFeedback::saved);
}

TEST_F(SettingsPage, RefusesInvalidPortsAndKeepsTheTextAndFocus) {
    // A good port is stored first, so a refused entry that overwrote or removed it would show up
    // below.
    type(u"7890"_qs);
    QTest::keyClick(screen->portField(), Qt::Key_Return);
    ASSERT_EQ(storedPort().toLongLong(), 7890);
    for (const QString& text : {u"+80"_qs, u"-1"_qs, u"80 80"_qs, u"80.0"_qs, u"８０８０"_qs, u"٨٠"_qs,
                                u"123456789012345678901234567890"_qs, u"0"_qs, u"65536"_qs}) {
        SCOPED_TRACE(text.toStdString());
        type(text);
        // click() does nothing on a disabled button and does not move focus. The invalid feedback
        // therefore also proves the button was enabled, and the focus check sees only what the
        // refusal itself does.
        screen->saveButton()->click();
        EXPECT_EQ(storedPort().toLongLong(), 7890);
        EXPECT_EQ(screen->portField()->text(), text);
        EXPECT_TRUE(screen->portField()->hasFocus());
        EXPECT_EQ(screen->portFeedback(), SettingsScreen::PortFeedback::invalid);
        EXPECT_TRUE(visibleTexts().contains(u"请输入 1–65535 之间的整数。"_qs));
    }
}

TEST_F(SettingsPage, AConnectionChangeKeepsAHalfTypedPort) {
    // The 80 is typed but never saved, so a page that reloaded the field from the preferences on a
    // state change would lose it.
    QTest::keyClicks(screen->portField(), u"80"_qs);
    EXPECT_TRUE(visibleTexts().contains(u"留空会自动分配端口。手动端口范围为 1–65535。"_qs));
    screen->setConnected(true);
    screen->setCanCheckForUpdates(true);
    EXPECT_EQ(screen->portField()->text(), u"80"_qs);
    EXPECT_TRUE(visibleTexts().contains(u"端口更改会在下次连接时生效。留空会自动分配。"_qs));
    EXPECT_FALSE(visibleTexts().contains(u"连接线路后可检查更新。"_qs));
    EXPECT_TRUE(screen->checkButton()->isEnabled());
    screen->checkButton()->click();
    EXPECT_EQ(checks, 1);
    // The check can be withdrawn while the page is still connected: button and note follow this
    // flag, not the connection.
    screen->setCanCheckForUpdates(false);
    EXPECT_FALSE(screen->checkButton()->isEnabled());
    EXPECT_TRUE(visibleTexts().contains(u"连接线路后可检查更新。"_qs));
}

// Theme and language are stored at once, also when picked again, and the
// page redraws in the new language at once, the feedback line included.
TEST_F(SettingsPage, StoresThemeAndLanguageOnEveryPick) {
    screen->themeOption(ThemeColor::violet)->click();
    EXPECT_EQ(defaults->string(AppPreferences::kThemeKey).value_or(QString()), u"violet"_qs);
    // With the key gone, the second click on the already chosen theme restores it only if a
    // repeated pick writes again.
    defaults->remove(AppPreferences::kThemeKey);
    screen->themeOption(ThemeColor::violet)->click();
    EXPECT_EQ(defaults->string(AppPreferences::kThemeKey).value_or(QString()), u"violet"_qs);
    EXPECT_TRUE(screen->themeOption(ThemeColor::violet)->isChecked());
    EXPECT_FALSE(screen->themeOption(ThemeColor::mint)->isChecked());

    // "x" is refused, which leaves an error line on the page for the language switch to translate.
    type(u"x"_qs);
    screen->savePort();
    screen->languageOption(true)->click();
    EXPECT_EQ(defaults->string(AppPreferences::kLanguageKey).value_or(QString()), u"en"_qs);
    const QStringList texts = visibleTexts();
    for (const QString& expected : {u"Appearance and language"_qs, u"Theme color"_qs, u"Local proxy port"_qs,
                                    u"Enter a whole number from 1 to 65535."_qs, u"Software updates"_qs})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    EXPECT_EQ(screen->themeOption(ThemeColor::blue)->text(), u"Blue"_qs);
}

// The themes and the languages are each one choice of several: radio
// buttons to assistive technologies, with one Tab stop on the stored choice,
// and the arrows choose the next one.
TEST_F(SettingsPage, ThemesAndLanguagesAreRadioButtonsWithTheTabStopOnTheChosenOne) {
    screen->themeOption(ThemeColor::violet)->click();
    screen->languageOption(true)->click();
    // Rebuilding makes the checked states and Tab stops come from the stored choices, not from the
    // clicks above.
    reopen();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    QAbstractButton* violet = screen->themeOption(ThemeColor::violet);
    QAbstractButton* english = screen->languageOption(true);
    const QList<QAbstractButton*> choices{screen->themeOption(ThemeColor::mint), screen->themeOption(ThemeColor::blue),
                                          violet, screen->languageOption(false), english};
    for (QAbstractButton* choice : choices) {
        SCOPED_TRACE(choice->text().toStdString());
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(choice);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::RadioButton);
        EXPECT_EQ(read->state().checked, choice == violet || choice == english);
        EXPECT_EQ(bool(choice->focusPolicy() & Qt::TabFocus), choice == violet || choice == english);
    }
    // The page's first stop is the chosen theme; Tab goes on to the chosen language.
    ASSERT_EQ(FocusVisibility::firstControl(*screen), violet);
    violet->setFocus(Qt::TabFocusReason);
    QTest::keyClick(violet, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), english);
    // Right from the last theme goes round to the first, and chooses it.
    QTest::keyClick(english, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), violet);
    QTest::keyClick(violet, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), screen->themeOption(ThemeColor::mint));
    EXPECT_EQ(defaults->string(AppPreferences::kThemeKey).value_or(QString()), u"mint"_qs);
    // The Tab stop has moved to mint with the choice, so one Tab leaves the themes without
    // stopping at blue or violet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), english) << "one stop per set";
}

// Each theme option draws its own theme's accent, whatever theme is shown.
TEST_F(SettingsPage, ThemeOptionsDrawTheirOwnAccent) {
    for (const ThemeColor theme : {ThemeColor::mint, ThemeColor::blue, ThemeColor::violet}) {
        const QImage image = screen->themeOption(theme)->grab().toImage();
        const QColor accent = ThemePalette::forTheme(theme).accent;
        // Counts pixels near the accent in the leftmost 30 columns. The three channel differences
        // must add up to less than 20: 6 + 6 + 6 = 18 matches, 7 + 7 + 7 = 21 does not. This
        // leaves room for blended edges.
        int matches = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < 30 && x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (std::abs(p.red() - accent.red()) + std::abs(p.green() - accent.green()) +
                        std::abs(p.blue() - accent.blue()) <
                    20)
                    ++matches;
            }
        EXPECT_GT(matches, 20) << static_cast<int>(theme);
    }
}

namespace {

// An application directory whose Info.plist holds the two version keys.
class InfoDirectory {
public:
    // Both texts go into the XML unescaped, so they must not contain markup characters. The file
    // is closed before the directory is put to use, so that readers find it complete.
    InfoDirectory(const QString& release, const QString& shortVersion) {
        QFile file(m_dir.filePath(u"Info.plist"_qs));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "<key>CFBundlePackageType</key><string>APPL</string>\n"
                    "<key>TessivReleaseVersion</key><string>" +
                    release.toUtf8() + "</string>\n<key>CFBundleShortVersionString</key><string>" +
                    shortVersion.toUtf8() + "</string>\n</dict>\n</plist>\n"));
        file.close();
        platform::ApplicationDirectory::use(m_dir.path());
    }
    // Lifts the override before `m_dir` deletes the folder, as members are destroyed after this
    // body. Later tests then no longer see it.
    ~InfoDirectory() { platform::ApplicationDirectory::use(std::nullopt); }

private:
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(SettingsPage, ShowsTheInstalledVersionOnlyWhenTheBundleAgrees) {
    preferences->setLanguage(AppLanguage::english);
    struct Case {
        QString release;
        QString shortVersion;
        std::optional<QString> line;
    };
    // The line appears only when both keys agree; a differing release, be it 1.4.1 or the
    // non-version "x", hides it.
    const Case cases[] = {
        {u"1.4.0"_qs, u"1.4.0"_qs, u"Installed version 1.4.0"_qs},
        {u"1.4.1"_qs, u"1.4.0"_qs, std::nullopt},
        {u"x"_qs, u"1.4.0"_qs, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release.toStdString());
        // Must come before the page, which then finds the directory when built and is destroyed
        // before it.
        InfoDirectory directory(c.release, c.shortVersion);
        SettingsScreen page(*preferences, false, false, {});
        page.show();
        QApplication::processEvents();
        // The label exists in each case and is merely hidden on disagreement, so a null here means
        // it was renamed or removed.
        const auto* version = page.findChild<ThemedLabel*>(u"installedVersion"_qs);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->isVisible(), c.line.has_value());
        if (c.line) { EXPECT_EQ(version->text(), *c.line); }
    }
}
