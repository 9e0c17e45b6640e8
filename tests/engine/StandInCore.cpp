#include "StandInCore.h"

#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace tessiv::testing {

QString standInCorePath() { return QStringLiteral(TESSIV_STAND_IN_CORE); }

CoreDescriptors descriptorsOf(qint64 pid) {
    const QString directory = QStringLiteral("/proc/%1/fd").arg(pid);
    CoreDescriptors found;
    // QDir::System is needed because links such as "socket:[…]" lead to no path, and QDir lists
    // dangling links only with it. A process that is gone gives an empty list and so all zeros.
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    found.all = int(names.size());
    for (const QString& name : names) {
        // A descriptor closed since the listing gives an empty target: it stays in `all` but
        // counts as neither socket nor pipe.
        const QString target = QFile::symLinkTarget(directory + u'/' + name);
        // symLinkTarget makes "socket:[…]" a path in the folder: its last part is the link.
        const QString link = target.mid(target.lastIndexOf(u'/') + 1);
        if (link.startsWith(QLatin1String("socket:"))) found.sockets[name.toInt()] = link;
        if (link.startsWith(QLatin1String("pipe:"))) ++found.pipes;
    }
    return found;
}

std::string describe(const CoreDescriptors& descriptors) {
    std::ostringstream text;
    for (const auto& [fd, link] : descriptors.sockets) text << ' ' << fd << " -> " << link.toStdString() << ';';
    text << ' ' << descriptors.pipes << " pipe ends";
    return text.str();
}

CoreDescriptors waitForDescriptors(qint64 pid, const CoreDescriptors& before, int ms) {
    const QByteArray directory = "/proc/" + QByteArray::number(pid) + "/fd";
    const auto count = [&] {
        // Linux gives the count as the folder's size (from 6.2 on), else the entries are counted.
        struct stat folder {};
        if (::stat(directory.constData(), &folder) == 0 && folder.st_size > 0) return qsizetype(folder.st_size);
        DIR* entries = ::opendir(directory.constData());
        qsizetype found = 0;
        while (entries && ::readdir(entries)) ++found;
        if (entries) ::closedir(entries);
        // Where the folder cannot be opened this is -2, which passes the test below, so
        // descriptorsOf is asked and finds nothing.
        return found - 2;  // "." and ".."
    };
    // Each link is read only once the count says it may be time: with
    // thousands of tunnels open, reading them all each time costs a CPU.
    const qsizetype most = before.all + kPooledPipeDescriptors;
    CoreDescriptors after = descriptorsOf(pid);
    const QDeadlineTimer deadline(ms);
    while (!backTo(after, before) && !deadline.hasExpired()) {
        QThread::msleep(5);
        // With 20 descriptors before, the links are read at 52 or fewer, not at 4000. Past the
        // deadline they are read whatever the count, so the caller gets the present state and can
        // tell from backTo whether the wait succeeded.
        if (count() <= most || deadline.hasExpired()) after = descriptorsOf(pid);
    }
    return after;
}

double cpuSecondsOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    // The name in parentheses may hold spaces; the fields after it start at
    // the third, the state, and utime and stime are the 14th and 15th.
    const QByteArray text = stat.readAll();
    // For "42 (a b) S 1 …" the cut starts at "S", so index 0 is the third field and indexes 11 and
    // 12 are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    // Clock ticks over ticks per second: 150 + 50 ticks at 100 a second are 2.0 seconds.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

namespace {

QString launchLogPath(const QString& directory) { return directory + QStringLiteral("/launches"); }

}  // namespace

