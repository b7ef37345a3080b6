// The hub as the costs benchmark runs it: the program's own start (shaping
// started early, window options, Desktop with the world's hooks), plus lines on a file descriptor given
// on the command line, for the benchmark script only:
//   "first-frame <µs since the epoch>"  after the first frame is drawn
//   "frame"                             at the start of every frame
//   "drawn"                             after every frame that is drawn (a
//                                       frame that shows nothing new is not)
//   "signed-in", "refreshed"            when the sign-in state and the first
//                                       update check of all apps arrive
//   "approve <address>"                 the approval page (with --sign-in)
// With --sign-in it asks for a browser sign-in as soon as it is signed out,
// hands the approval page to the script instead of the browser, and ends
// once signed in (the tokens are then in the keyring).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "main/desktop.h"
#include "main/start.h"
#include "window/fonts.h"
#include "window/window.h"

namespace {

int marker_fd = -1;

void mark(const std::string& line) {
  const std::string out = line + "\n";
  if (marker_fd >= 0 && write(marker_fd, out.data(), out.size()) < 0) std::perror("hub_costs: marker");
}

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Forwards the frame to the Desktop and reports its state changes.
class Observed final : public window::App {
 public:
  Observed(std::unique_ptr<Desktop> desktop, bool sign_in) : desktop_(std::move(desktop)), sign_in_(sign_in) {}

  void logic(window::Context& ctx) override {
    mark("frame");
    desktop_->logic(ctx);
    if (sign_in_ && !asked_ && desktop_->auth_state.is<auth::State::SignedOut>() && desktop_->auth) {
      desktop_->auth->send(auth::Command::BeginLogin);
      asked_ = true;
    }
    if (!signed_in_ && desktop_->signed_in()) {
      signed_in_ = true;
      mark("signed-in");
      if (sign_in_) _exit(0);
    }
    if (!refreshed_ && desktop_->refreshed && desktop_->pending_checks == 0) {
      refreshed_ = true;
      mark("refreshed");
    }
  }
  void ui(window::Context& ctx) override { desktop_->ui(ctx); }

 private:
  std::unique_ptr<Desktop> desktop_;
  bool sign_in_;
  bool asked_ = false;
  bool signed_in_ = false;
  bool refreshed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool sign_in = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--marker-fd") == 0 && i + 1 < argc) {
      marker_fd = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--sign-in") == 0) {
      sign_in = true;
    } else {
      std::fprintf(stderr, "usage: hub_costs --marker-fd N [--sign-in]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  start::prepare();
  window::Options options = start::window_options();
  bool drawn = false;
  options.after_draw = [&](int, int) {
    if (!drawn) mark("first-frame " + std::to_string(now_us()));
    drawn = true;
    mark("drawn");
  };
  const std::string error = window::run(options, [&](window::Context& ctx) {
    DesktopHooks hooks = DesktopHooks::world();
    if (sign_in) {
      hooks.open_pairing = [](std::string_view address) -> std::optional<std::string> {
        mark("approve " + std::string(address));
        return std::nullopt;
      };
    }
    return std::make_unique<Observed>(std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks)), sign_in);
  });
  if (!error.empty()) std::fprintf(stderr, "Error: %s\n", error.c_str());
  _exit(error.empty() ? 0 : 1);
}
