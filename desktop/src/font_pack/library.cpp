#include "font_pack/jobs.h"

#include <utility>

#include "tovana_fontpack/install.h"

namespace font_pack {

Status library_installed_status() {
  tovana_fontpack::Result<std::optional<tovana_fontpack::Installed>> status = tovana_fontpack::installed_status();
  if (!status) return packages::fail(status.error());
  return std::move(status).value();
}

Installation library_install(const std::filesystem::path& archive) {
  tovana_fontpack::Result<tovana_fontpack::Installed> installed = tovana_fontpack::install(archive);
  if (!installed) return packages::fail(installed.error());
  return std::move(installed).value();
}

}  // namespace font_pack
