/*
 * Stores, reads and deletes secrets under one service name through an asynchronous secret store.
 * The calls that take a URL first reduce it to its canonical account text, then hand over to the
 * matching account call, which talks to the store. A missing item is an ordinary result when
 * probing, loading or deleting; a status code with no handling of its own is thrown as
 * unavailable, with the code kept.
 */
#include "service/KeychainItems.h"

#include "service/LoginKeychainError.h"
#include "service/PanelOrigin.h"

namespace tessiv {

namespace status = platform::secret_status;

// A null store is accepted here and reported by store() at the first operation that needs it.
KeychainItems::KeychainItems(QString service, std::shared_ptr<platform::SecretStore> store)
    : m_service(std::move(service)), m_store(std::move(store)) {}

platform::SecretStore& KeychainItems::store() const {
    // No keyring installed is the same, to every caller, as no default keyring.
    if (!m_store) throw LoginKeychainError::unavailable(status::noDefaultKeychain);
    return *m_store;
}

std::optional<QString> KeychainItems::account(const QUrl& origin) {
    const auto canonical = validatedPanelURL(origin.toString(QUrl::FullyEncoded));
    if (!canonical) return std::nullopt;
    return canonical->toString(QUrl::FullyEncoded);
}

// The callers are coroutines, so this exception is held in their task and reaches whoever awaits
// it.
QString KeychainItems::requireAccount(const QUrl& origin) {
    auto text = account(origin);
    if (!text) throw LoginKeychainError(LoginKeychainError::Kind::invalidOrigin);
    return *text;
}

// Arguments of awaited calls are named locals: GCC 12 mishandles temporaries
// that live across a suspension.
QCoro::Task<bool> KeychainItems::contains(QUrl origin) const {
    const QString name = requireAccount(origin);
    co_return co_await containsAccount(name);
}

QCoro::Task<std::optional<QByteArray>> KeychainItems::load(QUrl origin, bool allowAuthentication) const {
    const QString name = requireAccount(origin);
    co_return co_await loadAccount(name, allowAuthentication);
}

QCoro::Task<void> KeychainItems::save(QByteArray data, QUrl origin) const {
    const QString name = requireAccount(origin);
    co_await saveAccount(data, name);
}

QCoro::Task<bool> KeychainItems::containsAccount(QString account) const {
    const std::int32_t result = co_await store().contains(m_service, account);
    if (result == status::success) co_return true;
    if (result == status::itemNotFound) co_return false;
    throw LoginKeychainError::unavailable(result);
}

QCoro::Task<std::optional<QByteArray>> KeychainItems::loadAccount(QString account, bool allowAuthentication) const {
    const platform::SecretRead read = co_await store().load(m_service, account, allowAuthentication);
    if (read.status == status::success) {
        // Success without data is an error, so that a caller can't mistake it for an origin with
        // nothing saved.
        if (!read.data) throw LoginKeychainError(LoginKeychainError::Kind::invalidItem);
        co_return read.data;
    }
    if (read.status == status::itemNotFound) co_return std::nullopt;
    throw LoginKeychainError::unavailable(read.status);
}

QCoro::Task<void> KeychainItems::saveAccount(QByteArray data, QString account) const {
    platform::SecretStore& secrets = store();
    // Update goes first because it tells an existing item from a missing one; add runs only after
    // itemNotFound.
    std::int32_t result = co_await secrets.update(m_service, account, data);
    if (result == status::itemNotFound) {
        result = co_await secrets.add(m_service, account, data);
        // Another writer created the item between the update and the add.
        if (result == status::duplicateItem) result = co_await secrets.update(m_service, account, data);
    }
    // The update is retried once, so an item deleted again before that retry ends here as
    // itemNotFound.
    if (result != status::success) throw LoginKeychainError::unavailable(result);
}

QCoro::Task<void> KeychainItems::removeAccount(QString account) const {
    const std::int32_t result = co_await store().remove(m_service, account);
    if (result != status::success && result != status::itemNotFound) throw LoginKeychainError::unavailable(result);
}

}  // namespace tessiv
