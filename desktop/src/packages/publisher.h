// The checks that only the system's tools can answer: whether an app bundle
// is signed by the maker and notarized, and whether an app is running.
#pragma once

#include <filesystem>
#include <string>

#include "host/world.h"
#include "kit/catalog.h"
#include "packages/result.h"

namespace mac_publisher {

using packages::Status;

// The code-signing and assessment tools and the maker's team identifier.
struct Tools {
  std::string codesign;
  std::string spctl;
  std::string team_id;

  static Tools from_world(const host::World& world);
};

// Success when the bundle at `bundle` (no links on its path) passes the deep,
// strict signature verification, its signature details name the maker's
// team and a Developer ID Application authority and are not ad hoc, and the
// assessment accepts it as a notarized Developer ID app. A tool's failure
// gives the runner's message; a signature that is not the maker's gives
// "Expected notarized M TEV Developer ID application". The first form uses
// the world's tools.
Status verify(const std::filesystem::path& bundle);
Status verify(const std::filesystem::path& bundle, const Tools& tools);

}  // namespace mac_publisher

namespace platform {

using packages::Status;

// Success unless the process list shows the app running: a line (white space
// trimmed) that ends with "/<name>.app/Contents/MacOS/<code name>", or whose
// last path component is the code name. A running app gives "Close the
// application before installing its update". The first form runs the
// world's process-list tool.
Status ensure_not_running(const catalog::AppSpec& app);
Status ensure_not_running(const catalog::AppSpec& app, const std::string& ps_tool);

}  // namespace platform