QStringList launchedCoreDirectories(const QString& wrapperDirectory) {
    QFile log(launchLogPath(wrapperDirectory));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList remainingCoreDirectories(const QString& wrapperDirectory) {
    QStringList remaining;
    for (const QString& directory : launchedCoreDirectories(wrapperDirectory)) {
        if (QFileInfo::exists(directory)) remaining << directory;
    }
    return remaining;
}

QString writeHookWrapper(const QString& directory, const QStringList& hooks) {
    const QString path = directory + QStringLiteral("/core-wrapper.sh");
    QFile file(path);
    // Only the script is truncated; the launch log beside it is appended to, so launches through
    // an earlier wrapper in this directory still count.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Each launch notes its work directory (the engine passes "-d DIR"
    // first), so that a test counts only the directories of its own cores.
    // env drops the PWD the shell exports, so the core sees the engine's environment.
    QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + QFile::encodeName(launchLogPath(directory)) +
                        "'\nexec /usr/bin/env -u PWD '" + QFile::encodeName(standInCorePath()) + "'";
    // Each hook sits in single quotes, so it must not hold one itself.
    for (const QString& hook : hooks) script += " '--hook=" + hook.toUtf8() + "'";
    script += " \"$@\"\n";
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray standInDocument(int mixedPort, const QString& secret, const QList<std::pair<QString, int>>& nodes,
                           const QString& mode) {
    nlohmann::json proxies = nlohmann::json::array();
    nlohmann::json members = nlohmann::json::array();
    for (const auto& [name, port] : nodes) {
        proxies.push_back({{"name", name.toStdString()},
                           {"type", "ss"},
                           {"server", "127.0.0.1"},
                           {"port", port > 0 ? port : 1}});
        members.push_back(name.toStdString());
    }
    const nlohmann::json document{
        {"mixed-port", mixedPort},
        {"mode", mode.toStdString()},
        {"allow-lan", false},
        {"bind-address", "127.0.0.1"},
        {"external-controller-unix", "api.sock"},
        {"secret", secret.toStdString()},
        {"proxies", proxies},
        {"proxy-groups", nlohmann::json::array({{{"name", "GLOBAL"}, {"type", "select"}, {"proxies", members}}})},
        {"rules", nlohmann::json::array({"DOMAIN,localhost,DIRECT", "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
                                         "MATCH,GLOBAL"})}};
    return QByteArray::fromStdString(document.dump());
}

StandInCore::StandInCore(const QStringList& hooks) : m_hooks(hooks) {}

StandInCore::~StandInCore() {
    if (m_process.state() != QProcess::NotRunning) {
        // The wait lets the core end before m_directory, destroyed after m_process, removes its
        // work directory.
        m_process.kill();
        m_process.waitForFinished(kPatientMs);
    }
}

void StandInCore::limitOpenFiles(quint64 soft, quint64 hard) {
    // The modifier runs in the child between fork and exec, so the limits bind the core and leave
    // the test's own alone.
    m_process.setChildProcessModifier([soft, hard] {
        const rlimit files{rlim_t(soft), rlim_t(hard)};
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
}

bool StandInCore::start(const QByteArray& document) {
    QStringList arguments;
    for (const QString& hook : m_hooks) arguments << QStringLiteral("--hook=") + hook;
    arguments << QStringLiteral("-d") << m_directory.path() << QStringLiteral("-f") << QStringLiteral("-");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(standInCorePath(), arguments);
    if (!m_process.waitForStarted(kPatientMs)) {
        qWarning("stand-in core %s did not start: %s", qPrintable(standInCorePath()), qPrintable(m_process.errorString()));
        return false;
    }
    m_process.write(document);
    m_process.closeWriteChannel();
    const QDeadlineTimer deadline(kPatientMs);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(socketPath())) return true;
        // This wait is the loop's pause and, as no event loop runs here, also what pushes the rest
        // of the document into the pipe.
        if (m_process.waitForFinished(20)) {
            qWarning("stand-in core ended before its controller came up: status %d, %s", m_process.exitCode(),
                     qPrintable(m_process.errorString()));
            return false;
        }
    }
    return false;
}

std::optional<int> StandInCore::terminate() {
    if (m_process.state() == QProcess::NotRunning) return std::nullopt;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    return waitForExit();
}

std::optional<int> StandInCore::waitForExit(int ms) {
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms)) return std::nullopt;
    // A core ended by a signal has no exit status of its own, so it reads as nothing, like one
    // still running at the time-out.
    if (m_process.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return m_process.exitCode();
}

}  // namespace tessiv::testing
