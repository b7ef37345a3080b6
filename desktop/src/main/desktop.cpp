// Building the Desktop: fonts, style, pictures, the Work channel, the
// sign-in service, the pages, the app entries and the menu bar. (The font
// jobs' starters live with the font jobs, in font_pack/.)
#include "main/desktop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "font_pack/jobs.h"
#include "host/thread.h"
#include "kit/assets.h"
#include "kit/pages.h"
#include "kit/picture.h"
#include "packages/install_job.h"
#include "packages/launch.h"
#include "packages/refresh.h"
#include "window/fonts.h"
#include "window/style.h"

namespace {


// The pictures of the window, each fitted within a square of its side. The
// app icons come fitted already (at build time, by the same decoder and
// resampler), so that start-up does not spend its time resampling them.
struct PictureSource {
  std::string key;
  std::span<const std::uint8_t> png;
  int side;
};

// The pictures that the sign-in page shows (the first nine catalog icons
// and the logo), which the first frame may show, come first; the rest only
// signed-in frames show. Each key is uploaded once, so the order of the
// uploads does not matter.
constexpr std::size_t SIGN_IN_ICONS = pages::SIGN_IN_SHOWCASE;

std::vector<PictureSource> picture_sources() {
  std::vector<PictureSource> out;
  auto icon = [](const catalog::AppSpec& app) {
    return PictureSource{std::string(app.id), assets::fitted_app_icon(app.id), 256};
  };
  for (std::size_t i = 0; i < SIGN_IN_ICONS && i < catalog::APPS.size(); ++i) out.push_back(icon(catalog::APPS[i]));
  out.push_back({"tovana-hub", assets::logo(), 512});
  for (std::size_t i = SIGN_IN_ICONS; i < catalog::APPS.size(); ++i) out.push_back(icon(catalog::APPS[i]));
  out.push_back({"tovana-galaxy", assets::home_picture(), 1536});
  return out;
}

}  // namespace

// Pictures being decoded ahead of the Desktop. Shared with the decoding
// threads, which may outlive the program's interest in them.
struct PictureDecoding {
  std::vector<PictureSource> sources = picture_sources();
  std::size_t first = std::min(SIGN_IN_ICONS + 1, sources.size());  // the sign-in page's
  std::vector<std::optional<window::Image>> decoded = std::vector<std::optional<window::Image>>(sources.size());
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t done = 0;  // pictures decoded (or failed)
  std::size_t first_done = 0;  // of them among the first
  std::size_t taken = 0;  // pictures handed over

  // Decodes and fits the pictures not yet taken, up to `end`; none for a
  // picture that does not decode. Several threads share the work.
  void decode_some(std::size_t end) {
    for (std::size_t i = next.load(); i < end;) {
      if (!next.compare_exchange_weak(i, i + 1)) continue;
      std::optional<window::Image> image = picture::decode_png(sources[i].png);
      if (image) image = window::fit_within(std::move(*image), sources[i].side);
      std::lock_guard lock(mutex);
      decoded[i] = std::move(image);
      ++done;
      if (i < first) ++first_done;
      finished.notify_all();
      i = next.load();
    }
  }

  // Decodes on the calling thread too, then waits for the pictures up to
  // `end` (the first ones, or all).
  void complete(std::size_t end) {
    decode_some(end);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return (end == first ? first_done : done) == end; });
  }

  // Whether every picture is decoded.
  bool all_done() {
    std::lock_guard lock(mutex);
    return done == sources.size();
  }

  // Hands over the decoded pictures up to `end` not yet handed over.
  std::vector<DecodedPicture> take(std::size_t end) {
    std::lock_guard lock(mutex);
    std::vector<DecodedPicture> out;
    for (; taken < end; ++taken)
      if (decoded[taken]) out.push_back({sources[taken].key, std::move(*decoded[taken])});
    return out;
  }
};

namespace {

// Starts `threads` threads decoding the pictures up to `end`. A thread that
// does not start leaves its share to the others and to the thread that
// completes the decoding.
void decode_on_threads(const std::shared_ptr<PictureDecoding>& decoding, int threads, std::size_t end) {
  for (int i = 0; i < threads; ++i)
    (void)host::start_detached("tovana-pictures", [decoding, end] { decoding->decode_some(end); });
}

// Starts `threads` threads decoding the first pictures, those that the
// sign-in page shows; they end there. The others are decoded later: by
// threads started once the first frame is drawn, so that they do not compete
// with it for the cores (Desktop::take_later_pictures), or by the thread that
// finishes the decoding (Desktop::decode_pictures).
std::shared_ptr<PictureDecoding> start_decoding(int threads) {
  auto decoding = std::make_shared<PictureDecoding>();
  decode_on_threads(decoding, threads, decoding->first);
  return decoding;
}

std::mutex prepared_mutex;
std::shared_ptr<PictureDecoding> prepared_pictures;

// The pictures that prepare_pictures() started decoding, or two threads
// decoding them from now.
std::shared_ptr<PictureDecoding> take_decoding() {
  std::shared_ptr<PictureDecoding> decoding;
  {
    std::lock_guard lock(prepared_mutex);
    decoding = std::exchange(prepared_pictures, nullptr);
  }
  return decoding ? decoding : start_decoding(2);
}

// Decodes on the calling thread every picture that the threads have not
// taken (with start_decoding's threads: any of the first ones still left
// and all the others), waits for the threads' pictures, and hands over
// every picture that decoded.
std::vector<DecodedPicture> finish(PictureDecoding& decoding) {
  decoding.complete(decoding.sources.size());
  return decoding.take(decoding.sources.size());
}

}  // namespace

void Desktop::prepare_pictures() {
  std::lock_guard lock(prepared_mutex);
  if (!prepared_pictures) prepared_pictures = start_decoding(2);
}

