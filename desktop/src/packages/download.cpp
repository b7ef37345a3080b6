// The package download: streamed from the update server into a new file in
// a fresh folder, hashed while it is written, never longer than the signed
// size, and compared with the signed size and digest at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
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

// Pieces that may wait between the transfer and the writer (4 MiB).
constexpr std::size_t QUEUE_PIECES = 64;
// Write-back of the file is started every this many bytes, so that the
// flush at the end finds little left to write.
constexpr std::uint64_t WRITE_BACK_STEP = 8 * 1024 * 1024;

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

// Writes and hashes the pieces on its own thread while the transfer goes
// on, so that neither the disk nor the digest holds up the network. Progress
// is reported after each piece is written.
class Writer {
 public:
  Writer(int fd, const DownloadProgress& progress) : fd_(fd), progress_(progress) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      error_ = "Package download could not start";
    }
  }
  ~Writer() { (void)finish(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues a copy of `piece`; false once the writer has failed.
  bool push(std::span<const unsigned char> piece) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < QUEUE_PIECES || error_; });
    if (error_) return false;
    std::vector<unsigned char> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    buffer.assign(piece.begin(), piece.end());
    queue_.push_back(std::move(buffer));
    ready_.notify_one();
    return true;
  }

  // Waits until every queued piece is written. The digest, or the error text.
  Result<std::string> finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      ready_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    if (error_) return fail(*error_);
    if (!digest_) {
      std::optional<host::crypto::Sha256Digest> sum = sha_.finish();
      if (!sum) return fail("Package checksum could not be computed");
      digest_ = host::crypto::to_hex(*sum);
    }
    return *digest_;
  }

 private:
  void work() {
    std::uint64_t written = 0;
    std::uint64_t flushed = 0;
    for (;;) {
      std::vector<unsigned char> piece;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
      }
      std::optional<std::string> error;
      if (std::optional<int> e = write_all(fd_, piece)) {
        error = host::io_error_text(*e);
      } else if (!sha_.update(std::span<const std::uint8_t>(piece.data(), piece.size()))) {
        error = "Package checksum could not be computed";
      }
      if (error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        queue_.clear();
        room_.notify_all();
        return;
      }
      written += piece.size();
      if (written - flushed >= WRITE_BACK_STEP) {
        (void)::sync_file_range(fd_, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                                SYNC_FILE_RANGE_WRITE);
        flushed = written;
      }
      progress_(written);
      std::lock_guard lock(mutex_);
      if (spare_.size() < QUEUE_PIECES) spare_.push_back(std::move(piece));
    }
  }

  int fd_;
  const DownloadProgress& progress_;
  host::crypto::Sha256 sha_;
  std::optional<std::string> digest_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<unsigned char>> queue_;
  std::vector<std::vector<unsigned char>> spare_;
  bool closed_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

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

  std::uint64_t received = 0;
  std::optional<std::string> stopped;  // why the sink stopped the transfer
  Writer writer(out.get(), progress);
  request.sink = [&](std::span<const unsigned char> piece) {
    if (cancel.load()) {
      stopped = std::string(CANCELLED);
      return false;
    }
    if (piece.size() > release.size - received) {
      stopped = std::string(TOO_LARGE);
      return false;
    }
    if (!writer.push(piece)) return false;  // the writer's error is reported below
    received += piece.size();
    return true;
  };

  const host::https::Response response = host::https::perform(request);
  Result<std::string> digest = writer.finish();
  using host::https::Outcome;
  if (response.outcome == Outcome::cancelled) return fail(std::string(CANCELLED));
  if (stopped) return fail(std::move(*stopped));
  if (!digest) return fail(digest.error());
  if (response.status == 0) return fail("Package download failed");
  if (response.status != 200) return fail("Package server refused the download");
  if (response.outcome == Outcome::too_large) return fail(std::string(TOO_LARGE));
  if (response.outcome != Outcome::ok) return fail("Package download was interrupted");

  if (received != release.size || digest.value() != release.manifest.sha256) {
    return fail("Package checksum or size does not match its signature");
  }
  if (std::error_code sync = host::full_sync(out.get()); sync) return fail(host::io_error_text(sync));
  out.reset();
  return VerifiedPackage{file, release, std::move(folder).value()};
}

}  // namespace packages
