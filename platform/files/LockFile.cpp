#include "files/LockFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::platform {

bool LockFile::tryLock(const QString& path, int& status) {
    if (m_fd >= 0) return true;
    // Non-blocking, so that a FIFO at the path cannot hold the caller up.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        status = errno;
        return false;
    }
    // Only a regular file is a lock: anything else at the path is an error,
    // never a lock that someone else holds.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        status = EINVAL;
        ::close(fd);
        return false;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        status = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void LockFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace tessiv::platform
