/*
 * Reads small files whole under a size limit and replaces them by way of a temporary file renamed
 * over the target. A replacement that dies before its rename leaves the temporary behind, and the
 * last two methods find such leftovers by the name pattern that replace() gives them. Failures are
 * reported as errno values through status.
 */
#include "files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::platform {

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            // A signal before any byte was written is no failure; a short write just goes round
            // again from the new offset.
            if (errno == EINTR) continue;
            return false;
        }
        written += n;
    }
    return true;
}

}  // namespace

std::optional<QByteArray> AtomicFile::read(const QString& path, qint64 maxBytes, int& status, Links links) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        status = errno;
        return std::nullopt;
    }
    struct stat info {};
    // The type is checked on the open descriptor, so the file that is judged is the file that is
    // read, even if the path is changed meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        status = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[8192];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, n);
        // The file may grow after fstat, so the limit is held against the bytes really read as
        // well.
        if (bytes.size() > maxBytes) {
            status = EFBIG;
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

bool AtomicFile::replace(const QString& directory, const QString& name, const QByteArray& bytes, int& status,
                         unsigned newFileMode) {
    const auto target = QFile::encodeName(directory + u'/' + name);
    mode_t mode = mode_t(newFileMode);
    struct stat existing {};
    // lstat looks at the name itself: a symbolic link there does not lend its target's mode, and
    // the rename replaces the link.
    if (::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

    QByteArray temporary;
    int fd = -1;
    // Only a name already taken is worth another random suffix; another error ends the loop at
    // once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".tmp";
        // The file stays 0600 until fchmod below, which sets the exact mode where open would let
        // the umask take bits away.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        status = errno;
        return false;
    }
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept because close may overwrite errno.
    const int writeError = errno;
    // close comes first in the condition so that the descriptor is given up even when writing
    // failed.
    if (::close(fd) != 0 || !written) {
        status = written ? errno : writeError;
        ::unlink(temporary.constData());
        return false;
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        status = errno;
        ::unlink(temporary.constData());
        return false;
    }
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        status = errno;
        return false;
    }
    const bool synced = ::fsync(dirFd) == 0;
    status = synced ? 0 : errno;
    ::close(dirFd);
    return synced;
}

namespace {

// The names of the temporary files that replacements of directory/name made.
QStringList temporaries(const QString& directory, const QString& name) {
    // The suffix is a 64-bit number in hex without padding, hence 1 to 16 digits: for "a.json",
    // "a.json.1f3.tmp" matches and "a.json.old.tmp" does not.
    const QRegularExpression pattern(u'^' + QRegularExpression::escape(name) + QStringLiteral(R"(\.[0-9a-f]{1,16}\.tmp$)"));
    QStringList found;
    const auto entries = QDir(directory).entryList({name + QStringLiteral(".*.tmp")},
                                                   QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const auto& entry : entries) {
        if (pattern.match(entry).hasMatch()) found.append(entry);
    }
    return found;
}

}  // namespace

void AtomicFile::removeStaleTemporaries(const QString& directory, const QString& name) {
    for (const auto& entry : temporaries(directory, name)) {
        const auto path = QFile::encodeName(directory + u'/' + entry);
        struct stat info {};
        // Checked again right before the removal, since the entry may have changed since the
        // listing.
        if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.constData());
    }
}

bool AtomicFile::hasStaleTemporaries(const QString& directory, const QString& name) {
    return !temporaries(directory, name).isEmpty();
}

}  // namespace tessiv::platform
