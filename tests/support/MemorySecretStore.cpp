/*
 * Keeps secrets in a hash keyed by service and account and answers with keyring status codes. Each
 * keyring operation takes the mutex and then asks begin() whether a prepared failure replaces the
 * real work. The arranging and checking methods take the same mutex but skip begin(), so they
 * neither count as calls nor meet those failures. No operation suspends while it holds the lock.
 */
#include "support/MemorySecretStore.h"

namespace tessiv::testing {

namespace status = platform::secret_status;

// The caller must already hold m_mutex, which isn't recursive. Calls are counted first, so failed
// ones show up in the totals. An empty result means that the operation should go ahead.
std::optional<std::int32_t> MemorySecretStore::begin(Operation operation) {
    const int key = static_cast<int>(operation);
    ++m_calls[key];
    // Comes before the one-shot failures, which therefore stay pending while the whole store is
    // unavailable.
    if (m_unavailable != status::success) return m_unavailable;
    if (const auto it = m_failNext.find(key); it != m_failNext.end()) {
        const std::int32_t code = *it;
        m_failNext.erase(it);
        return code;
    }
    return std::nullopt;
}

QCoro::Task<std::int32_t> MemorySecretStore::contains(QString service, QString account) {
    std::lock_guard lock(m_mutex);
    if (const auto failed = begin(Operation::Contains)) co_return *failed;
    co_return m_items.contains({service, account}) ? status::success : status::itemNotFound;
}

QCoro::Task<platform::SecretRead> MemorySecretStore::load(QString service, QString account, bool allowPrompt) {
    std::lock_guard lock(m_mutex);
    if (const auto failed = begin(Operation::Load)) co_return platform::SecretRead{*failed, std::nullopt};
    const auto it = m_items.find({service, account});
    if (it == m_items.end()) co_return platform::SecretRead{status::itemNotFound, std::nullopt};
    // Without a prompt a locked item answers exactly like a missing one; contains() is what tells
    // them apart. Cancelling leaves the lock on, while unlocking lasts until setLocked() or put()
    // locks the item again.
    if (it->locked) {
        if (!allowPrompt) co_return platform::SecretRead{status::itemNotFound, std::nullopt};
        if (m_promptAnswer == PromptAnswer::Cancel) co_return platform::SecretRead{status::userCanceled, std::nullopt};
        it->locked = false;
    }
    co_return platform::SecretRead{status::success, it->data};
}

QCoro::Task<std::int32_t> MemorySecretStore::update(QString service, QString account, QByteArray data) {
    std::lock_guard lock(m_mutex);
    if (const auto failed = begin(Operation::Update)) co_return *failed;
    const auto it = m_items.find({service, account});
    if (it == m_items.end()) co_return status::itemNotFound;
    // Changes the secret alone: the item's lock stays as it was, and a locked item can be updated
    // without a prompt.
    it->data = data;
    co_return status::success;
}

QCoro::Task<std::int32_t> MemorySecretStore::add(QString service, QString account, QByteArray data) {
    std::lock_guard lock(m_mutex);
    if (const auto failed = begin(Operation::Add)) co_return *failed;
    // The other writer's item goes in just before the duplicate check, so this add answers
    // duplicateItem and the store holds the other data. If begin() fails the call, the race waits
    // for the next add.
    if (m_raceData) {
        m_items.insert({service, account}, Item{*m_raceData, false});
        m_raceData.reset();
    }
    if (m_items.contains({service, account})) co_return status::duplicateItem;
    m_items.insert({service, account}, Item{data, false});
    co_return status::success;
}

QCoro::Task<std::int32_t> MemorySecretStore::remove(QString service, QString account) {
    std::lock_guard lock(m_mutex);
    if (const auto failed = begin(Operation::Remove)) co_return *failed;
    co_return m_items.remove({service, account}) ? status::success : status::itemNotFound;
}

void MemorySecretStore::put(const QString& service, const QString& account, const QByteArray& data, bool locked) {
    std::lock_guard lock(m_mutex);
    // Replaces an existing item completely, its lock included.
    m_items.insert({service, account}, Item{data, locked});
}

// Empty both for a missing item and for one stored by putWithoutData(); itemCount() can tell these
// cases apart.
std::optional<QByteArray> MemorySecretStore::data(const QString& service, const QString& account) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend()) return std::nullopt;
    return it->data;
}

void MemorySecretStore::setLocked(const QString& service, const QString& account, bool locked) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_items.find({service, account}); it != m_items.end()) it->locked = locked;
}

void MemorySecretStore::putWithoutData(const QString& service, const QString& account) {
    std::lock_guard lock(m_mutex);
    m_items.insert({service, account}, Item{std::nullopt, false});
}

int MemorySecretStore::itemCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}

void MemorySecretStore::setUnavailable(std::int32_t code) {
    std::lock_guard lock(m_mutex);
    m_unavailable = code;
}

void MemorySecretStore::failNext(Operation operation, std::int32_t code) {
    std::lock_guard lock(m_mutex);
    // Holds one status per operation: a second call before the first is used up replaces it.
    m_failNext.insert(static_cast<int>(operation), code);
}

void MemorySecretStore::raceNextAdd(const QByteArray& otherWritersData) {
    std::lock_guard lock(m_mutex);
    m_raceData = otherWritersData;
}

void MemorySecretStore::setPromptAnswer(PromptAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_promptAnswer = answer;
}

int MemorySecretStore::calls(Operation operation) const {
    std::lock_guard lock(m_mutex);
    // An operation that was not called yet has no entry and reads as 0.
    return m_calls.value(static_cast<int>(operation));
}

int MemorySecretStore::totalCalls() const {
    std::lock_guard lock(m_mutex);
    int total = 0;
    for (const int count : m_calls) total += count;
    return total;
}

}  // namespace tessiv::testing
