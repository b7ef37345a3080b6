#include "tovana_fontpack/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/folders.h"
#include "host/locks.h"
#include "host/page_buffer.h"
#include "host/temp_dir.h"
#include "in_order.h"
#include "pack.h"

namespace tovana_fontpack {
namespace {

namespace fs = std::filesystem;
using detail::FirstFailure;
using detail::run_in_order;

constexpr std::string_view kNoHome = "Home folder unavailable";
constexpr std::string_view kInvalidLock = "Invalid font installation lock";
constexpr std::string_view kBusy = "Another font installation is running";
constexpr std::string_view kNoParent = "Font parent unavailable";
constexpr std::string_view kDestinationChanged = "Font pack destination changed while installing";
constexpr std::string_view kLink = "An installed font path is a link";
constexpr std::string_view kUnsupported = "Unsupported installed font file";
constexpr std::string_view kUnexpected = "Unexpected installed font file";
constexpr std::string_view kTooMany = "Too many installed font paths";
constexpr std::string_view kIncomplete = "Installed font pack is incomplete";
constexpr std::string_view kManifestDiffers = "Installed font manifest does not match";
constexpr std::string_view kChecksum = "Installed font checksum does not match";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::size_t kPathAllowance = 100;
constexpr std::size_t kFlushers = 8;

std::error_code last_error() { return {errno, std::system_category()}; }

// The names in one folder, "." and ".." left out.
Result<std::vector<std::string>> list_folder(const fs::path& folder) {
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(folder, O_RDONLY | O_DIRECTORY, 0, ec);
  if (ec) return fail(error(ec));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(error(last_error()));
  (void)fd.release();  // closed with the folder stream
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      const int failure = errno;
      ::closedir(dir);
      if (failure != 0) return fail(error(std::error_code(failure, std::system_category())));
      return names;
    }
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Up to `room.size()` bytes of the regular file at `path` (never following a
// link) into `room`, stopping one byte past the size that the open file
// reports: that size, and how many bytes were read.
struct Read {
  std::uint64_t size = 0;
  std::size_t got = 0;
};

Result<Read> read_at_most(const fs::path& path, std::span<std::uint8_t> room) {
  std::error_code ec;
  host::UniqueFd fd = host::open_nofollow(path, O_RDONLY | O_NONBLOCK, 0, ec);
  if (ec) return fail(error(ec));
  struct stat st {};
  if ((ec = host::stat_fd(fd.get(), st))) return fail(error(ec));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kUnsupported));
  Read out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), out.size + 1));
  while (out.got < want) {
    const long n = host::detail::read_some(fd.get(), room.data() + out.got, want - out.got);
    if (n < 0) return fail(error(last_error()));
    if (n == 0) break;
    out.got += static_cast<std::size_t>(n);
  }
  return out;
}

