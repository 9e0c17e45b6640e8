#pragma once

#include "secrets/SecretStore.h"

#include <QSemaphore>

#include <atomic>
#include <memory>
#include <mutex>

namespace tessiv::testing {

// Wraps another keyring store and can hold calls at a gate: a held call
// waits, off the main thread, until the test opens the gate, so a test can
// change things while a keyring job is in flight. The gate counts the calls
// that reached it.
class GatedSecretStore final : public platform::SecretStore {
public:
    explicit GatedSecretStore(std::shared_ptr<platform::SecretStore> inner);

    QCoro::Task<std::int32_t> contains(QString service, QString account) override;
    QCoro::Task<platform::SecretRead> load(QString service, QString account, bool allowPrompt) override;
    QCoro::Task<std::int32_t> update(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::int32_t> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::int32_t> remove(QString service, QString account) override;

    // From now on every call waits at the gate until open() lets it through.
    void close();
    // Lets every waiting and later call through.
    void open();
    // Blocks the caller until `count` calls in total have reached the gate.
    // Only for tests whose keyring calls run off the calling thread.
    bool waitForArrivals(int count, int timeoutMs = 5000);

private:
    QCoro::Task<void> pass();

    std::shared_ptr<platform::SecretStore> m_inner;
    std::atomic<bool> m_closed{false};
    QSemaphore m_arrivals;
    QSemaphore m_release;
    std::atomic<int> m_waiting{0};
};

}  // namespace tessiv::testing
