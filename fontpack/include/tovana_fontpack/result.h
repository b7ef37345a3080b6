// The result of a font pack call: a value, or the English message that
// callers pass on unchanged (the desktop shows its own Thai texts for them).
#pragma once

#include "host/result.h"

namespace tovana_fontpack {

using host::fail;
using host::Failure;
using host::Result;
using host::Status;

}  // namespace tovana_fontpack
