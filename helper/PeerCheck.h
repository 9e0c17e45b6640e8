#pragma once

#include "codesign/CodeRequirement.h"

#include <optional>
#include <sys/types.h>

namespace tessiv::helper {

// Who is on the other end of an accepted connection: its user ID when the
// process still runs the executable that meets the client requirement.
class PeerCheck {
public:
    explicit PeerCheck(platform::CodeRequirement requirement) : m_requirement(std::move(requirement)) {}

    // The peer's effective user ID; nothing when the peer is refused: its
    // executable is unsigned or signed otherwise, or it exited or ran
    // another program while it was checked.
    std::optional<uid_t> admit(int socketFd) const;

private:
    platform::CodeRequirement m_requirement;
};

}  // namespace tessiv::helper
