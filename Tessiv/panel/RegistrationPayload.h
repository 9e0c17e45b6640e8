#pragma once

#include "panel/PanelRegistrationRequirements.h"

namespace tessiv {

class JsonValue;

// The data of "guest/comm/config" as the registration-requirements operation
// reads it: the three flags count only as true or the integer 1, and a
// captcha site key that is not text fails the reply.
struct RegistrationPayload {
    PanelRegistrationRequirements value;

    static RegistrationPayload fromJson(const JsonValue& value);
};

}  // namespace tessiv
