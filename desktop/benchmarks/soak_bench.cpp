// The soak benchmark: the hub's repeated roads, each run many times over, and
// the heap in use and resident memory after the first 10 rounds and after
// the last. The Desktop runs headless (the harness is its window) with the
// program's own sign-in service, My Cloud worker and assistant agent against
// stand-in servers on ephemeral ports over real TLS, its tokens in the real
// keyring (run it inside scripts/with-keyring). The stand-in servers keep
// every request they received, so they run in a process of their own,
// forked before any thread starts: the heap measured is the hub's alone. The
// same process serves the update feed (signed envelopes) and sealed packages:
// the update check is the program's refresh with the real feed check, and the
// install of an installed app is the real install job, which downloads, checks
// and installs Tovana Photo's bundle into the benchmark's private home with
// scripted code-signing, assessment and process-list tools.
//
//   scripts/with-keyring build/plain/desktop/benchmarks/soak_bench [--rounds N] [--signin-rounds N] [--roads a,b,...]
//   scripts/with-keyring scripts/with-display build/plain/desktop/benchmarks/soak_bench --window [--rounds N]
//
// Roads: cloud (Home, My Cloud with a Thai search typed and cleared, Home),
// assistant (the Assistant page, a question answered through the hub's
// tools, a new chat, Home), signin (sign-out and a browser sign-in, approved
// at once), install (an already installed app installed again), updates
// (Check for Updates), hide (Close Window, frames while hidden, Show Tovana).
// With --window the one road is My Cloud's in a real window (Xvfb and Mesa
// under scripts/with-display), every frame drawn through OpenGL.
// The heap in use is the C library's count of bytes in use, read with the
// hub on Home and its workers idle.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assistant/chat_page.h"
#include "heap_in_use.h"
#include "host/credential_store.h"
#include "host/world.h"
#include "install_job_support.h"
#include "main/desktop.h"
#include "main/start.h"
#include "native_auth/native_auth.h"
#include "packages/install_job.h"
#include "packages/launch.h"
#include "packages/publisher.h"
#include "packages/refresh.h"
#include "signin_world.h"
#include "standin/assistant.h"
#include "standin/cloud.h"
#include "standin/feed.h"
#include "standin/packages.h"
#include "test_support.h"
#include "window/headless.h"
#include "window/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Resident memory in bytes (VmRSS).
std::size_t resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The app installed and installed again, the version the feed offers, and
// the team its scripted code-signing tool reports.
constexpr std::string_view kApp = "photo";
constexpr std::string_view kVersion = "1.3.0";
constexpr std::string_view kTeam = "TEAMTOVANA";
constexpr std::string_view kInstalled = "ติดตั้งสำเร็จแล้ว";

// The stand-in world: sign-in, grants, the cloud drive with its sample
// folders, the assistant, and the update feed with a sealed package of
// Tovana Photo (installed) and of Tovana Film (offered, not installed).
struct World {
  World() {
    drive.install(world.server);
    drive.fill_sample(world.grants.options().drive_host);
    assistant.install(world.server);
    world.server.add(feed.routes());
    for (std::string_view id : {kApp, std::string_view("film")}) {
      const std::uint64_t now = install_job_test::unix_now();
      standin::serve_package(
          world.server, feed, id,
          {.version = std::string(kVersion), .issued_at = now - 60, .expires_at = now + 7 * 86400, .changelog = "Notes"},
          standin::build_package(*catalog::find(id), kVersion, install_job_test::seal_signer(), kTeam));
    }
  }
  signin_test::World world;
  standin::UpdateFeed feed{std::string(install_job_test::UPDATE_HOST), install_job_test::release_key()};
  standin::CloudDrive drive{world.grants.options().root_id, world.grants.options().root_name,
                            [this](const standin::Received& r) {
                              return world.grants.authorize(standin::GrantKind::cloud, r).has_value();
                            }};
  standin::AssistantServer assistant{standin::AssistantServer::Options{
      .authorize = [this](const standin::Received& r) {
        return world.grants.authorize(standin::GrantKind::assistant, r).has_value();
      }}};
};

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// One field: its length on a line, then its bytes.
void write_field(int fd, const std::string& text) { write_all(fd, std::to_string(text.size()) + "\n" + text); }
std::optional<std::string> read_field(FILE* in) {
  std::size_t size = 0;
  if (std::fscanf(in, "%zu", &size) != 1 || std::fgetc(in) != '\n') return std::nullopt;
  std::string text(size, '\0');
  if (size > 0 && std::fread(text.data(), 1, size, in) != size) return std::nullopt;
  return text;
}

