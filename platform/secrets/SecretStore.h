#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessiv::platform {

// Result codes of keyring calls. The values are the ones the application has
// always reported, so callers and stored diagnostics keep their meaning.
namespace secret_status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t userCanceled = -128;
inline constexpr std::int32_t notAvailable = -25291;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t noDefaultKeychain = -25307;
inline constexpr std::int32_t interactionNotAllowed = -25308;
}  // namespace secret_status

// The answer of a read: a status and, on success, the item's secret (absent
// when the keyring gave the item without its data).
struct SecretRead {
    std::int32_t status = secret_status::itemNotFound;
    std::optional<QByteArray> data;
};

// Generic-password items in the user's default keyring, addressed by service
// and account. Every call is a coroutine; the real store does its blocking
// work on a worker thread, so callers may await it from the main thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether an item exists: success or itemNotFound. Reads attributes only
    // and never asks the user to unlock anything.
    virtual QCoro::Task<std::int32_t> contains(QString service, QString account) = 0;
    // The item's secret. Without allowPrompt a locked item answers
    // itemNotFound, as an item the user would have to unlock first.
    virtual QCoro::Task<SecretRead> load(QString service, QString account, bool allowPrompt) = 0;
    // Replaces the secret of an existing item: success or itemNotFound.
    virtual QCoro::Task<std::int32_t> update(QString service, QString account, QByteArray data) = 0;
    // Creates an item in the default keyring: success or duplicateItem.
    virtual QCoro::Task<std::int32_t> add(QString service, QString account, QByteArray data) = 0;
    // Deletes the item: success or itemNotFound.
    virtual QCoro::Task<std::int32_t> remove(QString service, QString account) = 0;

    // The process-wide store. The composition root installs the real one;
    // tests install an in-memory one. Nothing until one is installed.
    static std::shared_ptr<SecretStore> standard();
    static void setStandard(std::shared_ptr<SecretStore> store);
};

}  // namespace tessiv::platform
