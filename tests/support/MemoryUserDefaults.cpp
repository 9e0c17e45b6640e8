/*
 * Keeps settings in a map behind a mutex, so threads can share it, with a switch for the outcome
 * of sync().
 */
#include "support/MemoryUserDefaults.h"

namespace tessiv::testing {

std::optional<QVariant> MemoryUserDefaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) return std::nullopt;
    return it.value();
}

void MemoryUserDefaults::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
}

void MemoryUserDefaults::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_values.remove(key);
}

bool MemoryUserDefaults::sync() {
    std::lock_guard lock(m_mutex);
    // A failing sync() changes no values: what was set stays readable, as nothing is written
    // anywhere.
    return !m_syncFails;
}

void MemoryUserDefaults::setSyncFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_syncFails = fails;
}

QVariantMap MemoryUserDefaults::snapshot() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, which later changes don't reach.
    return m_values;
}

}  // namespace tessiv::testing