// The stand-in world's process: sends what the hub's settings need, then
// approves each user code it is sent until its input ends.
[[noreturn]] void serve(int to_hub, int from_hub) {
  {
    World w;
    const native_auth::Settings& s = *w.world.settings;
    write_field(to_hub, s.trust_roots_pem);
    write_field(to_hub, s.connect_to.at(0));
    write_field(to_hub, s.connect_to.at(1));
    write_field(to_hub, s.drive_host);
    write_field(to_hub, s.cloud_capability_prefix);
    write_field(to_hub, s.assistant_capability_prefix);
    write_field(to_hub, w.world.server.connect_to(install_job_test::UPDATE_HOST));
    FILE* in = ::fdopen(from_hub, "r");
    while (in != nullptr) {
      const std::optional<std::string> code = read_field(in);
      if (!code) break;
      write_all(to_hub, w.world.signin.approve(*code) ? "1" : "0");
    }
  }
  ::_exit(0);
}

// The hub's end of the stand-in world's process.
class Standin {
 public:
  Standin() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      serve(up[1], down[0]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = ::fdopen(up[0], "r");
  }
  ~Standin() {
    if (to_ >= 0) ::close(to_);
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // The hub's settings for the stand-in world, its tokens in the keyring.
  std::shared_ptr<const native_auth::Settings> settings(const std::filesystem::path& home) {
    auto s = std::make_shared<native_auth::Settings>();
    std::optional<std::string> fields[7];
    for (auto& field : fields) {
      if (from_ == nullptr || !(field = read_field(from_))) return nullptr;
    }
    s->signin_host = "signin.test";
    s->signin_web_host = "account.test";
    s->services_host = "services.test";
    s->trust_roots_pem = *fields[0];
    s->connect_to = {*fields[1], *fields[2]};
    s->drive_host = *fields[3];
    s->cloud_capability_prefix = *fields[4];
    s->assistant_capability_prefix = *fields[5];
    s->store = std::make_shared<host::SecretServiceStore>();
    s->service_name = [] { return native_auth::Result<std::string>(std::string(signin_test::kService)); };
    s->home = home.string();
    update_connect_to_ = *fields[6];
    return s;
  }

  // The update feed and its packages, reached as the sign-in servers are.
  packages::FeedSettings feed(const native_auth::Settings& settings) const {
    return packages::FeedSettings{.update_host = std::string(install_job_test::UPDATE_HOST),
                                  .release_key = install_job_test::release_key().public_key_base64(),
                                  .trust_roots_pem = settings.trust_roots_pem,
                                  .connect_to = {update_connect_to_}};
  }

  // Approves the sign-in of `code` at the stand-in's approval page.
  bool approve(std::string_view code) {
    write_field(to_, std::string(code));
    return std::fgetc(from_) == '1';
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
  std::string update_connect_to_;
};

// The benchmark's private folders. The assistant's app tools look at "apps"
// (nothing installed); the install job installs into "home/Applications",
// with its download folders in "tmp" and its lock in "cache", and checks with
// the scripted tools in "tools".
struct Folders {
  Folders() {
    for (const char* name : {"apps", "system", "cache", "tmp", "home/Applications"})
      std::filesystem::create_directories(scratch / name);
  }
  platform::LaunchSetup setup() const {
    return platform::LaunchSetup{platform::AppFolders{scratch / "apps", scratch / "system"},
                                 mac_publisher::Tools::from_world(host::world()), host::world().open_tool,
                                 scratch / "cache"};
  }
  platform::AppFolders installed() const { return platform::AppFolders{scratch / "home/Applications", scratch / "system"}; }
  // The install job's environment, as the program's but in these folders.
  packages::InstallEnvironment install(packages::FeedSettings feed,
                                       std::shared_ptr<const native_auth::Settings> settings) const {
    return packages::InstallEnvironment{
        .feed = std::move(feed),
        .install = packages::InstallSetup{scratch / "home", tools.publisher(), tools.ps()},
        .folders = installed(),
        .temp = scratch / "tmp",
        .cache = scratch / "cache",
        .signin = std::move(settings),
        .clock = [] { return packages::now(); },
    };
  }

  host_test::Scratch scratch;
  scripted_tools::Tools tools{scratch / "tools", std::string(kTeam)};
};

// The hub's hooks: the program's own sign-in service, cloud worker and
// agent over `settings`; the browser approves each sign-in at once.
DesktopHooks soak_hooks(Standin& standin, std::shared_ptr<const native_auth::Settings> settings,
                        const Folders& folders) {
  DesktopHooks hooks;
  hooks.start_sign_in = [settings] { return auth::Service::start(native_auth::NativeAuth(settings)); };
  // The browser: the employee approves the sign-in at once.
  hooks.open_pairing = [&standin](std::string_view address) -> std::optional<std::string> {
    const std::size_t at = address.find("code=");
    if (at == std::string_view::npos || !standin.approve(address.substr(at + 5)))
      return std::string("no sign-in to approve");
    return std::nullopt;
  };
  hooks.build_menu = [](window::Context& ctx) { return macos::NativeMenu::build(ctx.repaint_handle()); };
  // The program's refresh and install job, over the stand-in feed and the
  // private folders.
  const packages::InstallEnvironment env = folders.install(standin.feed(*settings), settings);
  hooks.refresh = [env](Desktop& d) {
    packages::refresh(d.signed_in(), d.pending_checks, d.work_tx,
                      packages::RefreshSteps{
                          .discover = [folders = env.folders](const catalog::AppSpec& app) {
                            return platform::discover(app, folders);
                          },
                          .check = [feed = env.feed](const catalog::AppSpec& app) { return packages::check(app, feed); },
                      });
  };
  hooks.start_install = [env](Desktop& d, const catalog::AppSpec& app) { packages::start_install(d, app, env); };
  hooks.open_app = [](Desktop&, const catalog::AppSpec&, platform::InstalledApp) {};
  hooks.check_fonts = [] { return packages::Result<bool>(true); };
  hooks.install_fonts = [](FontInstallReport&) -> packages::Result<tovana_fontpack::Installed> {
    return packages::fail("no font pack here");
  };
  hooks.discover = [folders = env.folders](const catalog::AppSpec& app) { return platform::discover(app, folders); };
  hooks.pictures = [] {
    static const std::vector<DecodedPicture> decoded = Desktop::decode_pictures();
    return decoded;
  };
  hooks.cloud_settings = settings;
  hooks.chat_runner = assistant::agent_runner(assistant::Services{settings, folders.setup()});
  return hooks;
}

// Signed in, with no job, update check, listing or assistant request running.
bool idle(const Desktop& d) {
  return d.signed_in() && !d.job && d.pending_checks == 0 && !d.cloud.loading && !d.chat.busy &&
         d.font_check_started && !d.fonts_wanted;
}

class Hub {
 public:
  Hub(Standin& standin, std::shared_ptr<const native_auth::Settings> settings, const Folders& folders) {
    desktop_ = std::make_unique<Desktop>(harness_, std::nullopt, soak_hooks(standin, std::move(settings), folders));
  }

  Desktop& d() { return *desktop_; }
  window::Harness& harness() { return harness_; }

  void frame() { harness_.frame(*desktop_); }
  // Frames until `done` holds; between frames it waits for a request for a
  // frame (or 20 ms at most), as the window's loop would.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto end = Clock::now() + limit;
    for (;;) {
      frame();
      if (done()) return true;
      if (Clock::now() >= end) return false;
      harness_.wait_repaint_request(20ms);
    }
  }
  bool idle() { return ::idle(*desktop_); }
  // Home, with the workers idle, and a few frames more.
  bool settle() {
    desktop_->page = Page::Home;
    if (!frames_until([&] { return idle(); })) return false;
    for (int i = 0; i < 3; ++i) frame();
    return true;
  }
  bool click_menu(std::string_view id) {
    if (!desktop_->menu) return false;
    desktop_->menu->handler().clicked(id);
    return true;
  }

 private:
  window::Harness harness_{window::Harness::Config{1280, 850, true}};
  std::unique_ptr<Desktop> desktop_;
};

using Road = std::function<bool(Hub&)>;

bool cloud_visit(Hub& hub) {
  Desktop& d = hub.d();
  d.page = Page::Cloud;
  if (!hub.frames_until([&] { return !d.cloud.loading && d.cloud.result && d.cloud.result->ok(); })) return false;
  d.cloud.search = "ชายหาด";
  if (!hub.frames_until([&] { return d.cloud.search_done(); })) return false;
  d.cloud.search.clear();
  if (!hub.frames_until([&] { return d.cloud.search_done(); })) return false;
  d.page = Page::Home;
  hub.frame();
  return true;
}

bool assistant_turn(Hub& hub) {
  Desktop& d = hub.d();
  window::Harness& h = hub.harness();
  d.page = Page::Assistant;
  hub.frame();
  h.request_focus(assistant::COMPOSER_ID);
  hub.frame();
  hub.frame();
  h.type("มีโปรแกรม Tovana อะไรติดตั้งในเครื่องนี้แล้วบ้าง");
  hub.frame();
  h.inject(window::InputEvent{window::InputEvent::Kind::Key, {}, ImGuiKey_Enter, window::MOD_NONE});
  hub.frame();
  if (!d.chat.busy) return false;
  if (!hub.frames_until([&] { return !d.chat.busy; })) return false;
  if (d.chat.bubbles.size() != 2 || d.chat.bubbles.back().failed) return false;
  // A new chat, as its button starts one.
  d.chat.new_chat();
  hub.frame();
  d.page = Page::Home;
  hub.frame();
  return true;
}

bool sign_out_and_in(Hub& hub) {
  Desktop& d = hub.d();
  d.auth->send(auth::Command::Logout);
  if (!hub.frames_until([&] { return d.auth_state.is<auth::State::SignedOut>(); })) return false;
  d.auth->send(auth::Command::BeginLogin);
  return hub.frames_until([&] { return d.signed_in(); }) && hub.frames_until([&] { return hub.idle(); });
}

const AppEntry* entry(const Desktop& d, std::string_view id) {
  for (const AppEntry& e : d.apps) {
    if (e.spec.id == id) return &e;
  }
  return nullptr;
}

// The install job for Tovana Photo, to its result: installed, at the
// feed's version.
bool install_app(Hub& hub) {
  Desktop& d = hub.d();
  d.notice.reset();
  d.start_install(*catalog::find(kApp));
  if (!d.job || !hub.frames_until([&] { return !d.job; })) return false;
  const AppEntry* e = entry(d, kApp);
  if (d.notice != kInstalled || e == nullptr || !e->installed || e->installed->version != kVersion) {
    std::fprintf(stderr, "soak_bench: the install ended with \"%s\"\n", d.notice.value_or("no notice").c_str());
    return false;
  }
  return true;
}

bool install_installed(Hub& hub) {
  const AppEntry* e = entry(hub.d(), kApp);
  return e != nullptr && e->installed && install_app(hub);
}

// Check for Updates, to its end: Photo found installed at the feed's
// version, Film offered, the others without a release.
bool check_updates(Hub& hub) {
  Desktop& d = hub.d();
  for (AppEntry& e : d.apps) {
    e.release.reset();
    e.error.reset();
  }
  if (!hub.click_menu("refresh")) return false;
  hub.frame();
  if (!hub.frames_until([&] { return d.pending_checks == 0; })) return false;
  const AppEntry* photo = entry(d, kApp);
  const AppEntry* film = entry(d, "film");
  const AppEntry* other = entry(d, "vector");
  return photo && photo->installed && photo->installed->version == kVersion && photo->release &&
         film && !film->installed && film->release && film->release->version == kVersion && other && other->error;
}

bool hide_and_show(Hub& hub) {
  if (!hub.click_menu("close")) return false;
  hub.frame();
  if (!hub.harness().hidden()) return false;
  for (int i = 0; i < 3; ++i) hub.frame();
  if (!hub.click_menu("show")) return false;
  hub.frame();
  return !hub.harness().hidden();
}

void print_road(const char* name, int rounds, std::size_t heap_10, std::size_t rss_10, Clock::time_point started) {
  const std::size_t heap_end = heap_test::heap_in_use();
  const std::size_t rss_end = resident();
  std::printf("%-10s %8d %14zu %14zu %+12lld %12zu %12zu  (%.0f s)\n", name, rounds, heap_10, heap_end,
              static_cast<long long>(heap_end) - static_cast<long long>(heap_10), rss_10, rss_end,
              std::chrono::duration<double>(Clock::now() - started).count());
  std::fflush(stdout);
}

void print_head() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("GLIBC_TUNABLES=%s\n", tunables != nullptr ? tunables : "(unset)");
  std::printf("%-10s %8s %14s %14s %12s %12s %12s\n", "road", "rounds", "heap after 10", "heap at end", "heap growth",
              "RSS after 10", "RSS at end");
}

