#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace tessiv::platform {

// The helper daemon's registration with the service manager.
class ServiceRegistration {
public:
    // Status values: 0 not registered, 1 enabled, 2 requires approval (the
    // user switched it off), 3 not found, anything else another state.
    static constexpr long kNotRegistered = 0;
    static constexpr long kEnabled = 1;
    static constexpr long kRequiresApproval = 2;
    static constexpr long kNotFound = 3;
    static constexpr long kOther = 4;

    struct Outcome {
        bool registered = false;
        bool approvalRequired = false;  // the user declined the privilege prompt
        QString domain;                 // what failed, for the log
        long code = 0;
    };

    virtual ~ServiceRegistration();
    virtual QCoro::Task<long> status() = 0;
    virtual QCoro::Task<Outcome> registerService() = 0;
    // Whether the registered units differ from the application directory's
    // (an update replaced the directory while the registered daemon runs on).
    virtual QCoro::Task<bool> unitsChanged();
    // Registers the directory's units again, in place of whatever is
    // registered under their names, and restarts the service on them.
    virtual QCoro::Task<Outcome> reregisterService();
};

// systemd: "systemctl is-enabled" of the socket unit for the status;
// "pkexec systemctl enable --now" of the unit files for the registration.
class SystemdServiceRegistration final : public ServiceRegistration {
public:
    // unit: the socket unit's name; unitFiles: the files to link and enable.
    SystemdServiceRegistration(QString unit, QStringList unitFiles, QString systemctl = QStringLiteral("systemctl"),
                               QString pkexec = QStringLiteral("pkexec"));

    QCoro::Task<long> status() override;
    QCoro::Task<Outcome> registerService() override;
    // "systemctl show" of each unit: changed when systemd asks for a reload
    // of its file, or its file is not the directory's or reads differently.
    QCoro::Task<bool> unitsChanged() override;
    // One privileged run of a fixed script over the unit files: disable the
    // registered units, enable the directory's, reload, stop the service and
    // start the socket again (the daemon then starts from the new program).
    QCoro::Task<Outcome> reregisterService() override;

    // The status for the text "systemctl is-enabled" printed.
    static long statusFromState(const QString& state);
    // Whether one unit's "systemctl show" answer says it differs from `file`.
    static bool differs(const QString& shown, const QString& file);

private:
    QCoro::Task<Outcome> runPrivileged(const QStringList& arguments);

    QString m_unit;
    QStringList m_unitFiles;
    QString m_systemctl;
    QString m_pkexec;
};

// A registration that never changes, for a helper started by hand.
class FixedServiceRegistration final : public ServiceRegistration {
public:
    explicit FixedServiceRegistration(long status) : m_status(status) {}
    QCoro::Task<long> status() override;
    QCoro::Task<Outcome> registerService() override;

private:
    long m_status;
};

}  // namespace tessiv::platform
