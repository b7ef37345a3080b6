// Installation of the verified font pack into the user's font folder as one
// folder, and the check whether that folder is present and intact.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "tovana_fontpack/installed.h"
#include "tovana_fontpack/manifest.h"
#include "tovana_fontpack/result.h"

namespace tovana_fontpack {

// The name of the install lock file in the resolved font folder, and the
// name prefix of the staging folder beside it.
inline constexpr std::string_view LOCK_FILE = ".tovana-thai-install.lock";
inline constexpr std::string_view STAGING_PREFIX = ".tovana-fontpack-";

// The user's font folder ($XDG_DATA_HOME/fonts, else ~/.local/share/fonts),
// neither created nor resolved; "Home folder unavailable" without a home.
Result<std::filesystem::path> user_font_directory();

// Verifies the archive at `archive` and installs the pack into the user's
// font folder; an intact pack already there is reported as it is. The
// archive is only read.
Result<Installed> install(const std::filesystem::path& archive);

// The same into the font folder `font_directory`. The pack's files go into
// a staging folder beside the resolved font folder, which one rename then
// moves into place. Each member is written there as soon as it has passed
// its own checks, while later members are still being checked, and every
// written file is flushed to permanent storage once the whole archive has
// passed; the failure reported is the one that writing and then flushing
// each member in turn, in archive order, would meet first.
Result<Installed> install_at(const std::filesystem::path& font_directory, const std::filesystem::path& archive);

// Whether the pack is in the user's font folder: nothing when there is no
// pack folder, the record when it is present and intact, a message when it
// is damaged or cannot be checked. Writes nothing and takes no lock.
Result<std::optional<Installed>> installed_status();

// Proves that `root` holds exactly "manifest.json" (the built-in manifest
// text) and every file of `entries` with its size and digest, and nothing
// else but folders. Reads only.
Status verify_tree(const std::filesystem::path& root, std::span<const Entry> entries);

}  // namespace tovana_fontpack
