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

SystemdServiceRegistration::SystemdServiceRegistration(QString unit, QStringList unitFiles, QString systemctl,
                                                       QString pkexec)
    : m_unit(std::move(unit)),
      m_unitFiles(std::move(unitFiles)),
      m_systemctl(std::move(systemctl)),
      m_pkexec(std::move(pkexec)) {}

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
    co_return statusFromState(QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0));
}

QCoro::Task<ServiceRegistration::Outcome> SystemdServiceRegistration::registerService() {
    if (QStandardPaths::findExecutable(m_pkexec).isEmpty() && !QFileInfo(m_pkexec).isExecutable()) {
        co_return Outcome{false, false, m_pkexec, -1};
    }
    QProcess process;
    auto wrapped = qCoro(process);
    const QStringList arguments = QStringList{m_systemctl, QStringLiteral("enable"), QStringLiteral("--now")} + m_unitFiles;
    const bool started = co_await wrapped.start(m_pkexec, arguments);
    if (!started) co_return Outcome{false, false, m_pkexec, -1};
    // The user answers the privilege prompt meanwhile: no limit but a generous one.
    if (!co_await wrapped.waitForFinished(300000)) {
        process.kill();
        co_return Outcome{false, false, m_pkexec, -1};
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return Outcome{code == 0, code == kPkexecNotAuthorized, m_pkexec, code};
}

QCoro::Task<long> FixedServiceRegistration::status() {
    co_return m_status;
}

QCoro::Task<ServiceRegistration::Outcome> FixedServiceRegistration::registerService() {
    co_return Outcome{m_status == kEnabled, false, QStringLiteral("fixed"), 0};
}

}  // namespace tessiv::platform
