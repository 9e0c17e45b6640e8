#include "update/UpdatePackage.h"

#include "update/MacOSUpdateError.h"

#include "codesign/SignedPackage.h"

#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {

namespace {

using Kind = MacOSUpdateError::Kind;

[[noreturn]] void invalid() { throw MacOSUpdateError(Kind::invalidImage); }

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The components of an archive path: relative, no empty, "." or ".."
// component, within the depth limit. Nothing when the path is unsafe.
std::optional<QStringList> components(const char* path, int depth) {
    if (!path || !*path) return std::nullopt;
    QString text = QString::fromUtf8(path);
    if (text.toUtf8() != QByteArray(path) || text.startsWith(u'/')) return std::nullopt;
    while (text.endsWith(u'/')) text.chop(1);
    const auto parts = text.split(u'/', Qt::KeepEmptyParts);
    if (parts.isEmpty() || parts.size() > depth) return std::nullopt;
    for (const auto& part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..") return std::nullopt;
    }
    return parts;
}

// Whether a link placed at `parts` with this target stays inside the root.
bool linkStaysInside(const QStringList& parts, const char* target) {
    if (!target || !*target || target[0] == '/') return false;
    const QString text = QString::fromUtf8(target);
    if (text.toUtf8() != QByteArray(target)) return false;
    qsizetype level = parts.size() - 1;  // the link's own folder
    for (const auto& part : text.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"..") {
            if (--level < 0) return false;
        } else if (part != u".") {
            ++level;
        }
    }
    return true;
}

// Whether a link at `parts` with this target stays inside the root once
// resolved against what is unpacked: walking the target from the link's
// folder, no component before the last may be a link (".." after a link is
// the link target's parent, not the folder's), and ".." never climbs above
// the root. A last component that is a link is itself checked on its own.
bool linkResolvesInside(int root, const QStringList& parts, const QByteArray& target) {
    if (target.isEmpty() || target.startsWith('/')) return false;
    QStringList path = parts.mid(0, parts.size() - 1);
    const auto components = QString::fromUtf8(target).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString& part = components[i];
        if (part == u".") continue;
        if (part == u"..") {
            if (path.isEmpty()) return false;
            path.removeLast();
            continue;
        }
        path.push_back(part);
        if (i + 1 == components.size()) break;
        struct stat status {};
        const QByteArray relative = QFile::encodeName(path.join(u'/'));
        if (::fstatat(root, relative.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            return false;
    }
    return true;
}

// Opens the folder that holds an entry, walking from the root without
// following a link; every folder on the way must exist already.
Descriptor parentOf(int root, const QStringList& parts) {
    Descriptor current(::dup(root));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        Descriptor next(::openat(current.get(), QFile::encodeName(parts[i]).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) invalid();
        current = std::move(next);
    }
    return current;
}

void writeFile(archive* tar, int parent, const QByteArray& name, mode_t mode, qint64 size, qint64& budget) {
    Descriptor out(::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) invalid();
    qint64 written = 0;
    for (;;) {
        const void* block = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(tar, &block, &length, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || offset != written || qint64(length) > budget) invalid();
        const char* p = static_cast<const char*>(block);
        for (size_t left = length; left > 0;) {
            const auto n = ::write(out.get(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) invalid();
            p += n;
            left -= size_t(n);
        }
        written += qint64(length);
        budget -= qint64(length);
    }
    if (written != size || ::fchmod(out.get(), (mode & 0111) ? 0755 : 0644) != 0) invalid();
}

}  // namespace

void UpdatePackage::extract(const QString& package, const QString& volume, const std::vector<QByteArray>& trustedKeys,
                            const Limits& limits) {
    const Descriptor file(
        ::open(QFile::encodeName(package).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) invalid();
    const auto opened = platform::SignedPackage::open(file.get(), trustedKeys);
    switch (opened.failure) {
    case platform::SignedPackage::Failure::none: break;
    case platform::SignedPackage::Failure::untrusted: throw MacOSUpdateError(Kind::invalidSignature);
    default: invalid();
    }

    const QByteArray target = QFile::encodeName(volume);
    if (::mkdir(target.constData(), 0700) != 0) invalid();
    const Descriptor root(::open(target.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0 || ::lseek(file.get(), off_t(opened.payloadOffset), SEEK_SET) != off_t(opened.payloadOffset)) {
        invalid();
    }

    std::unique_ptr<archive, ArchiveFree> tar(archive_read_new());
    if (!tar || archive_read_support_format_tar(tar.get()) != ARCHIVE_OK ||
        archive_read_open_fd(tar.get(), file.get(), 1 << 16) != ARCHIVE_OK) {
        invalid();
    }
    int entries = 0;
    qint64 budget = limits.bytes;
    std::vector<QStringList> folders;
    std::vector<std::pair<QStringList, QByteArray>> links;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(tar.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK || ++entries > limits.entries) invalid();
        const auto parts = components(archive_entry_pathname(entry), limits.depth);
        const mode_t mode = archive_entry_mode(entry);
        if (!parts || archive_entry_hardlink(entry) || (mode & (S_ISUID | S_ISGID | S_ISVTX))) invalid();
        const Descriptor parent = parentOf(root.get(), *parts);
        const QByteArray name = QFile::encodeName(parts->last());
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            if (::mkdirat(parent.get(), name.constData(), 0700) != 0) invalid();
            folders.push_back(*parts);
            break;
        case AE_IFLNK:
            if (!linkStaysInside(*parts, archive_entry_symlink(entry)) ||
                ::symlinkat(archive_entry_symlink(entry), parent.get(), name.constData()) != 0) {
                invalid();
            }
            links.emplace_back(*parts, QByteArray(archive_entry_symlink(entry)));
            break;
        case AE_IFREG: {
            const qint64 size = archive_entry_size(entry);
            if (!archive_entry_size_is_set(entry) || size < 0 || size > budget) invalid();
            writeFile(tar.get(), parent.get(), name, mode, size, budget);
            break;
        }
        default:
            invalid();
        }
    }
    // A later link can change where an earlier one leads: every link is
    // judged again against the whole tree.
    for (const auto& [parts, linkTarget] : links)
        if (!linkResolvesInside(root.get(), parts, linkTarget)) invalid();
    // Folders stay private while they fill; each gets its final mode last.
    for (const auto& parts : folders) {
        const Descriptor parent = parentOf(root.get(), parts);
        if (::fchmodat(parent.get(), QFile::encodeName(parts.last()).constData(), 0755, 0) != 0) invalid();
    }
    if (::fchmod(root.get(), 0700) != 0) invalid();
}

}  // namespace tessiv