// The drawn road: My Cloud visits (a Thai search typed and cleared) in a real
// window, every frame drawn through the OpenGL backend. Signs in first.
// Prints a line like the other roads', and the heap every 100 rounds.
int drawn(Standin& standin, std::shared_ptr<const native_auth::Settings> settings, const Folders& folders,
          int rounds) {
  Desktop* d = nullptr;
  enum class Step { SigningOut, SigningIn, Home, Listing, Searching, Clearing } step = Step::SigningOut;
  int round = 0;
  bool failed = false, quitting = false;
  std::size_t heap_10 = 0, rss_10 = 0;
  auto deadline = Clock::now() + 120s;
  const auto started = Clock::now();
  window::Options options = start::window_options();
  options.draw_every_frame = true;
  options.after_draw = [&](int, int) {
    window::current()->request_repaint_after(10ms);
    if (quitting) return;
    if (Clock::now() > deadline) failed = true;
    if (failed || round == rounds) {
      quitting = true;
      d->menu->handler().clicked("quit");
      return;
    }
    switch (step) {
      case Step::SigningOut:
        if (d->auth_state.is<auth::State::SignedOut>()) {
          d->auth->send(auth::Command::BeginLogin);
          step = Step::SigningIn;
        }
        break;
      case Step::SigningIn:
      case Step::Home:
        if (idle(*d)) {
          d->page = Page::Cloud;
          step = Step::Listing;
          deadline = Clock::now() + 120s;
        }
        break;
      case Step::Listing:
        if (!d->cloud.loading && d->cloud.result && d->cloud.result->ok()) {
          d->cloud.search = "ชายหาด";
          step = Step::Searching;
        }
        break;
      case Step::Searching:
        if (d->cloud.search_done()) {
          d->cloud.search.clear();
          step = Step::Clearing;
        }
        break;
      case Step::Clearing:
        if (d->cloud.search_done()) {
          d->page = Page::Home;
          step = Step::Home;
          ++round;
          if (round == 10) {
            heap_10 = heap_test::heap_in_use();
            rss_10 = resident();
          }
          if (round % 100 == 0)
            std::fprintf(stderr, "drawn: round %d, heap in use %zu, resident %zu\n", round, heap_test::heap_in_use(),
                         resident());
          if (round == rounds) print_road("drawn", rounds, heap_10, rss_10, started);
        }
        break;
    }
  };
  const std::string error = window::run(options, [&](window::Context& ctx) {
    auto app = std::make_unique<Desktop>(ctx, std::nullopt, soak_hooks(standin, settings, folders));
    d = app.get();
    return app;
  });
  if (!error.empty() || failed) {
    std::printf("%-10s failed %s\n", "drawn", error.c_str());
    return 1;
  }
  return 0;
}

