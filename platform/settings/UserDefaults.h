#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace tessiv::platform {

// The user's settings: a flat map from keys, kept exactly as written (they
// may hold origins with "/" and ":"), to property-list values. Safe to use
// from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Puts every write on disk; false when that failed.
    virtual bool sync() = 0;

    // The value when it is text, else nothing.
    std::optional<QString> string(const QString& key) const;
    // The value when it is data, else nothing.
    std::optional<QByteArray> data(const QString& key) const;

    // The process-wide store. The composition root installs the real one;
    // tests install an in-memory one.
    static std::shared_ptr<UserDefaults> standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
};

}  // namespace tessiv::platform
