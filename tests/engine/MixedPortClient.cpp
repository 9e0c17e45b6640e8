/*
 * Builds proxy handshakes and drives blocking client sockets through a mixed port. A test opens a
 * tunnel with a request from one of the two builders, then passes the descriptor to the send,
 * wait, read or reset helpers. Failures come back as -1, a short count, false or a marker in the
 * returned bytes, and the receive and send timeouts set on connecting bound each blocking call.
 */
#include "MixedPortClient.h"

#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include <QDeadlineTimer>
#include <QThread>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>

namespace tessiv::testing {

QByteArray connectRequest(const QByteArray& host, int port) {
    return "CONNECT " + host + ':' + QByteArray::number(port) + " HTTP/1.1\r\n\r\n";
}

QByteArray socksRequest(char type, const QByteArray& address, int port) {
    // The explicit length is needed because the literal contains zero bytes: read as a C string it
    // would stop after two.
    QByteArray request("\x05\x01\x00\x05\x01\x00", 6);
    request += type;
    // Only a name carries a length, and in a single byte, so it can have at most 255 bytes.
    if (type == 0x03) request += char(address.size());
    // The port goes out high byte first: 443 becomes 0x01 0xbb.
    return request + address + char(port >> 8) + char(port & 0xff);
}

int connectToMixedPort(int mixedPort) {
    const int fd = connectLoopback(mixedPort);
    if (fd < 0) return -1;
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

int openTunnel(int mixedPort, const QByteArray& handshake, qsizetype answerSize) {
    const int fd = connectToMixedPort(mixedPort);
    if (fd < 0) return -1;
    QByteArray answer(answerSize, Qt::Uninitialized);
    // MSG_WAITALL gathers an answer that arrives in parts, and asking for exactly its size leaves
    // later tunnel bytes unread. Only the length is checked, not the content.
    if (::send(fd, handshake.constData(), size_t(handshake.size()), MSG_NOSIGNAL) != handshake.size() ||
        ::recv(fd, answer.data(), size_t(answer.size()), MSG_WAITALL) != answer.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

qsizetype sendEverything(int fd, QByteArrayView bytes) {
    qsizetype at = 0;
    for (ssize_t n;
         at < bytes.size() && (n = ::send(fd, bytes.data() + at, size_t(bytes.size() - at), MSG_NOSIGNAL)) > 0;) {
        at += n;
    }
    return at;
}

void resetConnection(int fd) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

bool waitAcknowledged(int fd) {
    const QDeadlineTimer deadline(kPatientMs);
    for (int queued = 0; !deadline.hasExpired(); QThread::msleep(1)) {
        // The count covers bytes sent but not yet acknowledged as well as those still unsent.
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return false;
        if (queued == 0) return true;
    }
    return false;
}

bool resetOnceTaken(const std::vector<int>& clients, QByteArrayView bytes) {
    bool taken = true;
    // The call stands left of `&& taken` so that it runs for every client even after one has
    // failed. The descriptors are closed in either case and must not be used afterwards.
    for (const int fd : clients) taken = sendEverything(fd, bytes) == bytes.size() && taken;
    for (const int fd : clients) taken = waitAcknowledged(fd) && taken;
    for (const int fd : clients) resetConnection(fd);
    return taken;
}

QByteArray readToEnd(int fd) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            bytes.append(buffer, n);
        } else {
            // Zero is an orderly close, and EAGAIN means the receive timeout ran out; a reset
            // falls under the last case.
            return bytes + (n == 0 ? "<end>" : errno == EAGAIN ? "<stalled>" : "<failed>");
        }
    }
}

}  // namespace tessiv::testing
