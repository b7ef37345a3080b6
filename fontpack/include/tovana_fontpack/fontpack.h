// The Thai font pack library: the built-in manifest, archive verification
// and installation into the user's font folder.
#pragma once

#include "tovana_fontpack/archive.h"
#include "tovana_fontpack/install.h"
#include "tovana_fontpack/installed.h"
#include "tovana_fontpack/manifest.h"
#include "tovana_fontpack/result.h"
