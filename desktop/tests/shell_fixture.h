// A Desktop in the headless harness, wired to fakes: the sign-in service's
// channels (the test reports states and reads the commands), the job
// starters (they record their calls), the browser for the approval page and
// the font threads' work. The harness itself is the window.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/service.h"
#include "host/channel.h"
#include "host/credential_store.h"
#include "main/desktop.h"
#include "window/headless.h"

namespace shell_test {

// Settings of a world with nothing stored and no server: the My Cloud
// page's worker finds no session (an access failure) without leaving the
// process.
inline std::shared_ptr<const native_auth::Settings> offline_settings() {
  auto s = std::make_shared<native_auth::Settings>();
  s->signin_host = "signin.invalid";
  s->signin_web_host = "account.invalid";
  s->services_host = "services.invalid";
  s->drive_host = "drive.invalid";
  s->store = std::make_shared<host::MemoryCredentialStore>();
  s->service_name = [] { return native_auth::Result<std::string>(std::string("com.tovana.test")); };
  s->home = "/nonexistent";
  return s;
}

// The other ends of the sign-in service's channels.
struct FakeSignIn {
  host::Sender<auth::Report> states;
  host::Receiver<auth::CommandPair> commands;
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  native_auth::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);

  // A service over fresh channels; `states` and `commands` are its peers.
  auth::Service connect() {
    auto [state_tx, state_rx] = host::channel<auth::Report>();
    auto [command_tx, command_rx] = host::channel<auth::CommandPair>();
    states = std::move(state_tx);
    commands = std::move(command_rx);
    return auth::Service::connect(std::move(state_rx), std::move(command_tx), generation, cancel);
  }
  void report(std::uint64_t generation_tag, auth::State state) {
    ASSERT_TRUE(states.send({generation_tag, std::move(state)}));
  }
  // The commands sent so far, in order.
  std::vector<auth::CommandPair> sent() {
    std::vector<auth::CommandPair> out;
    while (auto c = commands.try_recv()) out.push_back(*c.value);
    return out;
  }
};

// What the fake starters were asked to do.
struct Calls {
  std::mutex mutex;
  int refreshes = 0;
  bool refresh_sets_pending = true;  // like the real refresh: 16 checks to come
  std::vector<std::string> installs;
  std::vector<std::pair<std::string, platform::InstalledApp>> opens;
  std::vector<std::string> pairings;
  std::optional<std::string> pairing_error;
  std::vector<std::string> discovered;
  packages::Result<std::optional<platform::InstalledApp>> discovery = std::optional<platform::InstalledApp>{};
  std::atomic<int> font_checks{0};
  std::atomic<int> font_installs{0};
};

inline auth::State signed_in_state(std::string id = "emp-1", std::string name = "Somchai Jaidee") {
  return auth::State{auth::State::SignedIn{native_auth::Account{std::move(id), std::move(name)}}};
}
inline auth::State signed_out_state() { return auth::State{auth::State::SignedOut{}}; }
inline auth::State pending_state(std::string code = "ABCD-EFGH",
                                 std::string uri = "https://signin.test/native-auth/approve?code=ABCD-EFGH") {
  return auth::State{auth::State::Pending{std::move(code), std::move(uri)}};
}
inline auth::State failed_state(std::string text) { return auth::State{auth::State::Failed{std::move(text)}}; }

inline platform::InstalledApp installed_app(std::string version = "2.0.0", std::string exe = "/apps/x") {
  return platform::InstalledApp{std::move(version), std::move(exe)};
}

// Runs only the Desktop's logic in a frame (nothing is drawn), so that the
// repaint the logic asks for and its requests can be read back alone.
struct LogicOnly final : window::App {
  explicit LogicOnly(Desktop& d) : desktop(d) {}
  void logic(window::Context& ctx) override { desktop.logic(ctx); }
  void ui(window::Context&) override {}
  Desktop& desktop;
};

struct ShellOptions {
  bool service = true;  // false: the sign-in service does not start
  std::optional<std::string_view> launch = std::nullopt;
  bool menu = true;
  bool decode_pictures = false;  // true: the Desktop decodes the embedded pictures itself, as the hub does
  window::Harness::Config window{};
};

