#include "settings/FileUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tessiv::platform::FileUserDefaults;

TEST(FileUserDefaults, KeepsKeysVerbatimAcrossInstances) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessiv/settings.plist"));
    const QString originKey = QStringLiteral("tessiv.accountSession.restoreBlocked.https://a.example/x");
    {
        FileUserDefaults defaults(path);
        defaults.setValue(originKey, true);
        defaults.setValue(QStringLiteral("tessiv.preferences.language"), QStringLiteral("en"));
        defaults.setValue(QStringLiteral("blob"), QByteArray("\x01\x02", 2));
        EXPECT_TRUE(defaults.sync());
    }
    FileUserDefaults reopened(path);
    ASSERT_TRUE(reopened.value(originKey));
    EXPECT_TRUE(reopened.value(originKey)->toBool());
    EXPECT_EQ(reopened.string(QStringLiteral("tessiv.preferences.language")), QStringLiteral("en"));
    EXPECT_EQ(reopened.data(QStringLiteral("blob")), QByteArray("\x01\x02", 2));
    EXPECT_FALSE(reopened.string(QStringLiteral("blob")));

    reopened.remove(originKey);
    EXPECT_FALSE(FileUserDefaults(path).value(originKey));
}

TEST(FileUserDefaults, CorruptFileReadsAsEmptyAndIsReplacedOnWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.plist"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist><dict><key>broken");
    file.close();

    FileUserDefaults defaults(path);
    EXPECT_FALSE(defaults.value(QStringLiteral("anything")));
    defaults.setValue(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(FileUserDefaults(path).string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}
