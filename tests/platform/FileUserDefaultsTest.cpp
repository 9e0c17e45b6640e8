/*
 * Checks a key-value settings store kept in a property-list file, by writing through one instance
 * and reading back through another on the same path. Values travel through setValue() or remove()
 * to the file and then into a fresh constructor, which leaves the reason for a failed load in
 * loadError(). The files live in a QTemporaryDir, which deletes them when the test ends.
 */
#include "settings/FileUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

using tessiv::platform::FileUserDefaults;

TEST(FileUserDefaults, KeepsKeysVerbatimAcrossInstances) {
    QTemporaryDir dir;
    // QTemporaryDir creates only its own root, so the store has to create the tessiv directory
    // before sync() can succeed.
    const QString path = dir.filePath(QStringLiteral("tessiv/settings.plist"));
    // Dots, a colon and slashes must stay part of one flat key; QSettings, for instance, would
    // split it into groups at the slashes.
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
    // Bytes are not converted: string() gives nothing for a value stored as data.
    EXPECT_FALSE(reopened.string(QStringLiteral("blob")));

    reopened.remove(originKey);
    // No sync() comes before this and reopened is still alive, so the removal must be visible to a
    // new instance as soon as remove() returns.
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
    // QFile created the broken file with the umask's permissions, commonly 0644, so the store's
    // write has to narrow them too.
    EXPECT_EQ(QFile(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

// Whatever sits at the path, the constructor returns at once: a FIFO with no
// writer would block a plain open for good.
TEST(FileUserDefaults, ReadsOnlyARegularFileAndSaysWhyNot) {
    QTemporaryDir dir;
    const QString valid = dir.filePath(QStringLiteral("valid.plist"));
    {
        FileUserDefaults writer(valid);
        writer.setValue(QStringLiteral("k"), QStringLiteral("v"));
        ASSERT_TRUE(writer.sync());
    }
    struct Row {
        const char* name;
        std::function<bool(const QString& path)> make;
        // No value means no error, which covers a missing and an empty file as well as a readable
        // one.
        std::optional<QString> error;
        bool readsValue;
    };
    // The returned lambda keeps its own copy of the bytes, and QFile's destructor flushes and
    // closes the file before the store opens it.
    const auto write = [](const QByteArray& bytes) {
        return [bytes](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
    };
    const std::vector<Row> rows = {
        {"missing", [](const QString&) { return true; }, std::nullopt, false},
        {"empty", write(""), std::nullopt, false},
        {"FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         QStringLiteral("not a regular file"), false},
        {"directory", [](const QString& path) { return QDir().mkdir(path); }, QStringLiteral("not a regular file"),
         false},
        {"not a property list", write("<plist><dict><key>broken"), QStringLiteral("not a property list"), false},
        {"link to a settings file", [&](const QString& path) { return QFile::link(valid, path); }, std::nullopt, true},
        {"link to a FIFO",
         [&](const QString& path) {
             // The FIFO lies beside the link, as case-7.plist.fifo for this row, so the check for
             // a regular file has to look at the link's target.
             const QString fifo = path + QStringLiteral(".fifo");
             return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && QFile::link(fifo, path);
         },
         QStringLiteral("not a regular file"), false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QStringLiteral("case-%1.plist").arg(++n));
        ASSERT_TRUE(row.make(path));
        const FileUserDefaults defaults(path);
        EXPECT_EQ(defaults.loadError(), row.error);
        EXPECT_EQ(defaults.string(QStringLiteral("k")), row.readsValue ? std::optional(QStringLiteral("v")) : std::nullopt);
    }
}
