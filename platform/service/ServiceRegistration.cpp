/*
 * Asks systemd about the helper's units with plain systemctl calls and changes them through
 * pkexec. Queries wait up to ten seconds for the child process, while both registration paths
 * build an argument list and hand it to runPrivileged, which turns the exit code into an Outcome.
 * Unit files are passed to systemctl as paths when enabling, but by bare file name when asking
 * what is registered. Nothing is cached between calls: each answer comes from a new process and
 * the files on disk.
 */
#include "service/ServiceRegistration.h"

#include <QProcess>
#include <QFileInfo>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

namespace tessiv::platform {

namespace {
// pkexec's status when the user dismissed or failed the authentication.
constexpr int kPkexecNotAuthorized = 126;
}

ServiceRegistration::~ServiceRegistration() = default;

// Registrations without unit files inherit this: nothing can differ, and registering again is the
// same as registering.
QCoro::Task<bool> ServiceRegistration::unitsChanged() { co_return false; }

QCoro::Task<ServiceRegistration::Outcome> ServiceRegistration::reregisterService() {
    co_return co_await registerService();
}

namespace {

// Run as root by pkexec with the program, unit names and files as
// arguments, never spliced into the text: $1 systemctl, $2 the socket unit,
// $3 the service unit, then the files.
constexpr char kReregisterScript[] =
    "set -e\n"
    "systemctl=$1; socket=$2; service=$3; shift 3\n"
    "\"$systemctl\" disable \"$socket\" \"$service\" || true\n"
    "\"$systemctl\" enable \"$@\"\n"
    "\"$systemctl\" daemon-reload\n"
    "\"$systemctl\" stop \"$service\" || true\n"
    "\"$systemctl\" restart \"$socket\"\n";

QString unitName(const QString& file) { return QFileInfo(file).fileName(); }

}  // namespace

// Decides in order of cost: systemd's own reload flag, then the path, then the contents. A
// fragment or unit file that cannot be opened counts as different.
bool SystemdServiceRegistration::differs(const QString& shown, const QString& file) {
    QString fragment;
    bool reload = false;
    for (const auto& line : shown.split(u'\n')) {
        // 13 is the length of "FragmentPath=", so "FragmentPath=/etc/a.socket" leaves
        // "/etc/a.socket".
        if (line.startsWith(u"FragmentPath=")) fragment = line.mid(13).trimmed();
        if (line.trimmed() == u"NeedDaemonReload=yes") reload = true;
    }
    // An empty path means systemd has loaded no file for the unit, so the directory's unit is not
    // what is registered.
    if (reload || fragment.isEmpty()) return true;
    // Canonical paths resolve links, so a unit that systemctl linked from the directory matches
    // here without being read.
    if (QFileInfo(fragment).canonicalFilePath() == QFileInfo(file).canonicalFilePath()) return false;
    // A copy elsewhere counts as the same only when it reads the same.
    QFile registered(fragment);
    QFile ours(file);
    if (!registered.open(QIODevice::ReadOnly) || !ours.open(QIODevice::ReadOnly)) return true;
    return registered.readAll() != ours.readAll();
}

QCoro::Task<bool> SystemdServiceRegistration::unitsChanged() {
    // Accepts either a name found on PATH or a path to an executable; without systemctl there is
    // nothing to compare, so the answer is unchanged.
    if (QStandardPaths::findExecutable(m_systemctl).isEmpty() && !QFileInfo(m_systemctl).isExecutable()) co_return false;
    for (const auto& file : m_unitFiles) {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        auto wrapped = qCoro(process);
        const QStringList arguments{QStringLiteral("show"), QStringLiteral("--property=FragmentPath,NeedDaemonReload"),
                                    unitName(file)};
        if (!co_await wrapped.start(m_systemctl, arguments)) co_return false;
        co_await wrapped.waitForFinished(10000);
        // The first unit that differs settles the answer; the remaining ones are not asked.
        if (differs(QString::fromUtf8(process.readAllStandardOutput()), file)) co_return true;
    }
    co_return false;
}

QCoro::Task<ServiceRegistration::Outcome> SystemdServiceRegistration::reregisterService() {
    const QString socket = m_unit;
    QString service;
    for (const auto& file : m_unitFiles)
        if (file.endsWith(QStringLiteral(".service"))) service = unitName(file);
    // The script needs a service name to stop and disable, so without a ".service" file no prompt
    // is shown and the result is a plain failure with code -1.
    if (service.isEmpty()) co_return Outcome{false, false, m_pkexec, -1};
    // With "sh -c", the first word after the script becomes $0. That is why the extra "sh" stands
    // there: it makes m_systemctl $1, the socket $2 and the service $3, and after "shift 3" the
    // unit files are "$@".
    QStringList arguments{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(kReregisterScript),
                          QStringLiteral("sh"), m_systemctl, socket, service};
    arguments += m_unitFiles;
    co_return co_await runPrivileged(arguments);
}

SystemdServiceRegistration::SystemdServiceRegistration(QString unit, QStringList unitFiles, QString systemctl,
                                                       QString pkexec)
    : m_unit(std::move(unit)),
      m_unitFiles(std::move(unitFiles)),
      m_systemctl(std::move(systemctl)),
      m_pkexec(std::move(pkexec)) {}

// Expects the one word that is-enabled prints. States not listed, such as "linked", become kOther.
long SystemdServiceRegistration::statusFromState(const QString& state) {
    const auto text = state.trimmed();
    if (text == u"enabled" || text == u"static") return kEnabled;
    if (text == u"disabled") return kNotRegistered;
    if (text == u"masked") return kRequiresApproval;
    if (text == u"not-found" || text.isEmpty()) return kNotFound;
    return kOther;
}

QCoro::Task<long> SystemdServiceRegistration::status() {
    // A missing program never starts; asking would only wait for nothing.
    if (QStandardPaths::findExecutable(m_systemctl).isEmpty() && !QFileInfo(m_systemctl).isExecutable()) co_return kNotFound;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    auto wrapped = qCoro(process);
    const QStringList arguments{QStringLiteral("is-enabled"), m_unit};
    const bool started = co_await wrapped.start(m_systemctl, arguments);
    if (!started) co_return kNotFound;
    co_await wrapped.waitForFinished(10000);
    // Only the text decides: is-enabled also exits with a nonzero code for states like "disabled",
    // so the exit code is not consulted.
    co_return statusFromState(QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0));
}

