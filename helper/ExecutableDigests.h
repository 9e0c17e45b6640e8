#pragma once

#include <QByteArray>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

namespace tessiv::helper {

// SHA-256 digests of client executables, each file version hashed once. A
// version is known by its device, inode, size, modification and change
// times: every write moves the change time, which no user can set back.
// Files above the size cap are never read. Safe to use from any thread.
class ExecutableDigests {
public:
    static constexpr std::size_t kCapacity = 64;

    explicit ExecutableDigests(qint64 maximumBytes) : m_maximumBytes(maximumBytes) {}

    // The digest of an open regular file; nothing when it is larger than the
    // cap, unreadable, changed while it was read, or `stop` ended the reading.
    std::optional<QByteArray> of(int fd, const std::function<bool()>& stop);

    // How many files were read to the end so far.
    int computed() const;

private:
    using Version = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
    static std::optional<Version> versionOf(int fd);

    const qint64 m_maximumBytes;
    mutable std::mutex m_mutex;
    std::map<Version, QByteArray> m_digests;
    std::deque<Version> m_order;  // oldest first
    int m_computed = 0;
};

}  // namespace tessiv::helper
