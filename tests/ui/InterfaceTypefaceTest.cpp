// Interface text on a Chinese system: this test runs with LANG and LC_ALL
// set to zh_CN.UTF-8, under which fontconfig ranks its CJK face first for
// every text. English text is still drawn with a Latin face, its
// punctuation at Latin width, and Chinese text with the Chinese face; a
// control follows a switch of language without being built anew.

#include "desktop/SystemTypefaces.h"
#include "ui/AppPreferences.h"
#include "ui/Localization.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/ThemeContext.h"

#include "support/TestEnvironment.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

struct Glyph {
    QString family;
    bool chineseFace = false;
    qreal advance = 0;
};

// The face and advance `font` draws the character at `index` of `text` with.
Glyph glyphAt(const QString& text, qsizetype index, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine().setLineWidth(100'000);
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(static_cast<int>(index), 1);
    if (runs.isEmpty() || runs.constFirst().glyphIndexes().isEmpty()) return {};
    const QGlyphRun& run = runs.constFirst();
    const QRawFont face = run.rawFont();
    return {face.familyName(), face.supportedWritingSystems().contains(QFontDatabase::SimplifiedChinese),
            face.advancesForGlyphIndexes(run.glyphIndexes()).constFirst().x()};
}

// The labels of the keyring alert, in an interface language.
struct KeyringAlert {
    explicit KeyringAlert(AppLanguage language)
        : alert(L(u"将登录信息保存到钥匙环？"_s, localeFor(language)),
                L(u"将此邮箱和密码保存在这台电脑的钥匙环中，下次登录时可一键填充。"_s, localeFor(language))) {
        alert.addButton(L(u"保存到钥匙环"_s, localeFor(language)), TessivAlert::Role::normal);
    }
    QLabel* label(const QString& text) const {
        for (QLabel* label : alert.findChildren<QLabel*>())
            if (label->text() == text) return label;
        return nullptr;
    }
    TessivAlert alert;
};

class InterfaceTypeface : public ::testing::Test {
protected:
    void SetUp() override {
        // What a Chinese system gives text that asks for no face of its own.
        if (!QFontInfo(QFont(u"Sans Serif"_s)).family().contains(u"CJK"_s))
            GTEST_SKIP() << "no CJK face ranked first: the system is not set up as a Chinese one";
    }
    void TearDown() override { useInterfaceTypeface(localeFor(AppLanguage::chinese)); }
};

TEST_F(InterfaceTypeface, EnglishTextTakesLatinPunctuationAndChineseTheChineseFace) {
    const QString latin = platform::SystemTypefaces::latinSans();
    const QString chinese = platform::SystemTypefaces::simplifiedChineseSans();
    ASSERT_FALSE(latin.isEmpty());
    ASSERT_FALSE(chinese.isEmpty());
    EXPECT_FALSE(latin.contains(u"CJK"_s)) << latin.toStdString();

    useInterfaceTypeface(localeFor(AppLanguage::english));
    {
        KeyringAlert english(AppLanguage::english);
        const QString explanation = english.alert.informativeText();
        const qsizetype apostrophe = explanation.indexOf(u'’');
        ASSERT_GE(apostrophe, 0) << explanation.toStdString();
        QLabel* label = english.label(explanation);
        ASSERT_TRUE(label);
        const Glyph mark = glyphAt(explanation, apostrophe, label->font());
        EXPECT_FALSE(mark.chineseFace) << mark.family.toStdString();
        EXPECT_LT(mark.advance, label->font().pixelSize() * 0.5) << "a full-width apostrophe";
        const Glyph letter = glyphAt(explanation, 0, label->font());
        EXPECT_EQ(letter.family, mark.family);
        // A Han character in English text (a node's name) still finds a face.
        EXPECT_TRUE(glyphAt(u"Tokyo 东京"_s, 6, label->font()).chineseFace);
    }

    useInterfaceTypeface(localeFor(AppLanguage::chinese));
    {
        KeyringAlert chineseAlert(AppLanguage::chinese);
        const QString message = chineseAlert.alert.message();
        QLabel* label = chineseAlert.label(message);
        ASSERT_TRUE(label);
        const Glyph han = glyphAt(message, 0, label->font());
        EXPECT_EQ(han.family, chinese);
        const Glyph question = glyphAt(message, message.size() - 1, label->font());
        EXPECT_EQ(question.family, chinese);
    }
}

TEST_F(InterfaceTypeface, ABuiltControlFollowsASwitchOfLanguage) {
    useInterfaceTypeface(localeFor(AppLanguage::chinese));
    KeyringAlert alert(AppLanguage::chinese);
    QLabel* label = alert.label(alert.alert.informativeText());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->font().families().value(0), platform::SystemTypefaces::simplifiedChineseSans());
    const int size = label->font().pixelSize();

    // The application tells its windows of a new font through the event loop.
    useInterfaceTypeface(localeFor(AppLanguage::english));
    testing::settle();
    EXPECT_EQ(label->font().families().value(0), platform::SystemTypefaces::latinSans());
    EXPECT_EQ(label->font().pixelSize(), size) << "the control keeps its own size";
    EXPECT_EQ(
        interfaceFamilies(localeFor(AppLanguage::english)),
        QStringList({platform::SystemTypefaces::latinSans(), platform::SystemTypefaces::simplifiedChineseSans()}));
}

}  // namespace
}  // namespace tessiv
