#include "host/temp_dir.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "host/files.h"
#include "host/secure.h"

namespace host {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kSuffixLength = 6;
constexpr int kAttempts = 64;

std::string random_suffix() {
  std::string suffix;
  for (int i = 0; i < kSuffixLength; ++i) {
    suffix += kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
  }
  return suffix;
}

}  // namespace

TempDir TempDir::create(const std::filesystem::path& parent, std::string_view prefix, std::error_code& ec,
                        mode_t mode) {
  ec.clear();
  if (parent.empty() || prefix.find('/') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    ec = make_error_code(FileErrc::bad_path);
    return {};
  }
  if (!sodium_ready()) {
    ec = std::make_error_code(std::errc::io_error);
    return {};
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate = parent / (std::string(prefix) + random_suffix());
    if (::mkdir(candidate.c_str(), mode) == 0) return TempDir(std::move(candidate));
    if (errno != EEXIST) {
      ec = std::error_code(errno, std::system_category());
      return {};
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)remove_tree(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)remove_tree(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::filesystem::path TempDir::keep() noexcept {
  std::filesystem::path kept = std::move(path_);
  path_.clear();
  return kept;
}

std::error_code TempDir::remove() {
  if (path_.empty()) return {};
  const std::error_code ec = remove_tree(path_);
  path_.clear();
  return ec;
}

}  // namespace host
