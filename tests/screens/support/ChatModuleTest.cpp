// The chat sheet in a program that, like the application, does not link the
// web engine: the engine comes with the chat module when the first page is
// made, and as root with the engine's sandbox on the sheet shows its failed
// card while the program goes on.
#include "panel/PanelFixture.h"
#include "panel/PanelTestSupport.h"

#include "screens/support/ChatEngineSandbox.h"
#include "screens/support/ChatEnvironment.h"
#include "screens/support/ChatModule.h"
#include "screens/support/CrispChatSheet.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/TessivButton.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessiv;
using namespace tessiv::testing;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Linux lists every library mapped into the process in this file, so the engine is seen even when
// a plugin brought it in at run time. Where the file cannot be read the answer is false.
bool engineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

QStringList visibleTexts(const QWidget& root) {
    QStringList texts;
    // Visibility is judged relative to the root, so labels inside a hidden card are left out even
    // though they exist as children.
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

// Keeps the addresses in order and reports success each time, so a click on the browser button
// starts no real program.
class RecordingOpener final : public platform::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

}  // namespace

TEST(ChatEngineSandbox, RootStartsTheEngineOnlyWithItsSandboxNamedOff) {
    struct Row {
        bool root;
        const char* disable;
        const char* flags;
        bool refuses;
    };
    // Only root is ever refused. The variable must be 1 once surrounding whitespace is gone, so "
    // 1\n" counts while "0" and "yes" do not. The flag must stand as a whole word: --no-sandbox=0
    // and --no-sandboxes do not turn the sandbox off.
    const std::vector<Row> rows = {
        {false, "", "", false},
        {true, "", "", true},
        {true, "1", "", false},
        {true, " 1\n", "", false},
        {true, "0", "", true},
        {true, "yes", "", true},
        {true, "", "--disable-gpu --no-sandbox", false},
        {true, "", "--no-sandbox=0", true},
        {true, "", "--disable-gpu --no-sandboxes", true},
        {true, "", "--disable-setuid-sandbox", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.disable) + " | " + row.flags + (row.root ? " | root" : ""));
        EXPECT_EQ((ChatEngineSandbox{row.root, row.disable, row.flags}.refusesStart()), row.refuses);
    }
}

TEST(ChatModule, TheEngineComesWithTheFirstChatPage) {
    // Starting the engine here would go against the rule in the table above, so this case is left
    // to the test below.
    if (ChatEngineSandbox::current().refusesStart()) GTEST_SKIP() << "runs as root with the engine's sandbox on";
    if (!ChatEnvironment::shared().failure().isEmpty()) {
        GTEST_SKIP() << ChatEnvironment::shared().failure().toStdString();
    }
    // Both checks run before the sheet exists. The same two checks after show() then prove that
    // making the sheet's page brought the engine in.
    EXPECT_FALSE(engineMapped());
    EXPECT_FALSE(ChatModule::isLoaded());

    PanelFixture fixture;
    ASSERT_EQ(fixture.failure(), QString());
    HandOff opener;
    CrispChatSheet sheet(QUrl(QStringLiteral("https://localhost:%1/chat/embed/?website_id=x").arg(fixture.port())),
                         opener, kEnglish);
    sheet.show();
    // No events are pumped before this, so the module has to be loaded by the time show() returns,
    // not at some later turn of the loop.
    EXPECT_TRUE(ChatModule::isLoaded());
    EXPECT_TRUE(engineMapped());
    ASSERT_NE(sheet.view(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sheet.phase() != CrispLoadPhase::loading; }, 60'000));
    EXPECT_EQ(sheet.phase(), CrispLoadPhase::ready);
    EXPECT_FALSE(sheet.overlay()->isVisible());
}

TEST(ChatModule, AsRootWithTheSandboxOnTheSheetShowsItsFailedCard) {
    // Either the real or the effective user id being 0 counts as root here.
    if (::getuid() != 0 && ::geteuid() != 0) GTEST_SKIP() << "needs root";
    // As the application runs for a user who has set nothing.
    ScopedEnvironment sandbox("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
    // Both variables are cleared because either one alone can name the sandbox off, as the table's
    // rows show.
    ScopedEnvironment flags("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
    RecordingOpener opener;
    const QUrl url(QStringLiteral("https://chat.example.test/chat/embed/?website_id=x&locale=en"));
    QWidget window;
    // The window is the parent and deletes the sheet, so the test does not delete it.
    auto* sheet = new CrispChatSheet(url, opener, kEnglish, &window);
    window.show();
    sheet->show();
    settle();

    EXPECT_EQ(sheet->phase(), CrispLoadPhase::failed);
    // A null view shows that the failure came before any page was made, so it is no failed load of
    // the address and needs no network.
    EXPECT_EQ(sheet->view(), nullptr);
    EXPECT_TRUE(sheet->overlay()->isVisible());
    const QStringList texts = visibleTexts(*sheet);
    EXPECT_TRUE(texts.contains(QStringLiteral("Couldn't load chat"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Try again or open support in your browser.")))
        << texts.join(u'|').toStdString();

    // Try Again starts over and fails the same way; the browser link still works.
    ASSERT_NE(sheet->retryButton(), nullptr);
    sheet->retryButton()->click();
    settle();
    // The phase reads failed before and after the click, so only the revision tells that a second
    // attempt took place.
    EXPECT_EQ(sheet->revision(), 1);
    EXPECT_EQ(sheet->phase(), CrispLoadPhase::failed);
    sheet->browserButton()->click();
    // The address arrives once and with its whole query, although the sheet never loaded it.
    EXPECT_EQ(opener.opened, QList<QUrl>{url});

    // The engine never came into the process, so nothing could end it.
    EXPECT_FALSE(ChatModule::isLoaded());
    EXPECT_FALSE(engineMapped());
    // Closing hides the sheet alone; the window around it, standing in for the rest of the
    // program, stays up.
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(window.isVisible());
}
