/*
 * Sets up, once per program, the surroundings in which the web engine accepts the test
 * certificates and opened addresses end up in a file. The platform and application directory are
 * chosen during static initialization; the home folder, NSS database and xdg-open script are made
 * when shared() is first called. A failed step records its reason in m_failure and leaves the
 * later steps undone, so users check failure() first. HandOff writes to the same log where no
 * desktop can run the script.
 */
#include "screens/support/ChatEnvironment.h"

#include "appdir/ApplicationDirectory.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

// The web engine's own code frees some objects with another size than it
// allocated them with, which the sanitizer's sized-delete check reports
// inside the engine; only that check is off in the chat's programs.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace tessiv::testing {

namespace {

// Before the application exists: a real display when there is one, and the
// build's application directory, whose chat module brings the web engine.
const bool kPrepared = [] {
    // A DISPLAY that is set but empty counts as no display.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    platform::ApplicationDirectory::use(buildApplicationDirectory());
    return true;
}();

}  // namespace

ChatEnvironment::ChatEnvironment() {
    if (!m_home.isValid() || !TestCertificates::shared().isValid()) {
        m_failure = QStringLiteral("no temporary folder or certificates");
        return;
    }
    const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    if (certutil.isEmpty()) {
        m_failure = QStringLiteral("certutil is missing (libnss3-tools)");
        return;
    }
    // On Linux the engine looks for its user certificate database under the home folder, so HOME
    // has to change before the engine starts. The change lasts for the rest of the process.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toUtf8());
    const QString database = m_home.path() + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(database);
    const QString sql = QStringLiteral("sql:") + database;
    // The first call creates a database without a password, so neither call stops to ask for one.
    // The second adds the CA with "C,,", which trusts it to issue TLS server certificates and
    // nothing else.
    if (QProcess::execute(certutil, {QStringLiteral("-N"), QStringLiteral("-d"), sql,
                                     QStringLiteral("--empty-password")}) != 0 ||
        QProcess::execute(certutil, {QStringLiteral("-A"), QStringLiteral("-d"), sql, QStringLiteral("-n"),
                                     QStringLiteral("tessiv-test"), QStringLiteral("-t"), QStringLiteral("C,,"),
                                     QStringLiteral("-i"), TestCertificates::shared().caPath()}) != 0) {
        m_failure = QStringLiteral("certutil failed");
        return;
    }
    const QString bin = m_home.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile stub(bin + QStringLiteral("/xdg-open"));
    // The log's path is written into the script itself, and >> appends, so each call adds one line
    // with its first argument.
    if (!stub.open(QIODevice::WriteOnly) ||
        stub.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log().toUtf8() + "\"\n") < 0) {
        m_failure = QStringLiteral("cannot write the xdg-open stand-in");
        return;
    }
    stub.close();
    // Without the execute bit the search along PATH would pass over the script.
    stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The folder goes in front so that this xdg-open is found before an installed one; the rest of
    // PATH stays for other programs.
    qputenv("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toUtf8());
}

ChatEnvironment& ChatEnvironment::shared() {
    static ChatEnvironment environment;
    return environment;
}

QStringList ChatEnvironment::opened() const {
    QFile file(log());
    // The log first appears with the first opened address, so a missing file means that nothing
    // was opened.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void ChatEnvironment::clear() const { QFile::remove(log()); }

bool HandOff::open(const QUrl& url) {
    // The address is written fully encoded and ends in a newline, so it fills exactly one line and
    // opened() can split the file by lines.
    if (QGuiApplication::platformName() != u"offscreen") return m_desktop.open(url);
    QFile file(ChatEnvironment::shared().log());
    if (!file.open(QIODevice::Append)) return false;
    return file.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n') > 0;
}

}  // namespace tessiv::testing
