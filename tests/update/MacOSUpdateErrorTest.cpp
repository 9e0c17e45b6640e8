/*
 * Covers three pieces of the update code that work on their own: the texts of the errors, the
 * discarding of a prepared update and the copying of a directory tree. The error test goes through
 * a table of kinds in two languages. The other two build small trees with symbolic links in a
 * temporary folder and check that links are handled as links.
 */
#include "update/MacOSUpdateError.h"
#include "update/PreparedMacOSUpdate.h"
#include "update/TreeOperations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tessiv::MacOSUpdateError;
using Kind = MacOSUpdateError::Kind;

TEST(MacOSUpdateErrorTest, EveryKindHasItsTextInBothLanguages) {
    struct Row {
        Kind kind;
        QString chinese;
        QString english;
    };
    const std::vector<Row> rows{
        {Kind::download, "暂时无法下载安装包，请稍后重试。", "Couldn’t download the update. Try again in a moment."},
        {Kind::invalidImage, "无法读取下载的安装包，请重新下载。", "Couldn’t read the installer. Download it again."},
        {Kind::invalidSignature, "无法确认安装包的签名，请联系在线客服。",
         "Couldn’t verify the installer’s signature. Contact support."},
        {Kind::wrongApplication, "安装包与当前客户端不匹配，请联系在线客服。",
         "The installer doesn’t match this app. Contact support."},
        {Kind::wrongVersion, "安装包版本与更新信息不符，请重新检查更新。",
         "The installer version doesn’t match the update. Check for updates again."},
        {Kind::incompatible, "此版本不兼容当前电脑。", "This update isn’t compatible with this computer."},
        {Kind::installationLocation, "当前安装位置无法写入。请将客户端移到有写入权限的位置后重试。",
         "The current app location is read-only. Move the app to a location you can modify and try again."},
        {Kind::install, "无法安装更新，请稍后重试。", "Couldn’t install the update. Try again in a moment."},
        {Kind::connectionRequired, "请连接线路后重新下载。", "Connect to a node and download the update again."},
        {Kind::proxyRecoveryFailed, "请先回到首页恢复系统代理设置，再安装更新。",
         "Go to Home and restore the system proxy before installing the update."},
    };
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // English with a Chinese territory: the language must decide which text is shown, not the
    // country.
    const QLocale englishInChina(QLocale::English, QLocale::China);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.english.toStdString());
        const MacOSUpdateError error(row.kind);
        EXPECT_EQ(error.message(chinese), row.chinese);
        EXPECT_EQ(error.message(english), row.english);
        EXPECT_EQ(error.message(englishInChina), row.english);
        EXPECT_EQ(error, MacOSUpdateError(row.kind));
        // Compares with a different kind; download needs another partner, because comparing it
        // with itself would be equal.
        EXPECT_FALSE(error == MacOSUpdateError(row.kind == Kind::download ? Kind::install : Kind::download));
    }
}

// Sets an installed directory and a stage side by side, discards the stage and looks at both. The
// stage holds a link to a whole directory and one to a single file, because a recursive removal
// could go wrong on either.
TEST(PreparedMacOSUpdateTest, DiscardRemovesOnlyTheStageAndNeverFollowsLinks) {
    QTemporaryDir dir;
    const QString installed = dir.path() + "/tessiv";
    const QString stage = dir.path() + "/.tessiv-update-X";
    ASSERT_TRUE(QDir().mkpath(installed + "/bin"));
    ASSERT_TRUE(QDir().mkpath(stage + "/tessiv/bin"));
    QFile keep(installed + "/bin/Tessiv");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("installed");
    // Closed before the links are made, so the contents are on disk and no open handle remains
    // during the removal.
    keep.close();
    // Links inside the stage point at the installation: removing the stage
    // must remove the links, not what they point at.
    ASSERT_EQ(::symlink(QFile::encodeName(installed).constData(), QFile::encodeName(stage + "/tessiv/outside").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(installed + "/bin/Tessiv").constData(),
                        QFile::encodeName(stage + "/tessiv/bin/Tessiv").constData()),
              0);

    // The fields are the stage, the application inside it, the installed directory and the
    // version. The stage is what discard removes; the installed directory must survive.
    const tessiv::PreparedMacOSUpdate prepared{stage, stage + "/tessiv", installed, "1.1.0"};
    prepared.discard();
    EXPECT_FALSE(QFileInfo::exists(stage));
    EXPECT_TRUE(QFileInfo::exists(installed + "/bin/Tessiv"));
    // A second discard of a stage already gone says nothing and changes nothing.
    prepared.discard();
    EXPECT_TRUE(QFileInfo::exists(installed + "/bin/Tessiv"));
}

TEST(TreeOperationsTest, CopyKeepsLinksAsLinksAndNormalisesModes) {
    QTemporaryDir dir;
    const QString source = dir.path() + "/source";
    ASSERT_TRUE(QDir().mkpath(source + "/bin"));
    QFile program(source + "/bin/tool");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    // Readable by the owner alone, so the copy's 0755 below cannot be the source's mode carried
    // over.
    ASSERT_EQ(::chmod(QFile::encodeName(source + "/bin/tool").constData(), 0700), 0);
    // An absolute link to a file outside the tree. A copy that followed it would bring in that
    // file's contents.
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(source + "/link").constData()), 0);

    ASSERT_TRUE(tessiv::update::copyTree(source, dir.path() + "/copy"));
    struct stat status {};
    // lstat looks at the link itself; stat would report on the file it points at and could not
    // tell a link from a copy.
    ASSERT_EQ(::lstat(QFile::encodeName(dir.path() + "/copy/link").constData(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + "/copy/bin/tool").constData(), &status), 0);
    // The mask also covers the set-user-ID, set-group-ID and sticky bits, so the copy must have
    // none of these.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // The destination must be new.
    EXPECT_FALSE(tessiv::update::copyTree(source, dir.path() + "/copy"));
}
