// Work: what a job thread reports to the interface thread. Every job thread
// holds a copy of the Desktop's sender of one unbounded channel, sends a few
// messages by value and ends; the frame logic applies them in arrival order.
// App ids and phase texts are static texts (catalog ids, "fontpack", fixed
// phase texts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "host/channel.h"
#include "packages/platform.h"
#include "packages/release.h"
#include "packages/result.h"
#include "tovana_fontpack/installed.h"

struct Work {
  // The font check: whether the Thai font pack is installed and intact.
  struct FontsChecked {
    packages::Result<bool> result;
  };
  // The font install.
  struct FontsInstalled {
    packages::Result<tovana_fontpack::Installed> result;
  };
  // One app of a refresh: its latest verified release and what is installed.
  struct AppChecked {
    packages::Result<packages::Release> release;
    packages::Result<std::optional<platform::InstalledApp>> installed;
    std::string_view app;
  };
  // The current job's step.
  struct Phase {
    std::string_view app;  // app id or "fontpack"
    std::string_view phase;
  };
  // Download progress of the current job.
  struct Progress {
    std::string_view app;  // app id or "fontpack"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  // The install job's result, sent once, last.
  struct AppInstalled {
    packages::Status result;
    std::string_view app;
  };
  // An app launch's result.
  struct AppLaunched {
    packages::Status result;
    std::string_view app;
  };

  std::variant<FontsChecked, FontsInstalled, AppChecked, Phase, Progress, AppInstalled, AppLaunched> kind;
};

using WorkSender = host::Sender<Work>;
using WorkReceiver = host::Receiver<Work>;
