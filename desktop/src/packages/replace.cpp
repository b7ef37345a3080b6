#include "packages/replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "host/files.h"
#include "host/io_error.h"
#include "packages/platform.h"
#include "packages/tree_hash.h"

namespace packages {
namespace {

namespace fs = std::filesystem;

enum class RenameKind { exclusive, exchange };

// Opens `parent` as a folder and checks that the open folder is the object
// at that path now (a parent swapped for a link in between is caught).
Result<host::UniqueFd> open_checked_parent(const fs::path& parent) {
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(parent, O_RDONLY | O_DIRECTORY, 0, ec);
  if (ec) return fail(host::io_error_text(ec));
  struct stat opened {};
  struct stat at_path {};
  if ((ec = host::stat_fd(fd.get(), opened))) return fail(host::io_error_text(ec));
  if ((ec = host::stat_nofollow(parent, at_path))) return fail(host::io_error_text(ec));
  if (!(host::file_id(opened) == host::file_id(at_path))) return fail("Application parent changed");
  return fd;
}

Status rename_checked(const fs::path& from, const fs::path& to, RenameKind kind) {
  const fs::path from_parent = from.parent_path();
  if (from_parent.empty()) return fail("Missing source parent");
  const fs::path to_parent = to.parent_path();
  if (to_parent.empty()) return fail("Missing destination parent");
  if (Status s = platform::no_links(from_parent); !s) return s;
  if (Status s = platform::no_links(to_parent); !s) return s;

  Result<host::UniqueFd> from_dir = open_checked_parent(from_parent);
  if (!from_dir) return fail(from_dir.error());
  Result<host::UniqueFd> to_dir = open_checked_parent(to_parent);
  if (!to_dir) return fail(to_dir.error());

  if (!from.has_filename()) return fail("Missing source name");
  if (!to.has_filename()) return fail("Missing destination name");
  const std::string from_name = from.filename().string();
  const std::string to_name = to.filename().string();
  const std::error_code ec =
      kind == RenameKind::exclusive
          ? host::rename_exclusive_at(from_dir.value().get(), from_name.c_str(), to_dir.value().get(), to_name.c_str())
          : host::rename_exchange_at(from_dir.value().get(), from_name.c_str(), to_dir.value().get(), to_name.c_str());
  if (ec) return fail(host::io_error_text(ec));
  return {};
}

// The identity of the object at `path`, without following a final link.
std::optional<host::FileId> identity(const fs::path& path) {
  struct stat st {};
  if (host::stat_nofollow(path, st)) return std::nullopt;
  return host::file_id(st);
}

// Whether anything is at `path`, following links.
bool exists_following(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool hashes_as(const fs::path& path, const std::string& expected) {
  Result<std::string> hash = mac_tree_hash(path);
  return hash && hash.value() == expected;
}

}  // namespace

Status mac_rename_exclusive(const fs::path& from, const fs::path& to) {
  return rename_checked(from, to, RenameKind::exclusive);
}

Status mac_rename_exchange(const fs::path& first, const fs::path& second) {
  return rename_checked(first, second, RenameKind::exchange);
}

Result<host::TempDir> mac_atomic_replace(host::TempDir staging, const fs::path& new_bundle,
                                         const fs::path& destination,
                                         const std::optional<std::string>& previous_hash,
                                         const InstalledCheck& verify) {
  // Preparation: a failure here leaves everything as it was; the staging
  // folder goes with its handle.
  const fs::path parent = destination.parent_path();
  if (parent.empty() || !destination.has_filename()) return fail("Missing application parent");
  if (Status s = platform::no_links(parent); !s) return fail(s.error());
  if (Status s = platform::no_links(destination); !s) return fail(s.error());
  if (Status s = platform::no_links(new_bundle); !s) return fail(s.error());
  if (new_bundle.parent_path().empty() || new_bundle.parent_path() != staging.path() || !new_bundle.has_filename()) {
    return fail("Bundle is outside its owned staging directory");
  }
  if (previous_hash) {
    if (!hashes_as(destination, *previous_hash)) return fail("Destination changed while preparing update");
  } else if (exists_following(destination)) {
    return fail("Destination changed while preparing update");
  }
  struct stat st {};
  if (std::error_code ec = host::stat_nofollow(new_bundle, st)) return fail(host::io_error_text(ec));
  const host::FileId new_id = host::file_id(st);
  Result<std::string> new_hash = mac_tree_hash(new_bundle);
  if (!new_hash) return fail(new_hash.error());
  const fs::path previous = staging.path() / "previous.app";
  const fs::path failed_new = staging.path() / "failed-new.app";

  bool previous_moved = false;
  bool new_moved = false;
  // Where the previous bundle lies once it has left the destination.
  fs::path previous_at = new_bundle;

  // The handoff; its first failure is the message of the whole replacement.
  auto handoff = [&]() -> Status {
    if (Status s = platform::no_links(parent); !s) return s;
    if (Status s = platform::no_links(destination); !s) return s;
    if (previous_hash) {
      // One atomic exchange: the destination holds the previous bundle or
      // the new one at every moment, also when the process dies here.
      if (Status s = mac_rename_exchange(new_bundle, destination); !s) return s;
      previous_moved = true;
      new_moved = true;
      if (Status s = mac_rename_exclusive(new_bundle, previous); !s) return s;
      previous_at = previous;
      if (!hashes_as(previous, *previous_hash)) return fail("Previous bundle changed during atomic handoff");
    } else {
      if (Status s = mac_rename_exclusive(new_bundle, destination); !s) return s;
      new_moved = true;
    }

    if (identity(destination) != new_id) return fail("Installed bundle changed during handoff");
    Result<std::string> moved_hash = mac_tree_hash(destination);
    if (!moved_hash) return fail(moved_hash.error());
    if (moved_hash.value() != new_hash.value()) return fail("Installed bundle changed during handoff");

    if (Status s = verify(destination); !s) return s;

    if (identity(destination) != new_id) return fail("Installed bundle changed during verification");
    Result<std::string> verified_hash = mac_tree_hash(destination);
    if (!verified_hash) return fail(verified_hash.error());
    if (verified_hash.value() != new_hash.value()) return fail("Installed bundle changed during verification");
    return {};
  };

  const Status done = handoff();
  if (done) return staging;

  // Rollback. Every step is best effort; what it achieved is reported.
  bool restored = false;
  bool swapped_back = false;
  if (new_moved && identity(destination) == new_id) {
    if (previous_moved && identity(previous_at)) {
      // Atomically again: the previous bundle back in place, the rejected
      // one where the previous bundle was; then give it its name.
      if (mac_rename_exchange(destination, previous_at)) {
        swapped_back = true;
        (void)mac_rename_exclusive(previous_at, failed_new);
      }
    } else {
      (void)mac_rename_exclusive(destination, failed_new);
    }
  }
  if (previous_moved) {
    if (swapped_back) {
      restored = hashes_as(destination, *previous_hash);
    } else if (!exists_following(destination) && mac_rename_exclusive(previous_at, destination)) {
      restored = hashes_as(destination, *previous_hash);
    }
  }
  if (!previous_moved && !new_moved) return fail(done.error());
  const fs::path kept = staging.keep();
  return fail(done.error() + "; previous bundle restored: " + (restored ? "true" : "false") +
              "; recovery: " + kept.string());
}

}  // namespace packages
