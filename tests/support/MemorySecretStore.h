#pragma once

#include "secrets/SecretStore.h"

#include <QHash>
#include <QPair>

#include <mutex>
#include <optional>

namespace tessiv::testing {

// An in-memory keyring. An item can be locked: it is then found by
// contains() but its secret reads as absent unless the caller allows the
// unlock prompt, whose answer the test chooses. A store-wide status stands in
// for a missing or refusing keyring, and one-shot statuses for single calls.
class MemorySecretStore final : public platform::SecretStore {
public:
    enum class Operation { Contains, Load, Update, Add, Remove };
    enum class PromptAnswer { Unlock, Cancel };

    QCoro::Task<std::int32_t> contains(QString service, QString account) override;
    QCoro::Task<platform::SecretRead> load(QString service, QString account, bool allowPrompt) override;
    QCoro::Task<std::int32_t> update(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::int32_t> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<std::int32_t> remove(QString service, QString account) override;

    // Direct access for arranging and checking a test.
    void put(const QString& service, const QString& account, const QByteArray& data, bool locked = false);
    std::optional<QByteArray> data(const QString& service, const QString& account) const;
    void setLocked(const QString& service, const QString& account, bool locked);
    // An item kept without its secret, as a keyring may answer.
    void putWithoutData(const QString& service, const QString& account);
    int itemCount() const;

    // Every call answers this status when it is not success (no keyring).
    void setUnavailable(std::int32_t status);
    // The next call of the operation answers this status and does nothing.
    void failNext(Operation operation, std::int32_t status);
    // The next add finds that another writer created the item a moment ago.
    void raceNextAdd(const QByteArray& otherWritersData);
    void setPromptAnswer(PromptAnswer answer);

    // How often each operation was called, to show that nothing was touched.
    int calls(Operation operation) const;
    int totalCalls() const;

private:
    struct Item {
        std::optional<QByteArray> data;
        bool locked = false;
    };
    using Key = QPair<QString, QString>;

    std::optional<std::int32_t> begin(Operation operation);

    mutable std::mutex m_mutex;
    QHash<Key, Item> m_items;
    std::int32_t m_unavailable = platform::secret_status::success;
    QHash<int, std::int32_t> m_failNext;
    std::optional<QByteArray> m_raceData;
    PromptAnswer m_promptAnswer = PromptAnswer::Unlock;
    QHash<int, int> m_calls;
};

}  // namespace tessiv::testing
