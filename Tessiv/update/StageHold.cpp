/*
 * Holds an exclusive flock on a directory through an open descriptor, which the destructor closes
 * to end the hold.
 */
#include "update/StageHold.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessiv {

std::shared_ptr<const StageHold> StageHold::take(const QString& directory) {
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // LOCK_NB makes a held lock fail at once. A second take in the same process fails too, since
    // each open has its own lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const StageHold>(new StageHold(fd));
}

StageHold::~StageHold() { ::close(m_fd); }

}  // namespace tessiv
