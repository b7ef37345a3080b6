// Temporary folders with a name prefix that remove themselves, with
// everything in them, when dropped unless they were kept.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace host {

class TempDir {
 public:
  // Creates a new folder in `parent` named `prefix` followed by six random
  // letters and digits, with `mode` (reduced by the umask); an existing name
  // is never reused. The prefix must not contain "/". On failure the result is
  // empty and `ec` says why.
  static TempDir create(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                        mode_t mode = 0777);

  TempDir() = default;
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  explicit operator bool() const noexcept { return !path_.empty(); }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Gives up ownership: the folder stays on disk. Returns its path.
  std::filesystem::path keep() noexcept;

  // Removes the folder now and reports the outcome; the handle is empty after.
  std::error_code remove();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace host
