/*
 * Defines the interface's virtual destructor out of line, in one translation unit.
 */
#include "auth/Authorizer.h"

namespace tessiv::platform {

Authorizer::~Authorizer() = default;

}  // namespace tessiv::platform
