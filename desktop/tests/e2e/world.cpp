/*
 * Prepares the private machine and runs the local world's services on one TLS server. LocalWorld
 * creates the sign-in service and the feed, binds the port, then installs their routes; the grant
 * server and the drive join the same server on first use. Machine::prepare has to succeed before a
 * scenario opens a browser, because it registers the script whose log opened_addresses reads.
 */
#include "e2e/world.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/world.h"
#include "kit/catalog.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace e2e {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFile = 1 << 20;

// One byte more than the limit is requested, to tell a full file from an oversized one: 1048576
// bytes pass, 1048577 throw.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string text(kMaxFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFile) throw std::runtime_error(path.string() + " is too large");
  return text;
}

// A file that does not exist yet gives an empty list, so callers can poll a log before its first
// entry. Blank lines are skipped and reading stops at 1000 entries.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (lines.size() < 1000 && std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// An unset variable and an empty one both give "", so the checks in prepare treat them alike.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                  fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails only at this point still shows in the stream
  // state tested next.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // Set explicitly after writing, so the mode depends neither on the umask nor on an older file at
  // this path.
  fs::permissions(path, perms);
}

// The world's server on its fixed port. Another run of the scenarios (or
// the local world started by hand) may hold the port for a while: wait for it
// rather than fail at once.
std::unique_ptr<standin::Server> bind_world_port(const standin::ServerIdentity& identity) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  for (;;) {
    try {
      return std::make_unique<standin::Server>(identity, TOVANA_E2E_PORT);
    } catch (const std::runtime_error& error) {
      // Only an error whose text contains "cannot bind" is retried; another one, such as a
      // rejected certificate, is rethrown at once. The match relies on the wording of the server's
      // message, so the two must change together.
      const bool port_taken = std::string_view(error.what()).find("cannot bind") != std::string_view::npos;
      if (!port_taken || std::chrono::steady_clock::now() >= give_up) throw;
    }
    // At five tries a second, the 300-second limit allows at most about 1500 attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

LocalWorld::LocalWorld() {
  const fs::path dir = TOVANA_E2E_WORLD_DIR;
  const host::World& world = host::world();
  standin::SigninServer::Options options;
  options.web_host = world.signin_web_host;
  signin_ = std::make_unique<standin::SigninServer>(options);
  feed_ = std::make_unique<standin::UpdateFeed>(world.update_host,
                                                standin::ReleaseKey::from_seed_file(dir / "release.seed.hex"));
  server_ = bind_world_port(standin::ServerIdentity{read_text(dir / "server.pem"), read_text(dir / "server.key")});
  signin_->install(*server_);
  server_->add(feed_->routes());
}

LocalWorld::~LocalWorld() {
  // The server stops (its threads end) before the handlers' owners go.
  if (server_) server_->stop();
}

// The grant routes do not exist until the first call, so a scenario that needs them calls this
// before the program asks for them. Later calls return the same server with its state.
standin::GrantServer& LocalWorld::grants() {
  if (!grants_) {
    const host::World& world = host::world();
    standin::GrantServer::Options options;
    options.cloud_prefix = world.cloud_capability_prefix;
    options.assistant_prefix = world.assistant_capability_prefix;
    options.drive_host = world.drive_host;
    grants_ = std::make_unique<standin::GrantServer>(*signin_, options);
    grants_->install(*server_);
  }
  return *grants_;
}

standin::CloudDrive& LocalWorld::drive() {
  if (!drive_) {
    // The drive's check keeps a reference to the grant server, so that server is created first and
    // must live as long as the drive serves requests. Asking for the drive alone therefore
    // installs the grant routes too.
    standin::GrantServer& granted = grants();
    drive_ = std::make_unique<standin::CloudDrive>(
        granted.options().root_id, granted.options().root_name, [&granted](const standin::Received& request) {
          // A drive request passes only when the grant server authorizes it for the cloud kind.
          return granted.authorize(standin::GrantKind::cloud, request).has_value();
        });
    drive_->install(*server_);
  }
  return *drive_;
}

// The validity window surrounds the present: with a clock of 1000000 it runs from 999940 to
// 1086400, a minute back and a day ahead.
standin::PublishedRelease LocalWorld::release(std::string_view version, std::string_view sha256, std::uint64_t size) {
  const std::uint64_t now = unix_now();
  return standin::PublishedRelease{.version = std::string(version),
                                   .issued_at = now - 60,
                                   .expires_at = now + 86400,
                                   .changelog = "Release " + std::string(version),
                                   .sha256 = std::string(sha256),
                                   .size = size};
}

// Only feed records are published here, with the default hash and size; no package route is added,
// so this suits update checks and not downloads.
void LocalWorld::publish_all(std::string_view version) {
  for (const catalog::AppSpec& app : catalog::APPS) feed_->publish(app.id, release(version));
}

// Returns an empty string on success and otherwise the reason. The environment checks come before
// the first write, so a run in an ordinary home leaves no files there.
std::string Machine::prepare() {
  const std::string home_text = env("HOME");
  // scripts/with-keyring makes HOME and the XDG folders inside one private
  // temporary folder and starts a private session bus.
  if (home_text.find("/tovana-keyring.") == std::string::npos || env("DBUS_SESSION_BUS_ADDRESS").empty())
    return "not inside scripts/with-keyring: HOME is " + home_text;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    if (env(name).find("/tovana-keyring.") == std::string::npos) return std::string(name) + " is not private";
  }
  if (env("DISPLAY").empty()) return "no display";
  try {
    // The temporary folder, private too: the program's downloads go there.
    const fs::path temp = home().parent_path() / "tmp";
    // The folder is a sibling of home: with home at /t/tovana-keyring.x/home it is
    // /t/tovana-keyring.x/tmp.
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all);
    if (env("TMPDIR") != temp.string()) ::setenv("TMPDIR", temp.c_str(), 1);
    // The browser: a script that notes the address it gets, registered as
    // the https handler that xdg-open (the world's opener) asks for.
    const fs::path data = env("XDG_DATA_HOME");
    const fs::path browser = home() / "bin" / "record-browser";
    // The script appends one line per address, and an existing log is not cleared here. Callers
    // that look for a new address compare the count before and after, as sign_in does.
    write_file(browser,
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (home() / "browser.log").string() + "\"\n",
               fs::perms::owner_all);
    write_file(data / "applications" / "tovana-e2e-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    write_file(fs::path(env("XDG_CONFIG_HOME")) / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=tovana-e2e-browser.desktop\n"
               "x-scheme-handler/http=tovana-e2e-browser.desktop\n");
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

fs::path Machine::home() { return env("HOME"); }
fs::path Machine::applications() { return home() / "Applications"; }

std::vector<std::string> Machine::opened_addresses() { return read_lines(home() / "browser.log"); }

std::vector<std::string> Machine::launches() {
  return read_lines(fs::path(env("XDG_CACHE_HOME")) / "Tovana Desktop" / "standin-open.log");
}

std::vector<std::string> Machine::applications_content() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception. The order
  // of the names is unspecified.
  for (const auto& entry : fs::directory_iterator(applications(), ec)) names.push_back(entry.path().filename());
  return names;
}

std::shared_ptr<void> hold_x_server() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // The deleter closes the connection when the last owner lets go, and the void pointer lets
  // callers hold it without the Xlib headers.
  return std::shared_ptr<void>(display, [](void* d) { XCloseDisplay(static_cast<Display*>(d)); });
}

// Walks the query pair by pair: for "?a=1&code=XY" it skips "a=1" and returns "XY". The first
// match wins, "code=" with nothing after it gives an empty string rather than none, and percent
// escapes are left as they are.
std::optional<std::string> user_code_of(std::string_view address) {
  const std::size_t q = address.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = address.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // Without a further '&', amp is npos and substr takes the whole rest, so the last pair is
    // tested before the loop ends.
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("code=")) return std::string(pair.substr(5));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace e2e