struct Named {
  const char* name;
  Road road;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1000;
  // Each sign-in waits out the device sign-in's poll interval (5 s), so its
  // road runs fewer rounds unless told otherwise.
  int signin_rounds = 60;
  std::string wanted = "cloud,assistant,signin,install,updates,hide";
  bool in_window = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) in_window = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (i + 1 < argc && std::strcmp(argv[i], "--roads") == 0) wanted = argv[i + 1];
    if (i + 1 < argc && std::strcmp(argv[i], "--signin-rounds") == 0) signin_rounds = std::atoi(argv[i + 1]);
  }
  if (rounds < 11) rounds = 11;
  if (signin_rounds < 11) signin_rounds = 11;

  // First, while this process has no other thread.
  Standin standin;
  Folders folders;
  std::filesystem::create_directories(folders.scratch / "home");
  const std::shared_ptr<const native_auth::Settings> settings = standin.settings(folders.scratch / "home");
  if (!settings) {
    std::fprintf(stderr, "soak_bench: the stand-in world did not start\n");
    return 1;
  }
  if (in_window) {
    print_head();
    return drawn(standin, settings, folders, rounds);
  }

  // A first sign-in through the browser, as a new employee's.
  Hub hub(standin, settings, folders);
  Desktop& d = hub.d();
  if (!hub.frames_until([&] { return d.auth_state.is<auth::State::SignedOut>(); })) {
    std::fprintf(stderr, "soak_bench: the hub did not start signed out\n");
    return 1;
  }
  d.auth->send(auth::Command::BeginLogin);
  if (!hub.frames_until([&] { return hub.idle(); }) || !hub.settle()) {
    std::fprintf(stderr, "soak_bench: the hub did not sign in\n");
    return 1;
  }
  // Tovana Photo's first installation: from here on it is installed.
  if (!install_app(hub) || !hub.settle()) {
    std::fprintf(stderr, "soak_bench: Tovana Photo's first installation failed\n");
    return 1;
  }

  const Named roads[] = {{"cloud", cloud_visit},          {"assistant", assistant_turn},
                         {"signin", sign_out_and_in},     {"install", install_installed},
                         {"updates", check_updates},      {"hide", hide_and_show}};
  print_head();
  int status = 0;
  for (const Named& named : roads) {
    if (("," + wanted + ",").find("," + std::string(named.name) + ",") == std::string::npos) continue;
    const int road_rounds = std::strcmp(named.name, "signin") == 0 ? signin_rounds : rounds;
    std::size_t heap_10 = 0, rss_10 = 0;
    const auto started = Clock::now();
    bool ok = true;
    for (int i = 1; i <= road_rounds && ok; ++i) {
      ok = named.road(hub) && hub.settle();
      if (i == 10) {
        heap_10 = heap_test::heap_in_use();
        rss_10 = resident();
      }
    }
    if (!ok) {
      std::printf("%-10s failed\n", named.name);
      status = 1;
      continue;
    }
    print_road(named.name, road_rounds, heap_10, rss_10, started);
  }
  return status;
}
