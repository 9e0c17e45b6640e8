/*
 * These tests show the real sheet over a real model and check what a user meets: the visible
 * texts, the drawn colour, the Escape key and the window's close event. Bed supplies a download
 * that either finishes at once or sleeps for good, and an installation that sleeps for good, so a
 * stage such as downloading or installing holds still while input is sent. Input goes to the
 * sheet, its effect is read from the model's stage and from the count of finished signals, and
 * settle() has to run in between.
 */
#include "screens/update/UpdateSheet.h"

#include "async/Notifier.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using tessiv::PreparedMacOSUpdate;
using tessiv::RemoteConfiguration;
using tessiv::ThemePalette;
using tessiv::UpdateCheckState;
using tessiv::UpdateSheet;
using tessiv::UpdateSheetModel;
using Stage = UpdateSheetModel::Stage;

namespace {

void settle() {
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A sheet over a download and an installation that never end by themselves.
struct Bed {
    // Nobody notifies it, so a coroutine waiting here stays suspended. Declared first, it outlives
    // the sheet and the model that the sheet owns.
    tessiv::platform::Notifier never;
    UpdateSheetModel* model;
    UpdateSheet sheet;
    int finished = 0;

    explicit Bed(UpdateCheckState state, bool downloadWaits = false)
        : model(new UpdateSheetModel(
              std::move(state), QDateTime::currentDateTimeUtc(), [] {},
              [this](PreparedMacOSUpdate) -> QCoro::Task<void> { co_await never.wait(); },
              [this, downloadWaits](RemoteConfiguration::MacOSUpdate release, tessiv::UpdateTransfer::Progress,
                                    std::function<void()> verifying,
                                    std::stop_token) -> QCoro::Task<PreparedMacOSUpdate> {
                  // Without the wait the fake verifies and returns in one go, so a single
                  // trigger() and settle() reach ready. The paths in its result are empty, as no
                  // test here touches the disk.
                  if (downloadWaits) co_await never.wait();
                  verifying();
                  co_return PreparedMacOSUpdate{{}, {}, {}, release.version};
              })),
          sheet(model) {
        // Hands the model to the sheet, which deletes it as its child; Bed's pointer is just for
        // access.
        model->setParent(&sheet);
        model->setLocale(QLocale(QLocale::Chinese, QLocale::China));
        QObject::connect(&sheet, &QDialog::finished, [this] { ++finished; });
        tessiv::ThemeContext::set(&sheet, ThemePalette::green());
        sheet.show();
        settle();
    }

    QStringList texts() const {
        QStringList all;
        // Hidden labels are left out, so a text counts as present when the user could see it.
        for (const auto* label : sheet.findChildren<QLabel*>())
            if (label->isVisible()) all << label->text();
        return all;
    }
};

UpdateCheckState available(const QString& notes) {
    return UpdateCheckState::available("1.0.0", {"1.1.0", QUrl("https://example.com/t"), std::nullopt, notes, false},
                                       false);
}

}  // namespace

TEST(UpdateSheetTest, ShowsNotesAsPlainTextAtItsWidth) {
    Bed bed(available("<b>bold</b> & <a href=x>link</a>"));
    EXPECT_EQ(bed.sheet.width(), UpdateSheet::kWidth);
    const auto texts = bed.texts();
    EXPECT_TRUE(texts.contains("发现新版本"));
    EXPECT_TRUE(texts.contains("<b>bold</b> & <a href=x>link</a>"));
    // QLabel::text() returns the source string whatever the format, so finding the tags above does
    // not prove that they are shown as such. The format does.
    for (const auto* label : bed.sheet.findChildren<QLabel*>())
        if (label->text().startsWith("<b>")) { EXPECT_EQ(label->textFormat(), Qt::PlainText); }

    // The status tile is drawn in the mint colour for an update that is not required.
    const QImage picture = bed.sheet.grab().toImage();
    // One pixel of the exact colour within the square from 20 to 79 is enough, so the test does
    // not depend on the tile's precise outline.
    bool mint = false;
    for (int y = 20; y < 80 && !mint; ++y)
        for (int x = 20; x < 80 && !mint; ++x) mint = picture.pixelColor(x, y) == ThemePalette::green().mint;
    EXPECT_TRUE(mint);
}

TEST(UpdateSheetTest, EscapeCancelsADownloadAndOtherwiseCloses) {
    Bed bed(available("notes"));
    bed.model->trigger();
    settle();
    EXPECT_EQ(bed.model->preparation().stage, Stage::ready);

    Bed downloading(available("notes"), true);
    // Escape while a download runs cancels it; the sheet stays.
    downloading.model->trigger();
    settle();
    EXPECT_EQ(downloading.model->preparation().stage, Stage::downloading);
    QTest::keyClick(&downloading.sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(downloading.model->preparation().stage, Stage::idle);
    EXPECT_EQ(downloading.finished, 0);
    // The model is idle again, so the same key that cancelled the download now closes the sheet.
    QTest::keyClick(&downloading.sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(downloading.finished, 1);
}

TEST(UpdateSheetTest, TheWindowCannotCloseItWhileInstallingButTheButtonCan) {
    Bed bed(available("notes"));
    bed.model->trigger();
    settle();
    // The first trigger() downloaded the update; this one installs it.
    bed.model->trigger();
    settle();
    ASSERT_EQ(bed.model->preparation().stage, Stage::installing);
    QCloseEvent close;
    // Sent directly to the sheet, as a window system would deliver it. An event left unaccepted
    // means the sheet refused to close.
    QApplication::sendEvent(&bed.sheet, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(bed.finished, 0);
    EXPECT_TRUE(bed.texts().contains("正在恢复系统代理…"));
    // Escape takes the route of the close button, so it ends the sheet where the close event could
    // not. The installation itself goes on.
    QTest::keyClick(&bed.sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(bed.finished, 1);
    EXPECT_EQ(bed.model->preparation().stage, Stage::installing);
}
