#pragma once

#include <QString>

namespace tessiv::platform {

// An exclusive advisory lock (flock) on a file that is created empty (0600),
// never written and never deleted. The file is opened without following a
// symbolic link and closed on exec, so child processes never inherit the lock.
// Anything but a regular file at the path fails with EINVAL.
// The system drops the lock when the holder ends in any way.
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { close(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock without waiting. False with errno in status; EWOULDBLOCK
    // means another open file description holds it.
    bool tryLock(const QString& path, int& status);
    void close();
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace tessiv::platform
