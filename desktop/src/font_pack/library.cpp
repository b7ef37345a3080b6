/*
 * Forwards the jobs' default status and install hooks to the font pack library, adding no checks.
 */
#include "font_pack/jobs.h"

#include "tovana_fontpack/install.h"

namespace font_pack {

Status library_installed_status() {
  return tovana_fontpack::installed_status();
}

Installation library_install(const std::filesystem::path& archive) {
  return tovana_fontpack::install(archive);
}

}  // namespace font_pack
