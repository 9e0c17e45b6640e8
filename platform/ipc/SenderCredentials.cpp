/*
 * Reads bytes and the control messages that came with them in one recvmsg call. The credentials
 * among those messages become the receipt's sender, while passed descriptors are closed and spoil
 * the receipt. enable() has to come first, or the kernel attaches no credentials.
 */
#include "ipc/SenderCredentials.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace tessiv::platform {

bool SenderCredentials::enable(int socketFd) {
    const int on = 1;
    return ::setsockopt(socketFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

SenderCredentials::Receipt SenderCredentials::receive(int socketFd, qsizetype maximum) {
    Receipt receipt;
    receipt.bytes.resize(maximum);
    struct iovec data {receipt.bytes.data(), size_t(maximum)};
    // Room for the credentials and for as many descriptors as a peer may
    // pass in one message, so that none stays open here unseen.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(253 * sizeof(int))];
    struct msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = -1;
    do {
        // Descriptors are installed close-on-exec from the start, so a child started by another
        // thread before they are closed below does not keep them.
        n = ::recvmsg(socketFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        receipt.bytes.clear();
        receipt.status = errno == EAGAIN || errno == EWOULDBLOCK ? Status::WouldBlock : Status::Failed;
        return receipt;
    }
    receipt.bytes.resize(n);
    // Truncated control data means that something did not fit, which is treated like passed
    // descriptors.
    bool passedDescriptors = (message.msg_flags & MSG_CTRUNC) != 0;
    for (auto* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) continue;
        if (header->cmsg_type == SCM_RIGHTS) {
            passedDescriptors = true;
            // The header's own length is taken off first: with a 16-byte header, a cmsg_len of 24
            // leaves 8 bytes, two descriptors.
            const auto count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                // Copied bytewise, as the control data is not to be read through a cast pointer.
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (fd >= 0) ::close(fd);
            }
        } else if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
            struct ucred credentials {};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            // Bytes written before stamping was on carry PID 0.
            if (credentials.pid > 0) {
                receipt.sender = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
            }
        }
    }
    // Decided after the loop, so that the descriptors in each control message are closed before
    // the receipt fails.
    if (passedDescriptors) {
        receipt.status = Status::Failed;
    } else {
        // Zero bytes mean the end of the stream only if at least one was asked for, so maximum
        // must be above 0.
        receipt.status = n == 0 ? Status::Closed : Status::Data;
    }
    return receipt;
}

}  // namespace tessiv::platform