class Shell {
 public:
  explicit Shell(ShellOptions options = {}) : harness(options.window), calls(std::make_shared<Calls>()) {
    DesktopHooks hooks;
    const bool with_service = options.service;
    hooks.start_sign_in = [this, with_service]() -> std::optional<auth::Service> {
      if (!with_service) return std::nullopt;
      return signin.connect();
    };
    hooks.open_pairing = [c = calls](std::string_view uri) {
      std::lock_guard lock(c->mutex);
      c->pairings.emplace_back(uri);
      return c->pairing_error;
    };
    const bool with_menu = options.menu;
    hooks.build_menu = [with_menu](window::Context& ctx) -> std::optional<macos::NativeMenu> {
      if (!with_menu) return std::nullopt;
      return macos::NativeMenu::build(ctx.repaint_handle());
    };
    hooks.refresh = [c = calls](Desktop& d) {
      std::lock_guard lock(c->mutex);
      ++c->refreshes;
      if (c->refresh_sets_pending && d.signed_in() && d.pending_checks == 0) d.pending_checks = 16;
    };
    hooks.start_install = [c = calls](Desktop&, const catalog::AppSpec& app) {
      std::lock_guard lock(c->mutex);
      c->installs.emplace_back(app.id);
    };
    hooks.open_app = [c = calls](Desktop&, const catalog::AppSpec& app, platform::InstalledApp installed) {
      std::lock_guard lock(c->mutex);
      c->opens.emplace_back(std::string(app.id), std::move(installed));
    };
    hooks.check_fonts = [c = calls]() -> packages::Result<bool> {
      std::lock_guard lock(c->mutex);
      ++c->font_checks;
      return true;
    };
    hooks.install_fonts = [c = calls](FontInstallReport&) -> packages::Result<tovana_fontpack::Installed> {
      std::lock_guard lock(c->mutex);
      ++c->font_installs;
      return packages::fail("no font pack in tests");
    };
    hooks.discover = [c = calls](const catalog::AppSpec& app) {
      std::lock_guard lock(c->mutex);
      c->discovered.emplace_back(app.id);
      return c->discovery;
    };
    // The embedded pictures are the same for every Desktop: decoded once per
    // test program, each Desktop uploads its own copy.
    if (!options.decode_pictures) {
      hooks.pictures = [] {
        static const std::vector<DecodedPicture> decoded = Desktop::decode_pictures();
        return decoded;
      };
    }
    hooks.cloud_settings = offline_settings();
    desktop = std::make_unique<Desktop>(harness, options.launch, std::move(hooks));
  }

  Desktop& d() { return *desktop; }

  // One whole frame (logic and ui); false when it ended the loop.
  bool frame() { return harness.frame(*desktop); }
  // One frame of the logic alone.
  bool logic_frame() {
    LogicOnly only(*desktop);
    return harness.frame(only);
  }
  // Whole frames until `done` holds (the font threads report on their own
  // time), at most five seconds.
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < until;) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Signs in through the service's start-up report and lets the font check
  // that follows every sign-in finish, so that the job slot is free.
  void sign_in(std::string id = "emp-1", std::string name = "Somchai Jaidee") {
    signin.report(signin.generation->load(), signed_in_state(std::move(id), std::move(name)));
    ASSERT_TRUE(frames_until([&] { return desktop->signed_in() && desktop->font_check_started && !desktop->job; }));
  }

  // Sends a Work message as a job thread would.
  void send(Work work) { ASSERT_TRUE(desktop->work_tx.send(std::move(work))); }
  // Clicks a menu item by its id.
  void click_menu(std::string_view id) {
    ASSERT_TRUE(desktop->menu.has_value());
    desktop->menu->handler().clicked(id);
  }

  window::Harness harness;
  FakeSignIn signin;
  std::shared_ptr<Calls> calls;
  std::unique_ptr<Desktop> desktop;
};

}  // namespace shell_test
