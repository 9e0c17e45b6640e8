/*
 * Asks the kernel through SO_PEERCRED who is at a socket's other end; a failed call or an answer
 * of another size gives nothing.
 */
#include "ipc/PeerCredentials.h"

#include <sys/socket.h>

namespace tessiv::platform {

std::optional<PeerCredentials> PeerCredentials::of(int socketFd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

}  // namespace tessiv::platform
