// The whole state of the hub's window: the sign-in state and service, the
// sixteen app entries, the one job slot shared by the font jobs and the app
// install, the notices, the current page and filters, the uploaded pictures,
// the menu bar, and the My Cloud and assistant pages.
//
// Only the interface thread touches a Desktop. Job threads reach it through
// the Work channel and the shared cancel flag; the sign-in service through
// its own channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/chat_page.h"
#include "auth/service.h"
#include "cloud/page.h"
#include "kit/catalog.h"
#include "main/work.h"
#include "packages/platform.h"
#include "packages/release.h"
#include "packages/result.h"
#include "tovana_fontpack/installed.h"
#include "window/context.h"
#include "window/native_menu.h"
#include "window/page.h"
#include "window/textures.h"
#include "window/window.h"

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The content of the job slot.
struct ActiveJob {
  std::string_view app;    // the job's app id, or "fontpack" for the font jobs
  std::string_view phase;  // fixed Thai text of the current step
  std::uint64_t done = 0;  // bytes received so far
  std::uint64_t total = 0;  // bytes expected; 0 while unknown

  friend bool operator==(const ActiveJob&, const ActiveJob&) = default;
};

// What is known about one suite app; only the frame logic changes an entry.
struct AppEntry {
  std::optional<platform::InstalledApp> installed;  // latest successful discovery
  std::optional<packages::Release> release;         // latest successful update check
  std::optional<std::string> error;                 // failure of the latest update check
  catalog::AppSpec spec;
};

class Desktop;
struct AppCardInputs;  // main/app_pages.h

// What the font install's thread reports while it runs: download progress
// of the pack (as Work::Progress of "fontpack") and the start of the
// installation (Work::Phase "กำลังติดตั้งฟอนต์"); and the cancel flag it
// watches.
class FontInstallReport {
 public:
  FontInstallReport(WorkSender work, CancelFlag cancel) : work_(std::move(work)), cancel_(std::move(cancel)) {}
  void progress(std::uint64_t done);
  void installing();
  bool cancelled() const { return cancel_->load(); }
  const std::atomic<bool>& flag() const { return *cancel_; }

 private:
  WorkSender work_;
  CancelFlag cancel_;
};

// A picture of the window under its texture key: an app id, "tovana-hub"
// (the logo) or "tovana-galaxy" (the Home picture).
struct DecodedPicture {
  std::string key;
  window::Image image;
};

// Everything the Desktop reaches outside itself: the sign-in service, the
// browser for the approval page, the menu bar, and the starters and thread
// bodies of the jobs. `world()` gives the program's own; tests give fakes.
struct DesktopHooks {
  // Starts the sign-in service; none when its thread cannot be started.
  std::function<std::optional<auth::Service>()> start_sign_in;
  // Opens a pending sign-in's approval page; the error text on failure.
  std::function<std::optional<std::string>(std::string_view)> open_pairing;
  // Builds the menu bar model; none when it cannot be built.
  std::function<std::optional<macos::NativeMenu>(window::Context&)> build_menu;

  // Job starters of the update feed and of install and launch
  // (Desktop::refresh, Desktop::start_install, Desktop::open_app).
  std::function<void(Desktop&)> refresh;
  std::function<void(Desktop&, const catalog::AppSpec&)> start_install;
  std::function<void(Desktop&, const catalog::AppSpec&, platform::InstalledApp)> open_app;

  // The work of the font threads: the check (installed and intact?) and the
  // download and installation of the pack.
  std::function<packages::Result<bool>()> check_fonts;
  std::function<packages::Result<tovana_fontpack::Installed>(FontInstallReport&)> install_fonts;

  // Finds an app's installed copy (after every install result).
  std::function<packages::Result<std::optional<platform::InstalledApp>>(const catalog::AppSpec&)> discover;

  // The window's pictures, decoded and fitted, all of them at once (as
  // Desktop::decode_pictures gives them). Unset (as in `world()`): the
  // Desktop decodes the embedded pictures itself, in two parts. The sign-in
  // page's (its first nine app icons and the logo) are decoded by the two
  // threads that Desktop::prepare_pictures started (or that the Desktop
  // starts, when it did not run) and by the constructing thread, which waits
  // for them; the other app icons and the Home picture by two more threads
  // from the second frame on (Desktop::take_later_pictures).
  std::function<std::vector<DecodedPicture>()> pictures;

  // Where the My Cloud page's worker finds the session and the services;
  // null (as in `world()`): the compiled-in world's.
  std::shared_ptr<const native_auth::Settings> cloud_settings;

  // What the Assistant page's worker threads run their jobs with; unset (as
  // in `world()`): the agent over the compiled-in world.
  assistant::RunnerFactory chat_runner;

  static DesktopHooks world();
};

// Fixed texts.
inline constexpr std::string_view FONT_STATUS_UNCHECKED = "ยังไม่ได้ตรวจสอบชุดฟอนต์ไทย";
inline constexpr std::string_view SIGN_IN_START_FAILED = "ไม่สามารถเริ่มระบบเข้าสู่ระบบได้ กรุณาปิดแล้วเปิดแอปใหม่";
inline constexpr std::string_view WAIT_FOR_JOB = "กรุณารอการติดตั้งให้เสร็จ หรือยกเลิกการดาวน์โหลดก่อนปิดโปรแกรม";
inline constexpr std::string_view NOT_MAIN_THREAD = "Native menu is not on the main thread";
inline constexpr std::string_view PHASE_DOWNLOADING = "กำลังดาวน์โหลด";
inline constexpr std::string_view FONTPACK = "fontpack";

