// tovana-standin: the local stand-in maker for the local run. Serves HTTPS on
// 127.0.0.1 at the local world's port with the world's server certificate,
// both made into the build folder at configure time.
//
//   tovana-standin           serve until SIGINT or SIGTERM; for each device
//                            sign-in, print its approval address and the
//                            line that approves it without a browser
//   tovana-standin --check   exit 0 when a running stand-in answers
//   tovana-standin --approve CODE
//                            approve the waiting sign-in CODE at a running
//                            stand-in, as its approval page's button does
//   tovana-standin [--grid-rows N] [--deep-drive]
//                            serve, with the drive's "Tovana Grid" folder
//                            holding N rows (the costs benchmark's large
//                            listing): folders of up to 200 rows each;
//                            and with a "Tovana Draft" folder as deep as
//                            the hub lists (paths of 8,192 bytes, 20,000
//                            rows shown)
#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <string_view>

#include "host/https.h"
#include "host/world.h"
#include "host/seal.h"
#include "kit/catalog.h"
#include "native_auth/approval.h"
#include "native_auth/url.h"
#include "standin/assistant.h"
#include "standin/cloud.h"
#include "standin/feed.h"
#include "standin/grants.h"
#include "standin/font_pack.h"
#include "standin/packages.h"
#include "standin/server.h"
#include "standin/signin.h"

namespace {

constexpr std::string_view kWorldDir = TOVANA_STANDIN_WORLD_DIR;
constexpr std::uint16_t kPort = TOVANA_STANDIN_PORT;
constexpr std::size_t kMaxPemBytes = 1024 * 1024;

std::optional<std::string> read_world_file(std::string_view name) {
  const std::string path = std::string(kWorldDir) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "tovana-standin: cannot read " << path << "\n";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPemBytes) {
      std::cerr << "tovana-standin: " << path << " is too large\n";
      return std::nullopt;
    }
  }
  return text;
}

// This program's own file, for the approval line it prints: set in main()
// before any server thread starts, read-only after.
std::string self_program;

// `word` as one word of a POSIX shell line: as it is when every character is
// one no shell treats specially, else in single quotes.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789/._+-") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Prints a new device sign-in on standard output, for a machine where no
// browser opens: the approval address as the hub hands it to the browser
// (the URL parser's serialisation of the address the start reply names)
// and a line to paste into a shell that approves it instead. The server's
// threads print one sign-in at a time, each flushed whole. Only the user
// code and the address are shown; the hub shows both to the user anyway.
void print_device_start(std::string_view user_code, std::string_view address) {
  static std::mutex output;
  const auto parsed = native_auth::url::parse(address);
  const std::string opened = parsed ? parsed.url->href : std::string(address);
  std::lock_guard lock(output);
  std::cout << "tovana-standin: sign-in " << user_code << " waits for approval at " << opened << "\n"
            << "tovana-standin: without a browser, approve it with this line:\n"
            << "  " << shell_word(self_program) << " --approve " << shell_word(user_code) << "\n"
            << std::flush;
}

// The sign-in server of the local world, for the whole run; its approval
// page is opened in a real browser at the world's sign-in web host.
standin::SigninServer& signin_server() {
  static standin::SigninServer server([] {
    standin::SigninServer::Options options;
    options.web_host = host::world().signin_web_host;
    options.on_device_start = print_device_start;
    return options;
  }());
  return server;
}

// The grants of the scoped services, for the sign-in server's employees,
// with the world's capability prefixes and drive host.
standin::GrantServer& grant_server() {
  static standin::GrantServer server(signin_server(), [] {
    standin::GrantServer::Options options;
    options.cloud_prefix = host::world().cloud_capability_prefix;
    options.assistant_prefix = host::world().assistant_capability_prefix;
    options.drive_host = host::world().drive_host;
    return options;
  }());
  return server;
}

// The scripted assistant service, for calls that carry a live assistant
// capability of the grant server.
standin::AssistantServer& assistant_server() {
  static standin::AssistantServer server(standin::AssistantServer::Options{
      .authorize = [](const standin::Received& request) {
        return grant_server().authorize(standin::GrantKind::assistant, request).has_value();
      }});
  return server;
}

