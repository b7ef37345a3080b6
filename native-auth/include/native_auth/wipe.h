// The wiping containers the sign-in library keeps tokens, codes and reply
// bodies in (the host layer's).
#pragma once

#include "host/secure.h"

namespace native_auth {

using host::SecureString;
using SecureBytes = host::SecureBuffer;
using host::wipe;

}  // namespace native_auth