// The size of the largest file of the pack's manifest.
std::size_t largest_file(std::span<const Entry> entries) {
  std::uint64_t largest = 0;
  for (const Entry& entry : entries) largest = std::max(largest, entry.bytes);
  return static_cast<std::size_t>(largest);
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(error(last_error()));
    if (n == 0) return fail(error(std::error_code(EIO, std::system_category())));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the archive's members into the staging folder while the archive is
// still being checked: each member as soon as it has passed its own checks,
// by the worker that read it, from that worker's one reused buffer. Each
// file is created exclusively and written whole, its write-back started at
// once; finish() then flushes every file to permanent storage, a few at a
// time, so that the file system commits them together. A failure counts only
// once the whole archive has passed, and the one reported is the first in
// archive order, as if each member were written and flushed in turn.
class StagingWriter final : public detail::MemberSink {
 public:
  // Writes nothing when `staging` is null (the staging folder could not be
  // made).
  StagingWriter(const fs::path* staging, std::size_t workers, std::size_t largest)
      : staging_(staging), largest_(largest), buffers_(workers) {}

  void expect(std::size_t count) override { written_.assign(count, fs::path()); }

  std::span<std::uint8_t> room(std::size_t worker, std::size_t, std::size_t size) override {
    host::PageBuffer& buffer = buffers_[worker];
    if (buffer.size() < size) buffer = host::PageBuffer(std::max(size, largest_));
    if (buffer.size() < size) return {};
    return buffer.bytes().first(size);
  }

  void take(std::size_t, std::size_t index, const std::string& name, std::span<const std::uint8_t> contents) override {
    if (staging_ == nullptr || !failures_.before(index)) return;
    if (std::optional<std::string> failed = write(index, name, contents)) failures_.record(index, std::move(*failed));
  }

  // Flushes every written file; the first failure in archive order.
  Status finish() {
    run_in_order("tovana-font-sync", kFlushers, written_.size(), failures_,
                 [&](std::size_t, std::size_t i) -> std::optional<std::string> {
                   std::error_code ec;
                   host::UniqueFd file = host::open_nofollow(written_[i], O_RDONLY, 0, ec);
                   if (!ec) ec = host::full_sync(file.get());
                   if (ec) return error(ec);
                   return std::nullopt;
                 });
    return failures_.status();
  }

 private:
  std::optional<std::string> write(std::size_t index, const std::string& name, std::span<const std::uint8_t> contents) {
    const fs::path target = *staging_ / name;
    std::error_code ec;
    host::UniqueFd parent = host::make_folder_chain(target.parent_path(), 0777, std::nullopt, ec);
    if (ec) return error(ec);
    const std::string file_name = target.filename().string();
    host::UniqueFd file = host::open_at_nofollow(parent.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666, ec);
    if (ec) return error(ec);
    if (Status s = write_all(file.get(), contents); !s) return s.error();
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(file.release()) != 0) return error(last_error());
    written_[index] = target;
    return std::nullopt;
  }

  const fs::path* staging_;
  std::size_t largest_;
  std::vector<host::PageBuffer> buffers_;
  std::vector<fs::path> written_;
  FirstFailure failures_{std::numeric_limits<std::size_t>::max()};
};

Installed record(fs::path path, bool already, bool complete) {
  return Installed{std::move(path), FAMILY_COUNT, FONT_FILE_COUNT, already, complete};
}

bool exists_nofollow(const fs::path& path) {
  struct stat st {};
  return !host::stat_nofollow(path, st);
}

}  // namespace

Result<fs::path> user_font_directory() {
  std::optional<fs::path> fonts = host::fonts_folder();
  if (!fonts) return fail(std::string(kNoHome));
  return *fonts;
}

Result<Installed> install(const fs::path& archive) {
  Result<fs::path> fonts = user_font_directory();
  if (!fonts) return fail(fonts.error());
  return install_at(fonts.value(), archive);
}

Result<Installed> install_at(const fs::path& font_directory, const fs::path& archive) {
  return detail::install_at(font_directory, archive, detail::builtin_pack());
}

Result<std::optional<Installed>> installed_status() {
  Result<fs::path> fonts = user_font_directory();
  if (!fonts) return fail(fonts.error());
  return detail::installed_status_at(fonts.value(), detail::builtin_pack());
}

Status verify_tree(const fs::path& root, std::span<const Entry> entries) {
  return detail::verify_tree(root, entries, detail::builtin_pack());
}

