// Every text the window shows through the text lookup has an English entry,
// so that no Chinese key reaches the English interface.

#include "app/Page.h"
#include "app/WorkspaceRules.h"
#include "support/TestEnvironment.h"
#include "ui/Localization.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

const QLocale kEnglish(QLocale::English);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

// Walks the text by UTF-16 unit and joins a surrogate pair at its high half, so Han characters
// beyond the 16-bit range count too. The low half is then visited alone, but a lone surrogate has
// no Han script and cannot cause a false hit.
bool hasHan(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t scalar = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                    ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                    : text.at(i).unicode();
        if (QChar::script(scalar) == QChar::Script_Han) return true;
    }
    return false;
}

// The literal keys handed to L in the window's sources, file by file.
std::vector<std::pair<QString, QString>> literalKeys() {
    // Group 1 holds the key of a QStringLiteral lookup, group 2 that of a u"..."_s lookup. The
    // body takes a backslash together with the character after it, so an escaped quote does not
    // end the key. Keys are kept as spelled in the source, with escapes not decoded.
    static const QRegularExpression lookup(
        uR"re(\bL\(\s*(?:QStringLiteral\(\s*"((?:[^"\\]|\\.)*)"\s*\)|u"((?:[^"\\]|\\.)*)"_s))re"_s);
    std::vector<std::pair<QString, QString>> keys;
    const QDir sources(testing::sourceDirectory() + u"/Tessiv/app"_s);
    for (const QString& name : sources.entryList({u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDir::Name)) {
        QFile file(sources.filePath(name));
        // An unreadable file is skipped without a failure here. A missing directory likewise just
        // gives an empty list, so the minimum count in the test is what notices a scan that found
        // nothing.
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = lookup.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            keys.emplace_back(name, found.hasCaptured(1) ? found.captured(1) : found.captured(2));
        }
    }
    return keys;
}

TEST(WindowTexts, EveryKeyTheWindowLooksUpHasAnEnglishEntry) {
    const auto keys = literalKeys();
    // The window's sources hold well over a dozen lookups; fewer means the scan missed them.
    ASSERT_GE(keys.size(), 12u);
    for (const auto& [file, key] : keys) {
        SCOPED_TRACE((file + u": "_s + key).toStdString());
        EXPECT_TRUE(hasHan(key)) << "a lookup key is the Chinese text";
        EXPECT_FALSE(hasHan(L(key, kEnglish)));
        // In Chinese the lookup must hand the key back unchanged, because the key is itself the
        // displayed text.
        EXPECT_EQ(L(key, kChinese), key);
    }
}

TEST(WindowTexts, PagesAndTheHeaderStatusReadInEnglish) {
    for (const Page page : kAllPages) {
        SCOPED_TRACE(rawValue(page).toStdString());
        EXPECT_TRUE(hasHan(title(page, kChinese)));
        EXPECT_FALSE(hasHan(title(page, kEnglish)));
        // A page may have no subtitle, and then there is nothing to check.
        if (const auto line = subtitle(page, kEnglish)) {
            EXPECT_FALSE(hasHan(*line));
        }
    }
    const std::vector<ConnectionState> states = {
        ConnectionState::connected(QDateTime::currentDateTimeUtc()), ConnectionState::disconnected(),
        ConnectionState::connecting(), ConnectionState::disconnecting(), ConnectionState::restorationRequired()};
    for (const ConnectionState& state : states) {
        for (const bool demo : {false, true}) {
            // The trace number is unique for each pair: a kind of value 3 gives 6 without demo and
            // 7 with it.
            SCOPED_TRACE(int(state.kind()) * 2 + int(demo));
            EXPECT_TRUE(hasHan(workspace::headerStatus(state, demo, kChinese).text));
            EXPECT_FALSE(hasHan(workspace::headerStatus(state, demo, kEnglish).text));
        }
    }
}

}  // namespace
}  // namespace tessiv