QCoro::Task<ServiceRegistration::Outcome> SystemdServiceRegistration::registerService() {
    QStringList arguments{m_systemctl, QStringLiteral("enable"), QStringLiteral("--now")};
    arguments += m_unitFiles;
    co_return co_await runPrivileged(arguments);
}

// The list is taken by reference into a coroutine and must outlive the run. Both callers hold it
// in their own frame and await the call at once.
QCoro::Task<ServiceRegistration::Outcome> SystemdServiceRegistration::runPrivileged(const QStringList& arguments) {
    if (QStandardPaths::findExecutable(m_pkexec).isEmpty() && !QFileInfo(m_pkexec).isExecutable()) {
        co_return Outcome{false, false, m_pkexec, -1};
    }
    QProcess process;
    auto wrapped = qCoro(process);
    const bool started = co_await wrapped.start(m_pkexec, arguments);
    if (!started) co_return Outcome{false, false, m_pkexec, -1};
    // The user answers the privilege prompt meanwhile: no limit but a generous one.
    if (!co_await wrapped.waitForFinished(300000)) {
        process.kill();
        co_return Outcome{false, false, m_pkexec, -1};
    }
    // After a crash the exit code means nothing, so -1 stands in for it and cannot be mistaken for
    // success.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Code 0 gives registered, 126 gives approvalRequired, and another code such as 1 gives
    // neither but is still reported.
    co_return Outcome{code == 0, code == kPkexecNotAuthorized, m_pkexec, code};
}

QCoro::Task<long> FixedServiceRegistration::status() {
    co_return m_status;
}

QCoro::Task<ServiceRegistration::Outcome> FixedServiceRegistration::registerService() {
    // Nothing is started; success just mirrors whether the fixed status is kEnabled.
    co_return Outcome{m_status == kEnabled, false, QStringLiteral("fixed"), 0};
}

}  // namespace tessiv::platform
