/*
 * Makes the key files and application folders that the key tests work on.
 * ScopedApplicationDirectory fills its folder first and installs it last, in a setting shared by
 * the whole process.
 */
#include "KeyFixtures.h"

#include "appdir/ApplicationDirectory.h"
#include "service/Base64URL.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace tessiv::testing {

bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // Setting the mode after the write makes it exact: the umask cannot narrow it, and a file that
    // existed before gets it too.
    return written && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// 32 bytes become 43 characters.
QByteArray masterKeyText(qsizetype size, char fill) { return Base64URL::encode(QByteArray(size, fill)); }

ScopedApplicationDirectory::ScopedApplicationDirectory(const std::optional<QString>& bundleIdentifier) {
    QByteArray plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "<key>CFBundlePackageType</key><string>APPL</string>\n";
    if (bundleIdentifier) {
        plist += "<key>CFBundleIdentifier</key><string>" + bundleIdentifier->toUtf8() + "</string>\n";
    }
    plist += "</dict>\n</plist>\n";
    writeFile(m_dir.filePath(QStringLiteral("Info.plist")), plist, 0644);
    QDir(m_dir.path()).mkpath(QStringLiteral("share/tessiv"));
    QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
    platform::ApplicationDirectory::use(m_dir.path());
}

// Clears the setting and does not bring back an earlier one, so two of these objects must not
// overlap.
ScopedApplicationDirectory::~ScopedApplicationDirectory() { platform::ApplicationDirectory::use(std::nullopt); }

QString ScopedApplicationDirectory::resourcePath(const QString& name) const {
    return m_dir.filePath(QStringLiteral("share/tessiv/") + name);
}

}  // namespace tessiv::testing
