#include "font_pack/jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "host/files.h"
#include "host/folders.h"
#include "host/https.h"
#include "host/io_error.h"
#include "host/temp_dir.h"
#include "host/world.h"
#include "main/desktop.h"
#include "native_auth/native_auth.h"

namespace font_pack {

namespace fs = std::filesystem;

namespace {

using packages::fail;

static_assert(READ_SIZE == host::https::kChunkSize, "the HTTPS core hands the body over in pieces of the read size");

// Writes all of `bytes`, continuing after partial writes and retrying writes
// interrupted by a signal; the system's error otherwise (a write that takes
// nothing counts as an input/output error).
std::error_code write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    if (n == 0) return std::error_code(EIO, std::system_category());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Installation failed(std::string_view text) { return fail(std::string(text)); }

}  // namespace

packages::Result<bool> check(const Environment& env) {
  Status status = env.installed_status ? env.installed_status() : library_installed_status();
  if (!status) return fail(status.error());
  return status.value().has_value();
}

Installation install(FontInstallReport& report, const Environment& env) {
  // The employee must still be signed in; the sign-in client goes with this
  // block.
  {
    native_auth::NativeAuth signin = env.signin ? native_auth::NativeAuth(env.signin) : native_auth::NativeAuth();
    auto session = signin.try_restore_current();
    if (!session) return failed(SESSION_FAILED);
    if (!session.value().has_value()) return failed(NO_SESSION);
  }

  if (report.cancelled()) return failed(CANCELLED);

  // The download folder, removed with everything in it when this call
  // ends, whatever the outcome, and marked as in use meanwhile (the hub's
  // start removes such folders that a crash left). Only this user needs it.
  std::error_code ec;
  host::TempDir folder = host::TempDir::create_held(env.temp, DOWNLOAD_PREFIX, ec, 0700);
  if (ec) return fail(host::io_error_text(ec));
  const fs::path file = folder.path() / DOWNLOAD_FILE;

  // The file, made ready before the request as the body is written while it
  // arrives. Declared after the folder, so that it is closed before the
  // folder goes.
  host::UniqueFd out = host::open_nofollow(file, O_WRONLY | O_CREAT | O_EXCL, 0666, ec);
  if (ec) return fail(host::io_error_text(ec));

  // A request of its own: HTTP/1.1 over TLS, no redirects followed, every
  // status handed back, no user agent of the hub's.
  const std::string url = "https://" + env.font_host + std::string(ARCHIVE_PATH);
  host::https::Request request;
  request.url = url;
  request.connect_timeout = CONNECT_TIME_LIMIT;
  request.total_timeout = DOWNLOAD_TIME_LIMIT;
  request.trust_roots_pem = env.trust_roots_pem;
  request.connect_to.assign(env.connect_to.begin(), env.connect_to.end());
  // A body declared or grown longer than the archive is refused before any
  // of its excess is read; the body of any other status is not read at all.
  request.max_body = ARCHIVE_BYTES;
  request.max_error_body = 0;
  // The cancel flag is also seen while the server sends nothing, so a
  // stalled transfer ends promptly.
  request.cancel = &report.flag();

  // The body, piece by piece: counted, written, reported.
  std::uint64_t done = 0;
  std::optional<std::string> stopped;  // why the body stopped being taken
  request.sink = [&](std::span<const unsigned char> piece) {
    done += piece.size();
    if (done > ARCHIVE_BYTES) {
      stopped = std::string(TOO_LARGE);
      return false;
    }
    if (std::error_code written = write_all(out.get(), piece)) {
      stopped = host::io_error_text(written);
      return false;
    }
    report.progress(done);
    if (report.cancelled()) {
      stopped = std::string(CANCELLED);
      return false;
    }
    return true;
  };

  const host::https::Response response = host::https::perform(request);
  using host::https::Outcome;
  if (stopped) return fail(std::move(*stopped));
  if (response.outcome == Outcome::cancelled) return failed(CANCELLED);
  // No reply head: resolution, connection, TLS or the time limit.
  if (response.status == 0) return failed(REQUEST_FAILED);
  // Any other status, redirects included.
  if (response.status != 200) return failed(REFUSED);
  if (response.outcome == Outcome::too_large) return failed(TOO_LARGE);
  if (response.outcome != Outcome::ok) return failed(BODY_FAILED);

  if (done != ARCHIVE_BYTES) return failed(TOO_SHORT);

  // Complete: flushed to stable storage before the library reads it.
  if (std::error_code synced = host::full_sync(out.get())) return fail(host::io_error_text(synced));
  out.reset();

  // The last moment a cancel is honoured.
  if (report.cancelled()) return failed(CANCELLED);

  // From here on the installation runs to its end.
  report.installing();
  return env.install ? env.install(file) : library_install(file);
}

Environment Environment::from_world() {
  const host::World& world = host::world();
  Environment env;
  env.font_host = world.font_host;
  env.trust_roots_pem = world.trust_roots_pem;
  env.temp = host::temp_folder();
  env.signin = nullptr;
  env.installed_status = library_installed_status;
  env.install = library_install;
  return env;
}

}  // namespace font_pack