std::vector<DecodedPicture> Desktop::decode_pictures() { return finish(*start_decoding(2)); }

DesktopHooks DesktopHooks::world() {
  DesktopHooks h;
  h.start_sign_in = [] { return auth::Service::start(native_auth::NativeAuth()); };
  h.open_pairing = [](std::string_view address) { return auth::open_pairing(address); };
  h.build_menu = [](window::Context& ctx) { return macos::NativeMenu::build(ctx.repaint_handle()); };
  h.refresh = [](Desktop& d) { packages::refresh(d.signed_in(), d.pending_checks, d.work_tx); };
  h.start_install = [](Desktop& d, const catalog::AppSpec& app) { packages::start_install(d, app); };
  h.open_app = [](Desktop& d, const catalog::AppSpec& app, platform::InstalledApp installed) {
    platform::open_app(d, app, std::move(installed));
  };
  h.check_fonts = [] { return font_pack::check(font_pack::Environment::from_world()); };
  h.install_fonts = [](FontInstallReport& report) {
    return font_pack::install(report, font_pack::Environment::from_world());
  };
  h.discover = [](const catalog::AppSpec& app) { return platform::discover(app); };
  return h;
}

Desktop::Desktop(window::Context& ctx, std::optional<std::string_view> launch_app, DesktopHooks desktop_hooks)
    : hooks(std::move(desktop_hooks)) {
  // 3 (first half): the pictures that prepare_pictures() started decoding,
  // or two threads decode them now while the fonts are built; this thread
  // joins in once the fonts are done.
  std::shared_ptr<PictureDecoding> decoding;
  if (!hooks.pictures) decoding = take_decoding();

  // 1, 2: the embedded faces in the proportional and display families, and
  // the dark theme for every system appearance.
  window::fonts::install();
  window::style::install();

  // 3: the app icons, the logo and the Home picture. Of the pictures being
  // decoded, those that the sign-in page shows are uploaded now; the others
  // follow once decoded, and before any signed-in frame is drawn.
  std::vector<DecodedPicture> pictures;
  if (decoding) {
    decoding->complete(decoding->first);
    pictures = decoding->take(decoding->first);
    later_pictures_ = std::move(decoding);
  } else {
    pictures = hooks.pictures();
  }
  for (const DecodedPicture& picture : pictures) {
    window::Texture texture = ctx.upload_texture(picture.image);
    if (texture) textures.insert(picture.key, std::move(texture));
  }
  pictures.clear();

  cloud.setup = hooks.cloud_settings;
  if (hooks.chat_runner) chat.runner = hooks.chat_runner;

  // 4: the Work channel.
  auto [tx, rx] = host::channel<Work>();
  work_tx = std::move(tx);
  work_rx = std::move(rx);

  // 5: the sign-in service.
  auth = hooks.start_sign_in ? hooks.start_sign_in() : std::nullopt;
  if (auth) {
    auth_state = auth::State{auth::State::Checking{}};
    waiting = true;
  } else {
    auth_state = auth::State{auth::State::Failed{std::string(SIGN_IN_START_FAILED)}};
    waiting = false;
  }

  // 6, 7, 8: fresh pages, one entry per catalog row, a fresh cancel flag.
  apps.reserve(catalog::APPS.size());
  for (const catalog::AppSpec& app : catalog::APPS) apps.push_back(AppEntry{{}, {}, {}, app});
  cancel = std::make_shared<std::atomic<bool>>(false);
  font_status = std::string(FONT_STATUS_UNCHECKED);

  // 9: the menu bar; the hub runs without one when it cannot be built.
  if (hooks.build_menu) menu = hooks.build_menu(ctx);

  // 10: the pending launch, as the catalog's own id text.
  if (launch_app) {
    if (const catalog::AppSpec* app = catalog::find(*launch_app)) launch = app->id;
  }
}

Desktop::~Desktop() {
  // The sign-in service first (its drop sends the stop command), then the
  // rest in declaration order; job threads' later sends fail and are ignored.
  auth.reset();
  auth_state = auth::State{};
  cloud = CloudPage{};
  chat = ChatPage{};
  search.clear();
  apps.clear();
  textures = window::TextureTable{};
  work_tx = WorkSender{};
  work_rx = WorkReceiver{};
  cancel.reset();
  notice.reset();
  font_status.clear();
  menu.reset();
}

void Desktop::take_later_pictures(window::Context& ctx, bool now) {
  if (!later_pictures_) return;
  const std::size_t all = later_pictures_->sources.size();
  // The first call comes before the first frame is drawn: the decoding
  // starts at the next one.
  if (!now && !later_decoding_) {
    later_decoding_ = later_frames_++ > 0;
    if (later_decoding_) decode_on_threads(later_pictures_, 2, all);
  }
  if (!now && !later_pictures_->all_done()) return;
  later_pictures_->complete(all);
  for (const DecodedPicture& picture : later_pictures_->take(all)) {
    window::Texture texture = ctx.upload_texture(picture.image);
    if (texture) textures.insert(picture.key, std::move(texture));
  }
  later_pictures_.reset();
}

const native_auth::Account* Desktop::account() const {
  const auto* in = auth_state.get<auth::State::SignedIn>();
  return in == nullptr ? nullptr : &in->account;
}

void Desktop::refresh() {
  if (hooks.refresh) hooks.refresh(*this);
}

void Desktop::start_install(const catalog::AppSpec& app) {
  if (hooks.start_install) hooks.start_install(*this, app);
}

void Desktop::open_app(const catalog::AppSpec& app, platform::InstalledApp installed) {
  if (hooks.open_app) hooks.open_app(*this, app, std::move(installed));
}
