/*
 * Keeps the process-wide store in one function-local static slot behind one mutex; readers get
 * their own shared_ptr copy, so a replaced store lives on until its last holder lets go.
 */
#include "secrets/SecretStore.h"

#include <mutex>

namespace tessiv::platform {
namespace {

std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SecretStore>& standardSlot() {
    static std::shared_ptr<SecretStore> slot;
    return slot;
}

}  // namespace

std::shared_ptr<SecretStore> SecretStore::standard() {
    std::lock_guard lock(standardMutex());
    return standardSlot();
}

void SecretStore::setStandard(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(standardMutex());
    standardSlot() = std::move(store);
}

}  // namespace tessiv::platform
