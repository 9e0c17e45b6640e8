/*
 * Removes and copies directory trees, walking them through open directory descriptors and names
 * relative to these, so that a path renamed midway does not lead the walk elsewhere. Neither walk
 * follows links or enters another file system. Removal goes on past a failure and deletes what it
 * can, while copying stops at the first failure and leaves the partial copy for the caller to
 * remove.
 */
#include "update/TreeOperations.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessiv::update {

namespace {

// The root's entries are handled at depth 0, and going deeper than 256 fails. This bounds the
// recursion and the descriptors held open: one per level when removing, two when copying.
constexpr int kMaximumDepth = 256;

// Closes its descriptor at the end of the scope. It may hold a negative value from a failed open,
// so callers test get() first.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The names in an open directory, "." and ".." left out.
bool listNames(int directoryFd, std::vector<std::string>& names) {
    // closedir closes the descriptor it was given, so the caller's own stays open. The duplicate
    // shares its read position, so a second listing of the same descriptor would start at the end.
    const int copy = ::dup(directoryFd);
    DIR* directory = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!directory) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    const bool ok = errno == 0;
    ::closedir(directory);
    return ok;
}

bool removeInside(int directoryFd, dev_t device, int depth) {
    if (depth > kMaximumDepth) return false;
    std::vector<std::string> names;
    // The names are collected before anything is deleted, so the deletions cannot disturb the
    // listing.
    if (!listNames(directoryFd, names)) return false;
    bool ok = true;
    for (const auto& name : names) {
        struct stat status {};
        if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that has vanished meanwhile counts as removed.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // Another device number means something is mounted here; its contents are left alone
            // and the removal reports failure.
            if (status.st_dev != device) {
                ok = false;
                continue;
            }
            Descriptor child(::openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // A directory must be empty before AT_REMOVEDIR works, so its contents go first.
            if (child.get() < 0 || !removeInside(child.get(), device, depth + 1) ||
                ::unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
            }
        } else if (::unlinkat(directoryFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

bool copyFile(int fromDirectory, int toDirectory, const char* name, const struct stat& status) {
    Descriptor in(::openat(fromDirectory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // The name could have been given to another file since the caller's fstatat; the same inode
    // and device show that this is the file examined.
    if (in.get() < 0 || ::fstat(in.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
        opened.st_dev != status.st_dev || !S_ISREG(opened.st_mode)) {
        return false;
    }
    // Any execute bit gives 0755, otherwise 0644: 0700 becomes 0755 and 0640 becomes 0644. Other
    // bits, such as setuid, are not carried over.
    const mode_t mode = (status.st_mode & 0111) ? 0755 : 0644;
    Descriptor out(::openat(toDirectory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) return false;
    char buffer[1 << 16];
    for (;;) {
        auto n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        // write may take less than asked: after 40000 of 65536 bytes, the loop goes on with the
        // remaining 25536.
        for (const char* p = buffer; n > 0;) {
            const auto written = ::write(out.get(), p, size_t(n));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            p += written;
            n -= written;
        }
    }
    // The umask may have narrowed the mode given at creation.
    return ::fchmod(out.get(), mode) == 0;
}

bool copyInside(int fromDirectory, int toDirectory, dev_t device, int depth) {
    if (depth > kMaximumDepth) return false;
    std::vector<std::string> names;
    if (!listNames(fromDirectory, names)) return false;
    for (const auto& name : names) {
        struct stat status {};
        if (::fstatat(fromDirectory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (status.st_dev != device) return false;
        if (S_ISDIR(status.st_mode)) {
            // Private to the user while it fills; 0755 is set once the contents are complete,
            // whatever mode the source had.
            if (::mkdirat(toDirectory, name.c_str(), 0700) != 0) return false;
            Descriptor from(::openat(fromDirectory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Descriptor to(::openat(toDirectory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (from.get() < 0 || to.get() < 0 || !copyInside(from.get(), to.get(), device, depth + 1) ||
                ::fchmod(to.get(), 0755) != 0) {
                return false;
            }
        } else if (S_ISLNK(status.st_mode)) {
            // The spare byte reveals a target that grew after fstatat: for a size of 10 the buffer
            // holds 11, and a read of 11 is refused as possibly cut short.
            std::string target(size_t(status.st_size) + 1, '\0');
            const auto n = ::readlinkat(fromDirectory, name.c_str(), target.data(), target.size());
            if (n < 0 || size_t(n) >= target.size()) return false;
            target.resize(size_t(n));
            // The link's text is copied unchanged, so a relative link inside the tree points
            // inside the copy.
            if (::symlinkat(target.c_str(), toDirectory, name.c_str()) != 0) return false;
        } else if (S_ISREG(status.st_mode)) {
            if (!copyFile(fromDirectory, toDirectory, name.c_str(), status)) return false;
        } else {
            // FIFOs, sockets and devices make the whole copy fail; they are not skipped.
            return false;
        }
    }
    return true;
}

}  // namespace

bool removeTree(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0) return errno == ENOENT;
    // A link given as `path` is itself deleted and its target left alone.
    if (!S_ISDIR(status.st_mode)) return ::unlink(native.constData()) == 0 || errno == ENOENT;
    {
        Descriptor directory(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (directory.get() < 0) return false;
        // The result is not needed: if anything is left inside, the rmdir below fails.
        removeInside(directory.get(), status.st_dev, 0);
    }
    return ::rmdir(native.constData()) == 0 || errno == ENOENT;
}

bool copyTree(const QString& source, const QString& destination) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    Descriptor in(::open(from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (in.get() < 0 || ::fstat(in.get(), &status) != 0) return false;
    // An existing destination makes this fail, so a copy is never merged into older contents.
    if (::mkdir(to.constData(), 0700) != 0) return false;
    Descriptor out(::open(to.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return out.get() >= 0 && copyInside(in.get(), out.get(), status.st_dev, 0) && ::fchmod(out.get(), 0755) == 0;
}

}  // namespace tessiv::update
