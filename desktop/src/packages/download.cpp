// The package download: streamed from the update server into a new file in
// a fresh folder, hashed while it is written, never longer than the signed
// size, and compared with the signed size and digest at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "host/crypto.h"
#include "host/files.h"
#include "host/https.h"
#include "host/io_error.h"
#include "packages/install_job.h"

namespace packages {

namespace {

constexpr std::string_view CANCELLED = "Download cancelled";
constexpr std::string_view TOO_LARGE = "Package is larger than the signed size";

// Writes all of `bytes`; the system's error on failure.
std::optional<int> write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

Result<VerifiedPackage> download_package(const Release& release, const InstallEnvironment& env,
                                         const std::atomic<bool>& cancel, const DownloadProgress& progress) {
  if (cancel.load()) return fail(std::string(CANCELLED));

  Result<host::TempDir> folder = download_directory(env.temp);
  if (!folder) return fail(folder.error());
  Result<std::pair<std::string_view, std::string_view>> kind = extension(release.manifest.target);
  if (!kind) return fail(kind.error());
  const std::filesystem::path file = folder.value().path() / ("package." + std::string(kind.value().first));
  std::error_code ec;
  host::UniqueFd out = host::open_nofollow(file, O_WRONLY | O_CREAT | O_EXCL, 0666, ec);
  if (ec) return fail(host::io_error_text(ec));

  host::https::Request request = agent(DOWNLOAD_TIMEOUT_SECONDS);
  request.url = release.manifest.url;
  request.trust_roots_pem = env.feed.trust_roots_pem;
  request.connect_to.assign(env.feed.connect_to.begin(), env.feed.connect_to.end());
  // The transfer itself stops at the signed size (a body declared longer is
  // refused before any of it is read), and looks at the cancel flag while
  // the server is silent, so that a stalled body does not hold the job.
  request.max_body = release.size;
  request.cancel = &cancel;

  host::crypto::Sha256 digest;
  std::uint64_t written = 0;
  std::optional<std::string> stopped;  // why the sink stopped the transfer
  request.sink = [&](std::span<const unsigned char> piece) {
    if (cancel.load()) {
      stopped = std::string(CANCELLED);
      return false;
    }
    if (piece.size() > release.size - written) {
      stopped = std::string(TOO_LARGE);
      return false;
    }
    if (std::optional<int> error = write_all(out.get(), piece)) {
      stopped = host::io_error_text(*error);
      return false;
    }
    if (!digest.update(std::span<const std::uint8_t>(piece.data(), piece.size()))) {
      stopped = std::string("Package checksum could not be computed");
      return false;
    }
    written += piece.size();
    progress(written);
    return true;
  };

  const host::https::Response response = host::https::perform(request);
  using host::https::Outcome;
  if (response.outcome == Outcome::cancelled) return fail(std::string(CANCELLED));
  if (stopped) return fail(std::move(*stopped));
  if (response.status == 0) return fail("Package download failed");
  if (response.status != 200) return fail("Package server refused the download");
  if (response.outcome == Outcome::too_large) return fail(std::string(TOO_LARGE));
  if (response.outcome != Outcome::ok) return fail("Package download was interrupted");

  const std::optional<host::crypto::Sha256Digest> sum = digest.finish();
  if (written != release.size || !sum || host::crypto::to_hex(*sum) != release.manifest.sha256) {
    return fail("Package checksum or size does not match its signature");
  }
  if (std::error_code sync = host::full_sync(out.get()); sync) return fail(host::io_error_text(sync));
  out.reset();
  return VerifiedPackage{file, release, std::move(folder).value()};
}

}  // namespace packages
