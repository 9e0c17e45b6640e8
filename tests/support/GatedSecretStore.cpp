/*
 * Forwards keyring calls to an inner store after each has passed a gate. A closed gate parks the
 * call on a semaphore in a pool thread, and open() hands out one permit for each parked call.
 */
#include "support/GatedSecretStore.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace tessiv::testing {

GatedSecretStore::GatedSecretStore(std::shared_ptr<platform::SecretStore> inner) : m_inner(std::move(inner)) {}

void GatedSecretStore::close() {
    m_closed = true;
}

void GatedSecretStore::open() {
    m_closed = false;
    // Taking the count and zeroing it in one step keeps these permits from being handed out again
    // by a later open().
    m_release.release(m_waiting.exchange(0));
}

// Gives the permits back, so the count stays a running total: after a wait for 2, a wait for 3
// needs one more arrival. A timeout returns false and takes nothing.
bool GatedSecretStore::waitForArrivals(int count, int timeoutMs) {
    if (!m_arrivals.tryAcquire(count, timeoutMs)) return false;
    m_arrivals.release(count);
    return true;
}

QCoro::Task<void> GatedSecretStore::pass() {
    if (m_closed) {
        // Counted before the arrival is announced, so a test that waits for the arrival and then
        // opens the gate releases this call too.
        ++m_waiting;
        m_arrivals.release();
        // Wait without blocking the calling thread's event loop.
        auto released = QtConcurrent::run([this] { m_release.acquire(); });
        co_await released;
    } else {
        m_arrivals.release();
    }
}

QCoro::Task<std::int32_t> GatedSecretStore::contains(QString service, QString account) {
    co_await pass();
    co_return co_await m_inner->contains(service, account);
}

QCoro::Task<platform::SecretRead> GatedSecretStore::load(QString service, QString account, bool allowPrompt) {
    co_await pass();
    co_return co_await m_inner->load(service, account, allowPrompt);
}

QCoro::Task<std::int32_t> GatedSecretStore::update(QString service, QString account, QByteArray data) {
    co_await pass();
    co_return co_await m_inner->update(service, account, data);
}

QCoro::Task<std::int32_t> GatedSecretStore::add(QString service, QString account, QByteArray data) {
    co_await pass();
    co_return co_await m_inner->add(service, account, data);
}

QCoro::Task<std::int32_t> GatedSecretStore::remove(QString service, QString account) {
    co_await pass();
    co_return co_await m_inner->remove(service, account);
}

}  // namespace tessiv::testing
