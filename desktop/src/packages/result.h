// The result of a step of the update, install and launch path: a value, or
// the human-readable message that callers pass on unchanged.
#pragma once

#include "host/result.h"

namespace packages {

using host::fail;
using host::Failure;
using host::Result;
using host::Status;

}  // namespace packages
