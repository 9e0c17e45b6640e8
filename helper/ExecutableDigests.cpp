/*
 * Gives the digest of an open file and remembers it under the file's fstat record, so an unchanged
 * file is not read again while its entry is kept. of() takes that record before and after reading
 * and keeps a digest only when both agree. The lock covers the map and queue but not the slow
 * read.
 */
#include "ExecutableDigests.h"

#include "codesign/CodeSignature.h"

#include <sys/stat.h>

namespace tessiv::helper {

std::optional<ExecutableDigests::Version> ExecutableDigests::versionOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return Version{info.st_dev,          info.st_ino,          info.st_size,         info.st_mtim.tv_sec,
                   info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

std::optional<QByteArray> ExecutableDigests::of(int fd, const std::function<bool()>& stop) {
    const auto before = versionOf(fd);
    if (!before || std::get<2>(*before) > m_maximumBytes) return std::nullopt;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto known = m_digests.find(*before); known != m_digests.end()) return known->second;
    }
    const auto digest = platform::CodeSignature::digestOf(fd, m_maximumBytes, stop);
    // A file written to while it was read has no digest of its own.
    if (!digest || versionOf(fd) != before) return std::nullopt;
    const std::lock_guard lock(m_mutex);
    ++m_computed;
    // Two threads may hash one version together; the second emplace then fails, so the queue gets
    // no duplicate. The 65th version evicts the oldest.
    if (m_digests.emplace(*before, *digest).second) {
        m_order.push_back(*before);
        if (m_order.size() > kCapacity) {
            m_digests.erase(m_order.front());
            m_order.pop_front();
        }
    }
    return digest;
}

int ExecutableDigests::computed() const {
    const std::lock_guard lock(m_mutex);
    return m_computed;
}

}  // namespace tessiv::helper
