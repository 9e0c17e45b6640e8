/*
 * Hands a URL to a browser through a short-lived HTML file that forwards to it. create writes the
 * file privately, then puts an inotify watch on it and returns an object that owns both. Each
 * finished read starts a short pause and another open cancels it; when the pause or the overall
 * limit runs out, the file is deleted and removed() is emitted. Pages left by processes that have
 * ended are recognised by the PID and start time in their names and deleted by removeStale.
 */
#include "RedirectPage.h"

#include "process/ProcessIdentity.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::platform {

namespace {

// Works on a list of allowed characters; the rest become numeric references, so "&" turns into
// "&#38;" and a quote cannot end the attribute. It goes byte by byte, which suits the ASCII that a
// fully encoded URL consists of.
QByteArray escapedForHtml(const QByteArray& text) {
    QByteArray out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           byte == '/' || byte == ':' || byte == '.' || byte == '-' || byte == '_' || byte == '#' ||
                           byte == '%' || byte == '~';
        out += plain ? QByteArray(1, c) : "&#" + QByteArray::number(byte) + ';';
    }
    return out;
}

bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A page's name: "tessiv-page-", its maker's PID and start time, 32 random
// hexadecimal digits, ".html".
QByteArray pageName(pid_t pid, const QByteArray& started, const QByteArray& random) {
    // makerOf must accept what this builds: 16 random bytes give the 32 digits its pattern asks
    // for.
    return "tessiv-page-" + QByteArray::number(pid) + '-' + started + '-' + random.toHex() + ".html";
}

// The maker's PID and start time from a page's name; nothing for any other name.
std::optional<std::pair<pid_t, QByteArray>> makerOf(const char* name) {
    static const QRegularExpression pattern(QStringLiteral("^tessiv-page-([1-9][0-9]{0,9})-([0-9]{1,20})-[0-9a-f]{32}\\.html$"));
    const auto match = pattern.match(QString::fromLatin1(name));
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    // Ten digits can exceed pid_t: 9999999999 matches the pattern but is refused here instead of
    // being cut to some other PID.
    if (!ok || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return std::pair{pid_t(pid), match.captured(2).toLatin1()};
}

}  // namespace

int RedirectPage::removeStale(const QString& folder) {
    const int directory = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return 0;
    // On success the stream owns the descriptor, which stays usable for the calls below until
    // closedir.
    DIR* entries = ::fdopendir(directory);
    if (!entries) {
        ::close(directory);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const auto maker = makerOf(entry->d_name);
        if (!maker) continue;
        struct stat status {};
        // Only regular files of the current user are touched, whatever their name says.
        if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid()) {
            continue;
        }
        // The PID alone is not enough, since it can be reused; a later process with the same
        // number has another start time. When no start time is found, the comparison is unequal
        // and the page goes.
        if (ProcessIdentity::startTime(maker->first) == maker->second) continue;
        if (::unlinkat(directory, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(entries);
    return removed;
}

QByteArray RedirectPage::html(const QUrl& target) {
    const QByteArray address = escapedForHtml(target.toEncoded(QUrl::FullyEncoded));
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           address +
           "\">\n<title></title></head>\n"
           "<body><a href=\"" +
           address + "\">&#8594;</a></body></html>\n";
}

// Returns null on failure, after deleting a file it had already created.
std::unique_ptr<RedirectPage> RedirectPage::create(const QString& folder, const QUrl& target, Timing timing) {
    if (folder.isEmpty() || !target.isValid()) return nullptr;
    static const std::optional<QByteArray> started = ProcessIdentity::startTime(::getpid());
    if (!started) return nullptr;
    std::array<quint32, 4> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QByteArray name =
        pageName(::getpid(), *started, QByteArray(reinterpret_cast<const char*>(random.data()), sizeof random));
    const QString path = folder + u'/' + QString::fromLatin1(name);
    const QByteArray file = QFile::encodeName(path);
    // O_EXCL makes the open fail if the name exists, so an existing file or link is never written
    // to.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, html(target));
    // close comes first in the condition so that the descriptor is closed even when writing
    // failed.
    if (::close(fd) != 0 || !written) {
        ::unlink(file.constData());
        return nullptr;
    }
    // Watched only from here: our own writing is not a read.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, file.constData(), IN_OPEN | IN_CLOSE_NOWRITE | IN_DELETE_SELF) < 0) {
        if (watch >= 0) ::close(watch);
        ::unlink(file.constData());
        return nullptr;
    }
    return std::unique_ptr<RedirectPage>(new RedirectPage(path, watch, timing));
}

// Takes ownership of the watch descriptor. The limit runs from the start and is not extended by
// reads, while the settle timer waits for the first one to finish.
RedirectPage::RedirectPage(QString path, int watch, Timing timing) : m_path(std::move(path)), m_watch(watch) {
    m_notifier = new QSocketNotifier(m_watch, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RedirectPage::readEvents);
    m_settle.setSingleShot(true);
    m_settle.setInterval(timing.settle);
    m_limit.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &RedirectPage::remove);
    connect(&m_limit, &QTimer::timeout, this, &RedirectPage::remove);
    m_limit.start(timing.limit);
}

// Deletes a page that is still there, without emitting removed().
RedirectPage::~RedirectPage() {
    if (!m_removed) ::unlink(QFile::encodeName(m_path).constData());
    if (m_watch >= 0) ::close(m_watch);
}

void RedirectPage::readEvents() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // The descriptor is non-blocking, so this drains all queued events and ends when none are
    // left.
    while ((n = ::read(m_watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // While a reader holds the page it stays; after the last read the
            // pause starts again.
            if (event->mask & IN_OPEN) m_settle.stop();
            if (event->mask & IN_CLOSE_NOWRITE) m_settle.start();
            if (event->mask & (IN_DELETE_SELF | IN_IGNORED)) remove();
            // Records vary in length: the fixed part is followed by len bytes of name.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

void RedirectPage::remove() {
    // Both timers and a deletion event can lead here, so the flag makes sure that removed() is
    // emitted only once.
    if (m_removed) return;
    m_removed = true;
    m_settle.stop();
    m_limit.stop();
    if (m_notifier) m_notifier->setEnabled(false);
    ::unlink(QFile::encodeName(m_path).constData());
    Q_EMIT removed();
}

}  // namespace tessiv::platform
