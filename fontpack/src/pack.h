// The pack a call works against: the manifest text and the archive's digest.
// The public entry points use the built-in pack; tests pass packs of their
// own through the same code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovana_fontpack/archive.h"
#include "tovana_fontpack/installed.h"
#include "tovana_fontpack/manifest.h"
#include "tovana_fontpack/result.h"
#include "zip_names.h"

struct zip;  // libzip's archive handle, zip_t

namespace tovana_fontpack::detail {

struct Pack {
  std::string_view manifest_text;  // the manifest, byte for byte
  std::string_view archive_sha256;  // lowercase hexadecimal digest of the whole archive
  std::uint64_t archive_bytes = ARCHIVE_BYTES;
  // For tests: how many workers read the archive's members (0: as many as
  // archive_workers() gives), and a step that the worker reading a member
  // runs before the member's checks, with the worker and the member's index.
  std::size_t workers = 0;
  std::function<void(std::size_t worker, std::size_t index)> before_member = {};
};

// The pack compiled into the library.
Pack builtin_pack();

Result<Manifest> manifest(const Pack& pack);

// Where the contents of the archive's checked members go. `room` and `take`
// are called from several threads at once, never twice for one member.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // The archive holds `count` members; called once, before any member is read.
  virtual void expect(std::size_t count) = 0;
  // Room for the `size` bytes of member `index`, asked by worker `worker`
  // (below the worker count given to check_archive); a smaller room when
  // there is no memory for it.
  virtual std::span<std::uint8_t> room(std::size_t worker, std::size_t index, std::size_t size) = 0;
  // Member `index`, named `name`, passed every check; `contents` is the room
  // given for it, filled.
  virtual void take(std::size_t worker, std::size_t index, const std::string& name,
                    std::span<const std::uint8_t> contents) = 0;
};

// Whether libzip's entries of `zip`, opened over `bytes`, are the records
// `records` that zip_names read from the same bytes, in every field that
// says which bytes a member is, whether they are encrypted and what kind of
// file they make. check_archive refuses an archive where they are not.
bool agrees(zip* zip, std::span<const std::uint8_t> bytes, const std::vector<zip_names::Record>& records);

// How many workers check the archive's members: the usable cores, at most 8.
std::size_t archive_workers();

// How many workers check the members of `pack`'s archive: its own count when
// it sets one, else archive_workers().
std::size_t archive_workers(const Pack& pack);

// The checks of verified_archive, with up to `workers` threads reading
// members at once; each member that passes goes to `sink`. The failure
// reported is the one that the checks made one member after the other
// would meet first; members after a failed one may have reached `sink`.
Status check_archive(const std::filesystem::path& archive, std::span<const Entry> entries, const Pack& pack,
                     MemberSink& sink, std::size_t workers);
Result<std::vector<Member>> verified_archive(const std::filesystem::path& archive, std::span<const Entry> entries,
                                             const Pack& pack);
Status verify_tree(const std::filesystem::path& root, std::span<const Entry> entries, const Pack& pack);
// install_at against `pack`, in this order: the manifest; the font folder,
// created and resolved; the install lock, taken without waiting; staging
// leftovers removed; an existing pack folder verified and reported, never
// replaced. Otherwise the staging folder is made and the archive checked;
// each member that passes its checks is written into the staging folder by
// the worker that read it (created exclusively, written whole, its
// write-back started), and after the whole archive has passed, every
// written file is flushed (a full synchronisation), a few at a time. The
// failure reported is the first that the steps one after the other meet:
// the archive's; then a missing parent or the staging folder's; then, member
// by member in archive order, its write and then its flush. Then the
// staging folder is verified, renamed onto the pack folder (never replacing
// one) and the pack folder verified again. On any failure before the rename
// the staging folder is removed.
Result<Installed> install_at(const std::filesystem::path& font_directory, const std::filesystem::path& archive,
                             const Pack& pack);
Result<std::optional<Installed>> installed_status_at(const std::filesystem::path& font_directory, const Pack& pack);

}  // namespace tovana_fontpack::detail
