#pragma once

#include "support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace tessiv::testing {

// A private session bus with its own gnome-keyring whose default keyring is
// new and unlocked, for tests that need the real Secret Service. Nothing
// touches the user's own keyring. While it lives, DBUS_SESSION_BUS_ADDRESS
// points at it (for this process and the child processes it starts); create
// it before anything in the process has talked to a session bus.
class SecretServiceSession {
public:
    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Empty when the session is ready; otherwise why it is not.
    const QString& failure() const { return m_failure; }
    const QByteArray& busAddress() const { return m_address; }
    // The environment for a child process that should use this session.
    QProcessEnvironment environment() const;

private:
    bool start();
    bool defaultKeyringReady() const;

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QByteArray m_address;
    QString m_failure;
    std::unique_ptr<ScopedEnvironment> m_busVariable;
};

}  // namespace tessiv::testing
