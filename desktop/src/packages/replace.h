// Putting a checked bundle in place of the installed one: renames that never
// overwrite anything, relative to parent folders whose identity was checked,
// and a replacement that verifies the result and rolls back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/temp_dir.h"
#include "packages/result.h"

namespace packages {

// Renames `from` to `to` only when nothing exists at `to`. Both parents must
// be free of links and still be the folders at their paths when the rename
// runs. A failure gives a message; an existing target gives the system's
// text for an existing file and changes nothing.
Status mac_rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps the two existing names `first` and `second` in one atomic step, with
// the same parent checks. Neither name is ever missing, so a bundle being
// replaced is at its place, old or new, at every moment.
Status mac_rename_exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// Receives the installed bundle's path once the new bundle is in place.
using InstalledCheck = std::function<Status(const std::filesystem::path& installed)>;

// Replaces the bundle at `destination` (whose tree hash the caller recorded
// as `previous_hash`, or none for a first installation) with `new_bundle`,
// which lies directly in `staging`, checks it with `verify` and rolls back
// on any failure. The installed bundle moves to "previous.app" and a
// rejected new one to "failed-new.app" inside the staging folder.
//
// Success hands the staging folder (with "previous.app") back. On failure the
// message says what failed; when anything had moved, the staging folder is
// kept for recovery and the message ends with "; previous bundle restored: "
// true or false and "; recovery: " and its path, otherwise it is removed.
Result<host::TempDir> mac_atomic_replace(host::TempDir staging, const std::filesystem::path& new_bundle,
                                         const std::filesystem::path& destination,
                                         const std::optional<std::string>& previous_hash,
                                         const InstalledCheck& verify);

}  // namespace packages
