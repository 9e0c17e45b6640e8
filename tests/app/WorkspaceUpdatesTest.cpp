// The update road through the real main window, offscreen: the settings
// page's check opens the updates sheet, and the sheet's dismissal with a
// prepared update hands it to the application delegate.

#include "WindowBed.h"

#include "ProbeServer.h"

#include "app/WindowUpdates.h"
#include "appdir/ApplicationDirectory.h"
#include "screens/settings/SettingsScreen.h"
#include "screens/update/UpdateSheet.h"
#include "ui/widgets/TessivButton.h"
#include "update/MacOSUpdateError.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::WindowBed;

// An installed application directory of release 1.0.0, in use while it lives.
class InstalledRelease {
public:
    InstalledRelease() {
        QFile file(m_dir.filePath(u"Info.plist"_s));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                   "<key>CFBundlePackageType</key><string>APPL</string>\n"
                   "<key>CFBundleShortVersionString</key><string>1.0.0</string>\n</dict>\n</plist>\n");
        file.close();
        platform::ApplicationDirectory::use(m_dir.path());
    }
    ~InstalledRelease() { platform::ApplicationDirectory::use(std::nullopt); }

private:
    QTemporaryDir m_dir;
};

// Runs the sheet's install road; answers the error kind, or nothing when it went through.
std::optional<QString> install(WindowUpdates& updates, PreparedMacOSUpdate update) {
    auto outcome = std::make_shared<std::optional<QString>>(u"running"_s);
    [](WindowUpdates& u, PreparedMacOSUpdate p, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<void> {
        try {
            co_await u.prepareUpdateInstallation(p);
            out->reset();
        } catch (const MacOSUpdateError& error) {
            *out = QString::number(int(error.kind()));
        } catch (...) {
            *out = u"other"_s;
        }
    }(updates, std::move(update), outcome);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *outcome != u"running"_s; }, 30'000));
    return *outcome;
}

TEST(WorkspaceUpdates, ACheckFromSettingsOpensTheSheetAndItsDismissalHandsThePreparedUpdateOver) {
    InstalledRelease installed;
    // A node on loopback and a probe answering 204, so that a connection comes up.
    testing::NodeListener node;
    testing::ProbeServer probe;
    WindowBed bed(testing::scriptOf(
        {testing::profileRule(testing::loopbackProfile({{u"Tokyo"_s, int(node.serverPort())}}))}));
    ASSERT_EQ(bed.fixture.failure(), QString());
    bed.storeSession();
    bed.probeAt(QUrl(probe.url()));

    // The installer never starts here: its launch records what it was given and fails.
    struct Launch {
        QString version;
        bool sheetGone = false;
        bool workspaceEnabled = true;
    };
    std::optional<Launch> launched;
    TessivWindow* shown = nullptr;
    TessivAppDelegate::UpdateHandOff handOff;
    handOff.isPresentingModal = [] { return false; };
    handOff.launch = [&](const PreparedMacOSUpdate& update) -> MacOSUpdateInstaller::Child {
        launched = Launch{update.version, shown->sheetDialog() == nullptr, shown->workspace()->isEnabled()};
        throw MacOSUpdateError(MacOSUpdateError::Kind::install);
    };
    bed.delegate.setUpdateHandOff(handOff);

    TessivWindow& window = bed.open();
    shown = &window;
    ASSERT_TRUE(bed.ready());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.proxyProfile().has_value() && bed.model->selectedServer().has_value(); }, 30'000));

    // Disconnected, the settings page cannot check.
    window.setPage(Page::settings);
    QPointer<SettingsScreen> settingsPage = qobject_cast<SettingsScreen*>(window.currentPageWidget());
    ASSERT_FALSE(settingsPage.isNull());
    EXPECT_FALSE(settingsPage->checkButton()->isEnabled());
    EXPECT_FALSE(window.updates().canCheckForUpdates());

    window.connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.connectionStart().has_value(); }, 30'000))
        << "connection state " << int(bed.model->connection().kind());
    ASSERT_EQ(window.currentPageWidget(), settingsPage.data());
    ASSERT_TRUE(settingsPage->checkButton()->isEnabled());

    // The check opens the updates sheet with the check under way, for this session.
    settingsPage->checkButton()->click();
    EXPECT_EQ(window.openSheet(), WorkspaceSheet::updates());
    EXPECT_EQ(window.updates().updateSession(), window.session());
    ASSERT_NE(window.sheetDialog(), nullptr);
    QPointer<UpdateSheet> sheet = window.sheetDialog()->findChild<UpdateSheet*>();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->model()->state().kind, UpdateCheckState::Kind::checking);
    EXPECT_EQ(sheet->model()->connectedSince(), window.connectionStart());

    // The test server publishes no release: the lookup ends and the sheet follows the window.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.updates().updateCheck().kind != UpdateCheckState::Kind::checking; }, 30'000));
    ASSERT_FALSE(sheet.isNull());
    EXPECT_EQ(sheet->model()->state(), window.updates().updateCheck());

    // The sheet's install: the connection goes down, the update is kept and the sheet closes.
    QTemporaryDir root;
    const QString directory = root.path() + u"/.tessiv-update-1"_s;
    ASSERT_TRUE(QDir().mkpath(directory + u"/tessiv"_s));
    EXPECT_EQ(install(window.updates(), {directory, directory + u"/tessiv"_s, root.path() + u"/tessiv"_s, u"9.9.0"_s}),
              std::nullopt);
    EXPECT_EQ(bed.model->connection().kind(), ConnectionState::Kind::disconnected);

    // Its dismissal hands the update over once the sheet has gone, with the
    // workspace taking no input meanwhile; the failed launch discards it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched.has_value(); }, 30'000));
    EXPECT_EQ(launched->version, u"9.9.0"_s);
    EXPECT_TRUE(launched->sheetGone);
    EXPECT_FALSE(launched->workspaceEnabled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.updates().updateToInstall().has_value(); }, 30'000));
    EXPECT_FALSE(QDir(directory).exists());
    EXPECT_EQ(window.feedback()->message, u"无法安装更新，请稍后重试。"_s);
    EXPECT_EQ(window.feedback()->kind, OperationFeedback::Kind::error);
    EXPECT_FALSE(window.openSheet().has_value());
    EXPECT_EQ(window.updates().updateSession(), std::nullopt);
    EXPECT_EQ(window.page(), Page::settings);
    EXPECT_TRUE(window.workspace()->isEnabled());
}

}  // namespace
}  // namespace tessiv