// The identity of the header's search field, which "Find an App…" focuses.
inline constexpr std::string_view SEARCH_FIELD = "##search";

// `Desktop::category` value meaning every category.
inline constexpr std::uint8_t ALL_CATEGORIES = 255;

// Pictures being decoded on threads of their own (desktop.cpp).
struct PictureDecoding;

class Desktop final : public window::App {
 public:
  // Installs the fonts and the style, uploads the pictures, starts the
  // sign-in service and builds the menu bar. `launch` is a catalog id (the
  // catalog's own text) to open once after sign-in and the first refresh.
  Desktop(window::Context& ctx, std::optional<std::string_view> launch, DesktopHooks hooks = DesktopHooks::world());
  // Drops the owned fields in declaration order, the sign-in service first.
  ~Desktop() override;
  // Starts decoding the pictures that the sign-in page shows on threads of
  // their own, for the program's start before the window opens; the next
  // Desktop takes them from there.
  static void prepare_pictures();
  // Decodes and fits every embedded picture and returns them in this order:
  // the sign-in page's first nine app icons, the logo, the other app icons,
  // the Home picture; a picture that does not decode is left out. Two
  // threads decode only the sign-in page's pictures (the nine icons and the
  // logo), sharing them with the calling thread, which alone decodes the
  // other icons and the Home picture and then waits for the two.
  static std::vector<DecodedPicture> decode_pictures();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The frame: `logic` moves what happened since the last frame into the
  // state and starts what follows from it; `ui` draws.
  void logic(window::Context& ctx) override;
  void ui(window::Context& ctx) override;

  // The employee is signed in exactly when the sign-in state is SignedIn.
  bool signed_in() const { return auth_state.is<auth::State::SignedIn>(); }
  // The signed-in account, or nullptr.
  const native_auth::Account* account() const;

  // Jobs. Each does nothing unless it is allowed now.
  void refresh();
  void start_install(const catalog::AppSpec& app);
  void open_app(const catalog::AppSpec& app, platform::InstalledApp installed);
  void check_fonts();
  void install_fonts();

  // A close of the window or the menu's "Close Window": hides the app, or
  // refuses with the wait notice while a job runs.
  void hide_window(window::Context& ctx);
  // The floating transfer window while a download runs.
  void transfer_panel(window::Context& ctx);

  // The insides of the panels.
  void header(window::Context& ctx);
  void sidebar(window::Context& ctx, float width);
  void content(window::Context& ctx);
  // The app-list pages inside the content area's scroll area, and one app
  // card's contents.
  void content_body(window::Context& ctx);
  void app_card(window::Context& ctx, const AppCardInputs& card);
  void login(window::Context& ctx, float top_gap, float available_width, float card_width, bool wide);
  // The Home page's assistant card; its button switches to the Assistant
  // page.
  void assistant_entry(window::Context& ctx);

  // --- Fields that own resources, in drop order ---
  std::optional<auth::Service> auth;
  auth::State auth_state;
  CloudPage cloud;
  ChatPage chat;
  std::string search;
  std::vector<AppEntry> apps;
  window::TextureTable textures;
  WorkSender work_tx;
  WorkReceiver work_rx;
  CancelFlag cancel;
  std::optional<std::string> notice;
  std::string font_status;
  std::optional<macos::NativeMenu> menu;

  // --- Plain values ---
  std::size_t pending_checks = 0;
  std::optional<ActiveJob> job;
  std::optional<std::string_view> launch;   // a catalog id
  std::optional<std::string_view> opening;  // a catalog id
  bool waiting = false;
  bool refreshed = false;
  bool fonts_installed = false;
  bool font_check_started = false;
  bool fonts_wanted = false;
  bool quitting = false;
  Page page = Page::Home;
  std::uint8_t category = ALL_CATEGORIES;  // an AppCategory, or ALL_CATEGORIES

  DesktopHooks hooks;

 private:
  void take_sign_in_states();
  void apply(Work work);
  void perform(const macos::MenuAction& action, window::Context& ctx);
  void take_pending_launch();
  // Uploads the pictures that only a signed-in frame shows (the Home
  // picture and the app icons after the sign-in page's first nine), decoded
  // on threads from the second frame on. Decodes and waits for them when
  // `now` (a signed-in frame is next), else uploads them once all are
  // decoded.
  void take_later_pictures(window::Context& ctx, bool now);
  // Pictures decoded on threads that the first frame does not show.
  std::shared_ptr<PictureDecoding> later_pictures_;
  bool later_decoding_ = false;  // their threads are started
  int later_frames_ = 0;  // frames that asked for them before that
};

// Layout helpers of the frame, exposed for tests.
namespace frame {

// The sidebar's width for a drawing area `width` wide: 166 below 960, else 190.
float sidebar_width(float width);

// The sign-in area inside the signed-out panel.
struct SignInLayout {
  bool wide = false;
  float card_width = 0;
  float top_gap = 0;
};
SignInLayout sign_in_layout(float available_width, float available_height);

// The transfer window's title for a job's app id.
std::string_view transfer_title(std::string_view app);
// The filled part of its progress bar (single precision).
float transfer_fraction(std::uint64_t done, std::uint64_t total);
// Its progress line: "49% · 10.7 / 21.4 MB".
std::string transfer_line(std::uint64_t done, std::uint64_t total);

// Every carriage return followed by a line feed becomes a single line feed.
std::string normalise_paste(std::string_view text);

}  // namespace frame