namespace detail {

Status verify_tree(const fs::path& root, std::span<const Entry> entries, const Pack& pack) {
  std::set<std::string> expected;
  for (const Entry& entry : entries) expected.insert(entry.path);
  expected.insert(std::string(kManifestName));
  const std::size_t limit = entries.size() + kPathAllowance;

  // Depth-first, with the relative name of every pending path beside it.
  // Names are compared as they are: a backslash is an ordinary character of
  // a file name here, so a name holding one is simply not a manifest path.
  struct Pending {
    fs::path path;
    std::string relative;
  };
  std::vector<Pending> stack{{root, std::string()}};
  std::set<std::string> found;
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (std::error_code ec = host::stat_nofollow(item.path, st)) return fail(error(ec));
    if (S_ISDIR(st.st_mode)) {
      Result<std::vector<std::string>> names = list_folder(item.path);
      if (!names) return fail(names.error());
      for (const std::string& name : names.value()) {
        stack.push_back({item.path / name, item.relative.empty() ? name : item.relative + "/" + name});
      }
    } else if (S_ISREG(st.st_mode)) {
      if (!expected.contains(item.relative)) return fail(std::string(kUnexpected));
      found.insert(std::move(item.relative));
    } else if (S_ISLNK(st.st_mode)) {
      return fail(std::string(kLink));
    } else {
      return fail(std::string(kUnsupported));
    }
    if (found.size() + stack.size() > limit) return fail(std::string(kTooMany));
  }
  if (found != expected) return fail(std::string(kIncomplete));

