#pragma once

#include "service/RemoteConfigurationError.h"

#include <QDateTime>

#include <optional>

namespace tessiv {

// How the remote configuration fares, as the screens show it: downloaded in
// this refresh, taken from the cached snapshot (with why the download
// failed), failed, not yet refreshed, or refreshing.
class RemoteConfigurationStatus {
public:
    enum class Case { current, cached, failed, idle, loading };

    RemoteConfigurationStatus() = default;  // idle
    static RemoteConfigurationStatus current(const QDateTime& fetchedAt) { return {Case::current, fetchedAt, {}}; }
    static RemoteConfigurationStatus cached(const QDateTime& fetchedAt,
                                            const std::optional<RemoteConfigurationError>& error = std::nullopt) {
        return {Case::cached, fetchedAt, error};
    }
    static RemoteConfigurationStatus failed(const RemoteConfigurationError& error) { return {Case::failed, {}, error}; }
    static RemoteConfigurationStatus idle() { return {}; }
    static RemoteConfigurationStatus loading() { return {Case::loading, {}, {}}; }

    Case kind() const { return m_case; }
    // The fetch time of current and cached; nothing otherwise.
    std::optional<QDateTime> date() const;
    // The error of failed, and of cached when the download failed.
    const std::optional<RemoteConfigurationError>& error() const { return m_error; }

    // Same case, dates at the same instant, errors of the same case (two
    // absent errors are equal).
    friend bool operator==(const RemoteConfigurationStatus& a, const RemoteConfigurationStatus& b);

private:
    RemoteConfigurationStatus(Case kind, const QDateTime& date, const std::optional<RemoteConfigurationError>& error)
        : m_case(kind), m_date(date), m_error(error) {}

    Case m_case = Case::idle;
    QDateTime m_date;
    std::optional<RemoteConfigurationError> m_error;
};

}  // namespace tessiv
