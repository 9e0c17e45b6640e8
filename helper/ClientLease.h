#pragma once

#include <mutex>
#include <sys/types.h>

namespace tessiv::helper {

// One per admitted connection: the connecting user and whether the lease is
// still open. It closes once, for good.
class ClientLease {
public:
    explicit ClientLease(uid_t uid) : m_uid(uid) {}

    uid_t uid() const { return m_uid; }
    bool isOpen() const {
        const std::lock_guard lock(m_mutex);
        return m_open;
    }
    // Closes the lease; true when it was open until now.
    bool close() {
        const std::lock_guard lock(m_mutex);
        const bool was = m_open;
        m_open = false;
        return was;
    }

private:
    const uid_t m_uid;
    mutable std::mutex m_mutex;
    bool m_open = true;
};

}  // namespace tessiv::helper
