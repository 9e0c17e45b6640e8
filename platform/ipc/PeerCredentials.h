#pragma once

#include <optional>
#include <sys/types.h>

namespace tessiv::platform {

// The credentials of a Unix socket's peer as the kernel recorded them when
// the connection (or, under socket activation, the listener) was made.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    static std::optional<PeerCredentials> of(int socketFd);
};

}  // namespace tessiv::platform
