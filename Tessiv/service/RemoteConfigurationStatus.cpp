#include "service/RemoteConfigurationStatus.h"

namespace tessiv {

std::optional<QDateTime> RemoteConfigurationStatus::date() const {
    if (m_case == Case::current || m_case == Case::cached) return m_date;
    return std::nullopt;
}

bool operator==(const RemoteConfigurationStatus& a, const RemoteConfigurationStatus& b) {
    // QDateTime compares instants, whatever the time zone of either side.
    return a.m_case == b.m_case && a.date() == b.date() && a.m_error == b.m_error;
}

}  // namespace tessiv
