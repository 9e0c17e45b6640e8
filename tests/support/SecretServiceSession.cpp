/*
 * Runs a private D-Bus daemon and a gnome-keyring-daemon as child processes working out of one
 * temporary folder, then points this process's DBUS_SESSION_BUS_ADDRESS at that bus. The
 * constructor calls start(), which confirms each stage before the next, because the keyring needs
 * the bus address and the final query needs the keyring. The first stage that fails stores its
 * reason in m_failure and ends the sequence, so this process's environment changes only once the
 * whole session works. The destructor goes backwards: variable, keyring, bus.
 */
#include "support/SecretServiceSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace tessiv::testing {

SecretServiceSession::SecretServiceSession() {
    // A failed start does not throw: the object stays so that the caller can read failure(), and
    // whichever child did get going is killed at once.
    if (!start()) {
        m_keyring.kill();
        m_bus.kill();
    }
}

SecretServiceSession::~SecretServiceSession() {
    // Put back first, so that code in this process no longer finds the address of a bus that is
    // about to end.
    m_busVariable.reset();
    // The keyring is a client of the bus, so it ends before the bus does. Both are gone before
    // m_dir, declared first and therefore destroyed last, removes their files.
    for (QProcess* process : {&m_keyring, &m_bus}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        // Each child gets up to 3 seconds to end by itself and 3 more after the kill, so two stuck
        // children hold the destructor for about 12 seconds at worst.
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

QProcessEnvironment SecretServiceSession::environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
    return environment;
}

bool SecretServiceSession::start() {
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary directory");
        return false;
    }
    // A bus without service activation: nobody but the keyring started
    // below may answer for the Secret Service (an activated one would use
    // the user's own keyring files).
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path=" + QFile::encodeName(socket) + "</listen>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Closing flushes the buffered text; the daemon must find the whole file when it starts.
    config.close();
    // With --nofork the daemon stays the very process m_bus controls, so terminate() and kill()
    // reach it. The address is printed on descriptor 1, the pipe read below.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(5000)) {
        m_failure = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // One read may bring only part of a line, so the loop waits in 200 ms slices until a complete
    // line is there or 10 seconds have passed.
    const QDeadlineTimer busDeadline(10000);
    while (!m_bus.canReadLine() && !busDeadline.hasExpired()) m_bus.waitForReadyRead(200);
    m_address = m_bus.readLine().trimmed();
    if (m_address.isEmpty()) {
        m_failure = QStringLiteral("dbus-daemon gave no address");
        return false;
    }

    // The keyring's home, files and control socket live in the temporary folder;
    // the password on standard input creates the login keyring unlocked and
    // makes it the default.
    QProcessEnvironment environment = this->environment();
    for (const char* name : {"data", "runtime", "config", "cache"}) QDir(m_dir.path()).mkpath(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir.filePath(QStringLiteral("cache")));
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --foreground keeps the keyring a direct child of m_keyring, as --nofork does for the bus.
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(5000)) {
        m_failure = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // Nothing runs this thread's event loop here: push the password out.
    m_keyring.write("tessiv-test-keyring");
    m_keyring.waitForBytesWritten(5000);
    // The password is sent without a newline; the end of input tells the keyring that it is
    // complete.
    m_keyring.closeWriteChannel();

    // The keyring takes the Secret Service name once its login collection is
    // unlocked and the default; gdbus waits on the bus for that name.
    QProcess wait;
    wait.setProcessEnvironment(this->environment());
    wait.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wait.start(QStringLiteral("gdbus"), {QStringLiteral("wait"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                                         QStringLiteral("60"), QStringLiteral("org.freedesktop.secrets")});
    // The 70 seconds outlast gdbus's own 60, so a name that never appears normally shows as a
    // non-zero exit code, and the kill below is left for a gdbus that hangs.
    if (!wait.waitForFinished(70000) || wait.exitStatus() != QProcess::NormalExit || wait.exitCode() != 0) {
        wait.kill();
        wait.waitForFinished(3000);
        m_failure = QStringLiteral("the keyring did not take the Secret Service name");
        return false;
    }
    if (!defaultKeyringReady()) {
        m_failure = QStringLiteral("the keyring did not offer an unlocked default collection");
        return false;
    }
    // Set last, after every check has passed; until here the children got the address only through
    // their own environments.
    m_busVariable = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", m_address);
    return true;
}

// Asks the Secret Service which collection the alias "default" stands for. Without one the service
// answers "/", which fails the prefix test, while a path such as
// /org/freedesktop/secrets/collection/login passes. The literal reply is padded with blanks, hence
// the trimming.
bool SecretServiceSession::defaultKeyringReady() const {
    QProcess query;
    query.setProcessEnvironment(environment());
    query.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply=literal"),
                 QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                 QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), QStringLiteral("string:default")});
    if (!query.waitForFinished(5000) || query.exitCode() != 0) return false;
    const QByteArray path = query.readAllStandardOutput().trimmed();
    return path.startsWith("/org/freedesktop/secrets/collection/");
}

}  // namespace tessiv::testing
