#include "font_pack/jobs.h"

namespace font_pack {

Status library_installed_status() { return packages::fail("The Thai font pack cannot be checked in this build"); }

Installation library_install(const std::filesystem::path&) {
  return packages::fail("The Thai font pack cannot be installed in this build");
}

}  // namespace font_pack
