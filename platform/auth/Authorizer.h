#pragma once

#include <cstdint>

namespace tessiv::platform {

// The right to change the network configuration for the running user. The
// status is 0 on success; kCanceled when the user dismissed a prompt.
class Authorizer {
public:
    static constexpr std::int32_t kCanceled = -60006;

    struct Grant {
        std::int32_t status = 0;
        bool hasReference = true;  // a success without a reference cannot be used
    };

    virtual ~Authorizer();
    // Creates a new authorization with the right granted.
    virtual Grant create() = 0;
    // Asks again for the right on the authorization created before.
    virtual Grant copyRights() = 0;
    // Frees the authorization created before.
    virtual void release() = 0;
};

// On Linux the proxy settings changed in process are the user's own desktop
// settings, so the right is granted at once and no prompt is shown.
class LocalAuthorizer final : public Authorizer {
public:
    Grant create() override { return {}; }
    Grant copyRights() override { return {}; }
    void release() override {}
};

}  // namespace tessiv::platform
