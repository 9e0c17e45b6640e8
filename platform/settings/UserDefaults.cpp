/*
 * Adds typed reads on top of the virtual value() and keeps the process-wide store in a
 * mutex-guarded static slot. Callers of standard() receive a shared_ptr copy, so replacing the
 * store does not pull it from under them.
 */
#include "settings/UserDefaults.h"

#include <mutex>

namespace tessiv::platform {
namespace {

std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> slot;
    return slot;
}

}  // namespace

std::optional<QString> UserDefaults::string(const QString& key) const {
    const auto stored = value(key);
    // The stored type must match exactly: a number 5 gives nothing here, although QVariant could
    // convert it to "5".
    if (!stored || stored->typeId() != QMetaType::QString) return std::nullopt;
    return stored->toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const auto stored = value(key);
    if (!stored || stored->typeId() != QMetaType::QByteArray) return std::nullopt;
    return stored->toByteArray();
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    return standardSlot();
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex());
    standardSlot() = std::move(defaults);
}

}  // namespace tessiv::platform
