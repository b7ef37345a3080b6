#include "packages/platform.h"

namespace platform {

Status trusted(const catalog::AppSpec& app) {
  for (const catalog::AppSpec& row : catalog::APPS) {
    if (row.id == app.id && row.name == app.name && row.code_name == app.code_name && row.alias == app.alias) {
      return {};
    }
  }
  return packages::fail("Unknown application identity");
}

}  // namespace platform
