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

    // The status for the text "systemctl is-enabled" printed.
    static long statusFromState(const QString& state);

private:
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
