#pragma once

#include "auth/Authorizer.h"

namespace tessiv::testing {

// Answers every request with a chosen grant and counts the calls.
class FakeAuthorizer final : public platform::Authorizer {
public:
    Grant grant;
    int created = 0;
    int copied = 0;
    int released = 0;

    Grant create() override {
        ++created;
        return grant;
    }
    Grant copyRights() override {
        ++copied;
        return grant;
    }
    void release() override { ++released; }
};

}  // namespace tessiv::testing
