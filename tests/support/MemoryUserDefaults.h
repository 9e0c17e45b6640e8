#pragma once

#include "settings/UserDefaults.h"

#include <QVariantMap>

#include <mutex>

namespace tessiv::testing {

// Settings held in memory; sync() can be told to fail.
class MemoryUserDefaults final : public platform::UserDefaults {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool sync() override;

    void setSyncFails(bool fails);
    QVariantMap snapshot() const;

private:
    mutable std::mutex m_mutex;
    QVariantMap m_values;
    bool m_syncFails = false;
};

}  // namespace tessiv::testing