  const std::string_view text = pack.manifest_text;
  std::vector<std::uint8_t> manifest_file(text.size() + 1);
  Result<Read> r = read_at_most(root / kManifestName, manifest_file);
  if (!r) return fail(r.error());
  if (r.value().got != text.size() ||
      !std::equal(text.begin(), text.end(), manifest_file.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return fail(std::string(kManifestDiffers));
  }

  // The files are read and hashed by a few workers at once, each into one
  // buffer of its own, taking the entries in manifest order; the failure
  // reported is that of the first entry in that order that fails, as if
  // they were checked one after the other.
  const std::size_t workers = archive_workers();
  const std::size_t room = largest_file(entries) + 1;
  std::vector<host::PageBuffer> buffers(workers);
  FirstFailure failures(entries.size());
  run_in_order("tovana-font-hash", workers, entries.size(), failures,
               [&](std::size_t worker, std::size_t i) -> std::optional<std::string> {
                 const Entry& entry = entries[i];
                 host::PageBuffer& buffer = buffers[worker];
                 if (!buffer && !(buffer = host::PageBuffer(room))) {
                   return error(std::make_error_code(std::errc::not_enough_memory));
                 }
                 const std::span<std::uint8_t> contents = buffer.bytes().first(
                     static_cast<std::size_t>(std::min<std::uint64_t>(room, entry.bytes + 1)));
                 Result<Read> read = read_at_most(root / entry.path, contents);
                 if (!read) return read.error();
                 if (read.value().size != entry.bytes || read.value().got != entry.bytes ||
                     hash(contents.first(read.value().got)) != entry.sha256) {
                   return std::string(kChecksum);
                 }
                 return std::nullopt;
               });
  return failures.status();
}

namespace {

// Removes the staging folders that earlier installs left in the font
// folder's parent when they crashed or were killed: folders of this user,
// no links, named STAGING_PREFIX and six letters or digits. The font folder
// (open as `fonts_fd`) stays even if its name has that form. Called with the
// install lock held: every install takes that lock before it makes its
// staging folder and keeps it until the folder is renamed or removed, so
// none of these folders is in use. Returns how many were removed.
std::size_t remove_staging_leftovers(const fs::path& parent, int fonts_fd) {
  struct stat fonts_st {};
  if (host::stat_fd(fonts_fd, fonts_st)) return 0;
  std::size_t removed = 0;
  host::visit_temp_dirs(parent, STAGING_PREFIX, [&](int parent_fd, const std::string& name, int folder_fd) {
    struct stat st {};
    if (host::stat_fd(folder_fd, st) || host::file_id(st) == host::file_id(fonts_st)) return;
    if (!host::remove_tree_at(parent_fd, name.c_str())) ++removed;
  });
  return removed;
}

}  // namespace

Result<Installed> install_at(const fs::path& font_directory, const fs::path& archive, const Pack& pack) {
  Result<Manifest> m = manifest(pack);
  if (!m) return fail(m.error());
  const std::vector<Entry>& entries = m.value().files;

  std::error_code ec;
  fs::create_directories(font_directory, ec);
  if (ec) return fail(error(ec));
  const fs::path fonts = fs::canonical(font_directory, ec);
  if (ec) return fail(error(ec));

  // The lock file, opened relative to the resolved font folder and never
  // through a link.
  const fs::path lock_path = fonts / LOCK_FILE;
  struct stat st {};
  if (!host::stat_nofollow(lock_path, st) && !S_ISREG(st.st_mode)) return fail(std::string(kInvalidLock));
  host::UniqueFd fonts_fd = host::open_nofollow(fonts, O_RDONLY | O_DIRECTORY, 0, ec);
  if (ec) return fail(error(ec));
  const std::string lock_name(LOCK_FILE);
  host::FileLock lock = host::FileLock::open_at(fonts_fd.get(), lock_name.c_str(), 0666, ec);
  if (ec == host::FileErrc::symlink || ec == host::FileErrc::not_regular) return fail(std::string(kInvalidLock));
  if (ec) return fail(error(ec));
  if (lock.try_lock()) return fail(std::string(kBusy));

  const fs::path parent = fonts.parent_path();
  if (!parent.empty() && parent != fonts) (void)remove_staging_leftovers(parent, fonts_fd.get());

  // An existing pack folder is verified, never repaired or replaced.
  const fs::path pack_folder = fonts / PACK_FOLDER;
  if (exists_nofollow(pack_folder)) {
    if (Status s = verify_tree(pack_folder, entries, pack); !s) return fail(s.error());
    return record(pack_folder, true, true);
  }

  // The staging folder is made before the archive is checked, so that the
  // members are written while others are still being read. The failure
  // reported is still the one the steps one after the other meet first: the
  // archive's, then a missing parent or the staging folder's, then the
  // writes' and flushes'.
  std::optional<std::string> staging_failure;
  host::TempDir staging;
  if (parent.empty() || parent == fonts) {
    staging_failure = std::string(kNoParent);
  } else {
    staging = host::TempDir::create(parent, STAGING_PREFIX, ec, 0777);
    if (ec) staging_failure = error(ec);
  }
  const std::size_t workers = detail::archive_workers(pack);
  StagingWriter writer(staging ? &staging.path() : nullptr, workers,
                      std::max<std::size_t>(largest_file(entries), pack.manifest_text.size()));
  if (Status s = detail::check_archive(archive, entries, pack, writer, workers); !s) return fail(s.error());
  if (staging_failure) return fail(*staging_failure);
  if (Status s = writer.finish(); !s) return fail(s.error());
  if (Status s = verify_tree(staging.path(), entries, pack); !s) return fail(s.error());

  if (exists_nofollow(pack_folder)) return fail(std::string(kDestinationChanged));
  // The rename never replaces a folder that appeared in the meantime.
  if ((ec = host::rename_exclusive(staging.path(), pack_folder))) {
    if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) {
      return fail(std::string(kDestinationChanged));
    }
    return fail(error(ec));
  }
  (void)staging.keep();
  (void)host::sync_folder(fonts);

  if (Status s = verify_tree(pack_folder, entries, pack); !s) return fail(s.error());
  return record(pack_folder, false, true);
}

Result<std::optional<Installed>> installed_status_at(const fs::path& font_directory, const Pack& pack) {
  const fs::path pack_folder = font_directory / PACK_FOLDER;
  if (!exists_nofollow(pack_folder)) return std::optional<Installed>();
  Result<Manifest> m = manifest(pack);
  if (!m) return fail(m.error());
  if (Status s = verify_tree(pack_folder, m.value().files, pack); !s) return fail(s.error());
  return std::optional<Installed>(record(pack_folder, true, false));
}

}  // namespace detail
}  // namespace tovana_fontpack
