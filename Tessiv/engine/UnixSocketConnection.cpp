/*
 * Moves bytes between memory and a non-blocking Unix socket, with notifiers standing in for
 * blocking calls. open() starts from a closed state, send() writes what the kernel takes and
 * leaves the rest in m_outgoing for the write notifier, and startReceiving() hands reading to
 * readSome() on each wake-up. close() drops the descriptor, the notifiers and the unsent bytes
 * together, and an m_fd of -1 makes the later steps return at once.
 */
#include "engine/UnixSocketConnection.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessiv {

UnixSocketConnection::~UnixSocketConnection() { close(); }

bool UnixSocketConnection::open(const QString& path) {
    close();
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs a closing zero byte, which the zeroed address supplies, so it must be shorter
    // than sun_path: at most 107 bytes where the array holds 108.
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    int result = 0;
    do {
        result = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // A Unix socket connects at once or not at all; EAGAIN means its queue
    // is full, which counts as unreachable just like a missing file.
    if (result != 0) {
        close();
        return false;
    }
    return true;
}

void UnixSocketConnection::send(const QByteArray& bytes) {
    m_outgoing += bytes;
    writeSome();
}

void UnixSocketConnection::writeSome() {
    if (m_fd < 0) return;
    while (!m_outgoing.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a gone peer into an EPIPE error; without it SIGPIPE would
        // end the process by default.
        const ssize_t n = ::send(m_fd, m_outgoing.constData(), size_t(m_outgoing.size()), MSG_NOSIGNAL);
        if (n > 0) {
            m_outgoing.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writeNotifier) {
                m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
                connect(m_writeNotifier, &QSocketNotifier::activated, this, &UnixSocketConnection::writeSome);
            }
            m_writeNotifier->setEnabled(true);
            return;
        }
        Q_EMIT failed();
        return;
    }
    // A socket with room stays writable, so an enabled notifier would fire on every turn of the
    // loop. sent() may be emitted from within send() itself.
    if (m_writeNotifier) m_writeNotifier->setEnabled(false);
    Q_EMIT sent();
}

void UnixSocketConnection::startReceiving(qsizetype maxBytes) {
    if (m_fd < 0) return;
    m_maxReceive = maxBytes;
    if (!m_readNotifier) {
        m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &UnixSocketConnection::readSome);
    }
    m_readNotifier->setEnabled(true);
}

void UnixSocketConnection::readSome() {
    if (m_fd < 0) return;
    QByteArray chunk(m_maxReceive, Qt::Uninitialized);
    const ssize_t n = ::recv(m_fd, chunk.data(), size_t(chunk.size()), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n > 0) {
        chunk.truncate(n);
        // One receive per wake-up: bytes left over wake the notifier again. Nothing is touched
        // after the signal, as its handler may call close().
        Q_EMIT received(chunk);
        return;
    }
    const bool error = n < 0;
    // A closed peer leaves the socket readable for good, so the notifier would keep firing.
    if (m_readNotifier) m_readNotifier->setEnabled(false);
    Q_EMIT ended(error);
}

void UnixSocketConnection::close() {
    // The notifiers may be delivering the very signal that led here, so they
    // go on the next turn of the loop; the descriptor goes now.
    for (QPointer<QSocketNotifier>* notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
        }
        *notifier = nullptr;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_outgoing.clear();
}

}  // namespace tessiv
