// The hub as the costs benchmark runs it: the program's own start (the
// process protection and wiping allocator, shaping started early, window
// options, Desktop with the world's hooks), plus lines on a file descriptor given
// on the command line, for the benchmark script only:
//   "first-frame <µs since the epoch>"  after the first frame is drawn
//   "frame"                             at the start of every frame
//   "drawn"                             after every frame that is drawn (a
//                                       frame that shows nothing new is not)
//   "signed-in", "refreshed"            when the sign-in state and the first
//                                       update check of all apps arrive
//   "fonts"                             the font pack is installed (checked,
//                                       or downloaded and installed)
//   "listed <rows> <partial>"           My Cloud's listing is shown (with
//                                       --page cloud), or "list-failed"
//   "conversation <bubbles> <failed>"   the Assistant page has had its
//                                       conversation (with --page assistant):
//                                       every question answered, how many
//                                       bubbles it shows and how many failed
//   "approve <address>"                 the approval page (with --sign-in)
// With --page cloud|assistant it goes to that page once signed in: My Cloud
// on the app given with --cloud-app (a catalog id; default photo), or the
// Assistant page, where it asks --turns questions about the apps (default
// 4) through the page's composer, each once the answer to the previous one
// has come: the world's assistant service answers them with hub tool calls
// that the agent carries out, as in a conversation of the employee's.
// With --sign-in it asks for a browser sign-in as soon as it is signed out,
// hands the approval page to the script instead of the browser, and ends
// once signed in (the tokens are then in the keyring).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

// Where the hub goes once signed in.
struct Visit {
  Page page = Page::Home;
  std::size_t cloud_app = 0;  // row of catalog::APPS
  std::size_t turns = 4;
};

// What the benchmark asks the assistant, in turn: the inventory and an
// app's status, in Thai and in English.
constexpr std::string_view QUESTIONS[] = {
    "แอปไหนติดตั้งแล้วบ้าง",
    "What is the status of Photo?",
    "สถานะของ Film เป็นอย่างไร",
    "Which apps are installed?",
};

// Forwards the frame to the Desktop and reports its state changes.
class Observed final : public window::App {
 public:
  Observed(std::unique_ptr<Desktop> desktop, bool sign_in, Visit visit)
      : desktop_(std::move(desktop)), sign_in_(sign_in), visit_(visit) {}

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
    if (!fonts_ && desktop_->fonts_installed && !desktop_->job) {
      fonts_ = true;
      mark("fonts");
    }
    if (signed_in_ && !visited_) {
      visited_ = true;
      desktop_->page = visit_.page;
      if (visit_.page == Page::Cloud) desktop_->cloud.selected = visit_.cloud_app;
    } else if (visited_ && visit_.page == Page::Assistant) {
      ask(ctx);
    }
    if (visited_ && !shown_ && visit_.page == Page::Cloud && desktop_->cloud.result && !desktop_->cloud.loading) {
      shown_ = true;
      const auto& result = *desktop_->cloud.result;
      if (result.ok())
        mark("listed " + std::to_string(result->index->rows.size()) + (result->index->partial ? " partial" : " whole"));
      else
        mark("list-failed");
    }
  }
  void ui(window::Context& ctx) override { desktop_->ui(ctx); }

 private:
  // Sends the next question once the page is idle, or reports the
  // conversation once every question has its answer.
  void ask(window::Context& ctx) {
    ChatPage& chat = desktop_->chat;
    if (shown_ || chat.busy || chat.account.empty()) return;
    if (asked_questions_ < visit_.turns) {
      chat.input = std::string(QUESTIONS[asked_questions_ % std::size(QUESTIONS)]);
      chat.send(ctx);
      ++asked_questions_;
      return;
    }
    shown_ = true;
    const auto failed = std::count_if(chat.bubbles.begin(), chat.bubbles.end(), [](const Bubble& b) { return b.failed; });
    mark("conversation " + std::to_string(chat.bubbles.size()) + " " + std::to_string(failed));
  }

  std::unique_ptr<Desktop> desktop_;
  bool sign_in_;
  Visit visit_;
  bool visited_ = false;
  bool shown_ = false;
  bool asked_ = false;
  bool signed_in_ = false;
  bool refreshed_ = false;
  bool fonts_ = false;
  std::size_t asked_questions_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // As the hub program does first: freed memory is wiped from here on.
  (void)start::protect_process();
  bool sign_in = false;
  Visit visit;
  bool usable = true;
  for (int i = 1; i < argc && usable; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--marker-fd" && has_value) {
      marker_fd = std::atoi(argv[++i]);
    } else if (arg == "--sign-in") {
      sign_in = true;
    } else if (arg == "--page" && has_value) {
      const std::string_view page = argv[++i];
      if (page == "cloud")
        visit.page = Page::Cloud;
      else if (page == "assistant")
        visit.page = Page::Assistant;
      else
        usable = page == "home";
    } else if (arg == "--cloud-app" && has_value) {
      const catalog::AppSpec* app = catalog::find(argv[++i]);
      usable = app != nullptr;
      if (app != nullptr) visit.cloud_app = static_cast<std::size_t>(app - catalog::APPS.data());
    } else if (arg == "--turns" && has_value) {
      const int turns = std::atoi(argv[++i]);
      usable = turns >= 0 && turns <= 1000;
      visit.turns = static_cast<std::size_t>(turns);
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr,
                 "usage: hub_costs --marker-fd N [--sign-in] [--page home|cloud|assistant] [--cloud-app ID] "
                 "[--turns N]\n");
    return 2;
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
    return std::make_unique<Observed>(std::make_unique<Desktop>(ctx, std::nullopt, std::move(hooks)), sign_in,
                                      visit);
  });
  if (!error.empty()) std::fprintf(stderr, "Error: %s\n", error.c_str());
  _exit(error.empty() ? 0 : 1);
}
