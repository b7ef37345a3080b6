/*
 * Computes a fingerprint of a folder tree in two phases. The first walks the folders, collects the
 * regular files and enforces the limits on count, size and file type before any contents are read.
 * The second sorts the files, hashes each one, on several threads when the tree is large, and
 * feeds paths and file hashes into one final SHA-256. Sorting makes the result independent of the
 * order in which the system lists a folder.
 */
#include "packages/tree_hash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "host/crypto.h"
#include "host/files.h"
#include "host/io_error.h"
#include "host/thread.h"
#include "packages/platform.h"

namespace packages {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChunk = 65536;
constexpr std::string_view kHashFailure = "Cannot compute SHA-256";
// Trees this large are hashed by up to this many threads.
constexpr std::uint64_t kParallelHashBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxHashThreads = 4;

std::string error_text(const std::error_code& ec) { return host::io_error_text(ec); }
// Reads errno when called, so it must come right after the failed call, before anything else can
// change the value.
std::string errno_text() { return host::io_error_text(errno); }

// Closes a folder listing when dropped.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// The components decide the sort order and the name that enters the hash; `path` is used only to
// open the file.
struct FileEntry {
  std::vector<std::string> components;  // below the root
  fs::path path;
};

std::string joined(const std::vector<std::string>& components) {
  std::string out;
  for (const std::string& c : components) {
    if (!out.empty()) out.push_back('/');
    out += c;
  }
  return out;
}

}  // namespace

// Reads in 64 KiB pieces, so memory use does not grow with the file. An empty file is no failure:
// the first read gives 0 and the digest covers no bytes.
Result<std::string> file_hash(const fs::path& file) {
  std::error_code ec;
  host::UniqueFd fd = host::open_regular_nofollow(file, std::numeric_limits<std::size_t>::max(), ec);
  if (ec) return fail(error_text(ec));
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  host::crypto::Sha256 sha;
  std::vector<std::uint8_t> buffer(kReadChunk);
  for (;;) {
    const long n = host::detail::read_some(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(errno_text());
    if (n == 0) break;
    if (!sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) {
      return fail(std::string(kHashFailure));
    }
  }
  const std::optional<host::crypto::Sha256Digest> digest = sha.finish();
  if (!digest) return fail(std::string(kHashFailure));
  return host::crypto::to_hex(*digest);
}

namespace {

// The file_hash of every file, in the files' order. A large tree is hashed
// by a few threads at once (each file by one thread); the results are the
// same as one after the other, and the caller still takes the first failure
// in order.
std::vector<Result<std::string>> hash_files(const std::vector<FileEntry>& files, std::uint64_t total_bytes) {
  std::vector<Result<std::string>> digests(files.size(), Result<std::string>(fail("")));
  // hardware_concurrency may return 0 when the count is unknown; the loop below then starts no
  // helper and the calling thread hashes everything.
  std::size_t workers = std::min<std::size_t>({kMaxHashThreads, std::thread::hardware_concurrency(), files.size()});
  // With 10 files and 8 cores the minimum is 4: three helpers plus the caller. If the files total
  // only 7 MiB, this line brings it down to the caller alone.
  if (total_bytes < kParallelHashBytes) workers = 1;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter hands out each index once, so no two threads write the same slot and
    // `digests` needs no lock.
    for (std::size_t i = next++; i < files.size(); i = next++) digests[i] = file_hash(files[i].path);
  };
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < workers; ++k) {
    std::optional<std::thread> t = host::start_thread("tree hash", work);
    if (!t) break;  // fewer helpers; the calling thread does the rest
    helpers.push_back(std::move(*t));
  }
  work();
  // The helpers use `next`, `files` and `digests` by reference, so all of them must end before
  // this function returns.
  for (std::thread& t : helpers) t.join();
  return digests;
}

}  // namespace

Result<host::Digest> mac_tree_digest(const fs::path& root, TreeScope scope) {
  if (Status s = platform::no_links(root); !s) return fail(s.error());

  struct Folder {
    fs::path path;
    std::vector<std::string> components;
  };
  std::vector<Folder> stack{{root, {}}};
  std::vector<FileEntry> files;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;

  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    host::UniqueFd fd = host::open_nofollow(folder.path, O_RDONLY | O_DIRECTORY, 0, ec);
    if (ec) return fail(error_text(ec));
    // fdopendir takes over the descriptor only on success. `fd` is therefore released after the
    // check, and on failure it still closes the descriptor itself.
    Listing listing(::fdopendir(fd.get()));
    if (!listing) return fail(errno_text());
    (void)fd.release();  // the listing owns it now
    const int dir_fd = ::dirfd(listing.get());
    // True only for "Contents" directly below the root, so the seal folder of a bundle nested
    // deeper is still hashed.
    const bool in_contents = folder.components.size() == 1 && folder.components[0] == "Contents";

    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) return fail(errno_text());
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;

      struct stat st {};
      if (scope == TreeScope::without_seal && in_contents && name == "_CodeSignature") {
        // The seal folder is left out, but only when it is a real folder.
        if (std::error_code sec = host::stat_at_nofollow(dir_fd, name.c_str(), st)) return fail(error_text(sec));
        // The skipped folder is neither entered nor counted. Anything else of that name goes on to
        // the normal checks, where a file is hashed and a link refused.
        if (S_ISDIR(st.st_mode)) continue;
      }

      // Folders count as well as files; entry 16000 is accepted and the next one fails.
      if (++entries > MAX_BUNDLE_ENTRIES) return fail("Too many bundle entries");
      if (std::error_code sec = host::stat_at_nofollow(dir_fd, name.c_str(), st)) return fail(error_text(sec));
      std::vector<std::string> components = folder.components;
      components.push_back(name);
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(Folder{folder.path / name, std::move(components)});
      } else if (S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // Compares with the room left instead of adding first, so the sum below cannot wrap around
        // before it is checked against the limit.
        if (size > std::numeric_limits<std::uint64_t>::max() - total) return fail("Bundle size overflow");
        total += size;
        if (total > MAX_BUNDLE_BYTES) return fail("Bundle is too large");
        files.push_back(FileEntry{std::move(components), folder.path / name});
      } else {
        return fail("Bundle contains a link or special file");
      }
    }
  }

  // Component by component: "a/b" before "a-b".
  std::sort(files.begin(), files.end(),
            [](const FileEntry& a, const FileEntry& b) { return a.components < b.components; });

  // Must follow the sort, because digest `i` is paired with file `i` below.
  const std::vector<Result<std::string>> digests = hash_files(files, total);
  host::crypto::Sha256 tree;
  static constexpr std::array<std::uint8_t, 1> kZero = {0};
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!digests[i]) return fail(digests[i].error());
    const std::string relative = joined(files[i].components);
    // Neither a file name nor hexadecimal text can contain a zero byte, so the separators keep one
    // record from being read as another. The record for "a/b" has 3 + 1 + 64 + 1 = 69 bytes;
    // changing this layout would make hashes recorded earlier stop matching.
    if (!tree.update(relative) || !tree.update(kZero) || !tree.update(digests[i].value()) || !tree.update(kZero)) {
      return fail(std::string(kHashFailure));
    }
  }
  const std::optional<host::crypto::Sha256Digest> digest = tree.finish();
  if (!digest) return fail(std::string(kHashFailure));
  return host::Digest(*digest);
}

Result<std::string> mac_tree_hash(const fs::path& root) {
  Result<host::Digest> digest = mac_tree_digest(root, TreeScope::whole);
  if (!digest) return fail(digest.error());
  return host::crypto::to_hex(digest.value());
}

}  // namespace packages
