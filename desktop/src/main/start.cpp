#include "main/start.h"

#include <cstdio>
#include <optional>

#include "font_pack/jobs.h"
#include "host/folders.h"
#include "host/secret_memory.h"
#include "host/temp_dir.h"
#include "host/thread.h"
#include "kit/assets.h"
#include "kit/picture.h"
#include "main/desktop.h"
#include "packages/install_job.h"
#include "window/fonts.h"

namespace start {

bool protect_process() {
  const bool wiping = host::secret_memory::wipe_library_memory();
  const bool no_dumps = host::secret_memory::forbid_dumps();
  return wiping && no_dumps;
}

std::size_t remove_abandoned_downloads(const std::filesystem::path& temp) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(temp, ec);
  if (ec) return 0;
  return host::remove_abandoned(real, packages::DOWNLOAD_PREFIX) +
         host::remove_abandoned(real, font_pack::DOWNLOAD_PREFIX);
}

window::Options window_options() {
  window::Options options;
  options.title = "Tovana Desktop";
  options.app_name = "Tovana Desktop";
  options.width = 1280;
  options.height = 850;
  options.min_width = 800;
  options.min_height = 600;
  // The window goes without an icon when the embedded one cannot be decoded.
  options.icon = picture::decode_png(assets::window_icon());
  options.font_atlas = [] { return window::fonts::take_prepared(); };
  return options;
}

void prepare() {
  window::fonts::prepare();
  Desktop::prepare_pictures();
}

int run_window(std::string_view pending_launch) {
  // The fonts and pictures are made ready while the window and its context
  // are made; what crashed jobs left in the temporary folder goes meanwhile.
  prepare();
  (void)host::start_detached("tovana-cleanup", [] { (void)remove_abandoned_downloads(host::temp_folder()); });
  const window::Options options = window_options();
  const std::optional<std::string_view> launch =
      pending_launch.empty() ? std::nullopt : std::optional<std::string_view>(pending_launch);
  const std::string error = window::run(
      options, [&](window::Context& ctx) { return std::make_unique<Desktop>(ctx, launch); });
  if (!error.empty()) {
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace start