// The employee's cloud drive behind the listing route, readable with a
// cloud grant: the suite's root (the grants' root folder) with app folders.
standin::CloudDrive& cloud_drive() {
  static standin::CloudDrive drive(grant_server().options().root_id, grant_server().options().root_name,
                                   [](const standin::Received& r) {
                                     return grant_server().authorize(standin::GrantKind::cloud, r).has_value();
                                   });
  return drive;
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The update feed of the local world, signed with the world's release key:
// a few apps have a release, valid for thirty days from the start, with a
// real package sealed with the world's seal key and team; the others answer
// 404.
void add_update_feed(standin::Server& server) {
  const std::string seed_file = std::string(kWorldDir) + "/release.seed.hex";
  standin::UpdateFeed feed(host::world().update_host, standin::ReleaseKey::from_seed_file(seed_file));
  std::error_code ec;
  const host::SealSigner sealer = host::SealSigner::from_seed_file(std::string(kWorldDir) + "/seal.seed.hex", ec);
  if (ec) throw std::runtime_error("cannot read the seal key: " + ec.message());
  const std::optional<std::string> team_file = read_world_file("team_id");
  if (!team_file) throw std::runtime_error("cannot read the team id");
  std::string team = *team_file;
  while (!team.empty() && (team.back() == '\n' || team.back() == '\r' || team.back() == ' ')) team.pop_back();

  const std::uint64_t now = unix_now();
  struct Local {
    const char* app;
    const char* version;
    const char* changelog;
  };
  const Local releases[] = {
      {"photo", "1.0.0", "เครื่องมือรีทัชใหม่และการส่งออกที่เร็วขึ้น"},
      {"vector", "0.12.0", "Smoother curves and faster exports"},
      {"audio", "0.7.0", "Sharper meters"},
      {"pdf", "0.8.0", "Form fields keep their fonts"},
  };
  for (const Local& r : releases) {
    const catalog::AppSpec* app = catalog::find(r.app);
    if (app == nullptr) continue;
    standin::serve_package(server, feed, r.app,
                           standin::PublishedRelease{.version = r.version,
                                                     .issued_at = now - 60,
                                                     .expires_at = now + 30 * 86400,
                                                     .changelog = r.changelog},
                           standin::build_package(*app, r.version, sealer, team));
  }
  server.add(feed.routes());
}

// The endpoints of the local world. Each subsystem adds its group here.
void add_world_routes(standin::Server& server) {
  server.reply("GET", "/health", standin::Reply{.headers = {{"Content-Type", "text/plain"}}, .body = "ok\n"});
  add_update_feed(server);
  signin_server().install(server);
  grant_server().install(server);
  assistant_server().install(server);
  cloud_drive().fill_sample(host::world().drive_host);
  cloud_drive().install(server);
  server.add(standin::FontPack::from_file(TOVANA_STANDIN_FONT_PACK).routes());
}

std::string health_url() { return "https://localhost:" + std::to_string(kPort) + "/health"; }

int check() {
  const auto roots = read_world_file("ca.pem");
  if (!roots) return 1;
  const std::string url = health_url();
  host::https::Request request;
  request.url = url;
  request.trust_roots_pem = *roots;
  request.connect_timeout = std::chrono::seconds(1);
  request.total_timeout = std::chrono::seconds(2);
  request.max_body = 64;
  const auto response = host::https::perform(request);
  return response.ok() && response.status == 200 ? 0 : 1;
}

// Approves the waiting sign-in with `user_code` at the running stand-in as
// the approval page's button does: the page's form, "approve" chosen,
// posted to the page's address at the world's sign-in web host.
int approve(std::string_view user_code) {
  const host::World& world = host::world();
  const std::string page = "https://" + world.signin_web_host + "/native-auth/approve";
  // The code must be one the hub would take, which also keeps the form
  // free of characters that need escaping.
  const auto web_host = native_auth::url::parse_authority(world.signin_web_host);
  if (!web_host || !native_auth::approval_uri(page + "?code=" + std::string(user_code), user_code, *web_host)) {
    std::cerr << "tovana-standin: \"" << user_code << "\" is no sign-in code (XXXX-XXXX of A-Z and 0-9)\n";
    return 2;
  }
  const auto roots = read_world_file("ca.pem");
  if (!roots) return 1;
  const std::string form = "code=" + std::string(user_code) + "&action=approve";
  host::https::Request request;
  request.method = "POST";
  request.url = page;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form;
  request.trust_roots_pem = *roots;
  request.max_body = 64 * 1024;
  const auto response = host::https::perform(request);
  if (!response.ok()) {
    std::cerr << "tovana-standin: cannot reach the stand-in at " << page << ": " << response.error << "\n";
    return 1;
  }
  if (response.status == 200) {
    std::cerr << "tovana-standin: sign-in " << user_code << " approved\n";
    return 0;
  }
  if (response.status == 404) {
    std::cerr << "tovana-standin: no sign-in " << user_code << " waits for approval (approved, denied or expired)\n";
    return 1;
  }
  std::cerr << "tovana-standin: the approval was refused with status " << response.status << "\n";
  return 1;
}

// Adds "Tovana Grid" under the drive's root with `rows` rows: folders
// "batch-NNN", each itself a row, holding files until the count is reached.
void add_grid_folder(std::size_t rows) {
  standin::CloudDrive& drive = cloud_drive();
  const std::string web = "https://" + host::world().drive_host + "/s/";
  const std::string grid = drive.folder(drive.root_id(), "Tovana Grid", web + "grid-folder");
  std::size_t made = 0;
  for (std::size_t batch = 1; made < rows; ++batch) {
    char name[32];
    std::snprintf(name, sizeof name, "batch-%03zu", batch);
    const std::string folder = drive.folder(grid, name);
    ++made;
    for (std::size_t i = 1; i < 200 && made < rows; ++i, ++made) {
      char file[48];
      std::snprintf(file, sizeof file, "sheet-%03zu-%03zu.xlsx", batch, i);
      drive.file(folder, file, 18000 + i * 37, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                 "2026-11-09T08:15:00Z", web + "sheet-" + std::to_string(batch) + "-" + std::to_string(i));
    }
  }
}

int serve(std::size_t grid_rows, bool deep_drive) {
  const auto certificate = read_world_file("server.pem");
  const auto key = read_world_file("server.key");
  if (!certificate || !key) return 1;

  // Signals are taken by sigwait below; the server's threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    standin::Server server(standin::ServerIdentity{*certificate, *key}, kPort);
    add_world_routes(server);
    if (grid_rows > 0) add_grid_folder(grid_rows);
    if (deep_drive) cloud_drive().fill_deep("Tovana Draft", host::world().drive_host);
    std::cerr << "tovana-standin: serving " << health_url() << "\n";
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    std::cerr << "tovana-standin: stopping\n";
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "tovana-standin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--check") return check();
  if (argc == 3 && std::string_view(argv[1]) == "--approve") return approve(argv[2]);
  // The approval line names this program by its file, to run from any
  // folder; a rebuild while it runs puts a new file at the same path.
  std::error_code self_error;
  self_program = std::filesystem::read_symlink("/proc/self/exe", self_error).string();
  if (self_error) self_program = argv[0];
  if (constexpr std::string_view gone = " (deleted)"; self_program.ends_with(gone))
    self_program.resize(self_program.size() - gone.size());
  std::size_t grid_rows = 0;
  bool deep_drive = false;
  bool usable = true;
  for (int i = 1; i < argc && usable; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--deep-drive" && !deep_drive) {
      deep_drive = true;
    } else if (arg == "--grid-rows" && grid_rows == 0 && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), grid_rows);
      usable = error == std::errc{} && end == text.data() + text.size() && grid_rows > 0 && grid_rows <= 1000000;
    } else {
      usable = false;
    }
  }
  if (usable) return serve(grid_rows, deep_drive);
  std::cerr << "Usage: tovana-standin [--check | --approve CODE | [--grid-rows N] [--deep-drive]]\n";
  return 2;
}
