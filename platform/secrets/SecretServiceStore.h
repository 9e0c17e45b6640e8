#pragma once

#include "secrets/SecretStore.h"

#include <QThreadPool>

#include <memory>

namespace tessiv::platform {

// The user's default keyring through the Secret Service (libsecret). Items
// are searched and created in the collection behind the "default" alias,
// with the service and account as attributes. Every call runs on one worker
// thread, "tessiv.secret-store", because libsecret blocks; the awaiting
// coroutine stays on its own thread. There is no fallback: without a Secret
// Service on the session bus every call answers noDefaultKeychain.
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore();
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    QCoro::Task<std::int32_t> contains(QString service, QString account) override;
    QCoro::Task<SecretRead> load(QString service, QString account, bool allowPrompt) override;
    QCoro::Task<std::int32_t> update(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::int32_t> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::int32_t> remove(QString service, QString account) override;

    struct Connection;

private:
    // Runs the work on the worker thread with the connection.
    template <typename Work>
    auto onWorker(Work work);

    QThreadPool m_worker;
    // Touched only on the worker thread.
    std::unique_ptr<Connection> m_connection;
};

}  // namespace tessiv::platform
