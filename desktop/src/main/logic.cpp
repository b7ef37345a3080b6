// The frame logic: everything that happened since the last frame moves into
// the Desktop here, before anything is drawn. Every channel is read without
// waiting.
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

#include "main/desktop.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view FONTS_PRESENT = "ติดตั้งฟอนต์ไทย 34 ตระกูลแล้ว";
constexpr std::string_view FONTS_MISSING = "กำลังเตรียมติดตั้งชุดฟอนต์ไทย";
constexpr std::string_view FONTS_CHECK_FAILED = "ตรวจสอบชุดฟอนต์ไม่ได้ กรุณาลองใหม่";
constexpr std::string_view FONTS_INSTALLED = "ติดตั้งฟอนต์แล้ว · เปิดโปรแกรมที่ใช้งานใหม่";
constexpr std::string_view FONTS_INSTALL_FAILED = "ติดตั้งฟอนต์ไม่สำเร็จหรือยกเลิกแล้ว กรุณาลองใหม่";
constexpr std::string_view APP_INSTALLED = "ติดตั้งสำเร็จแล้ว";
constexpr std::string_view APP_INSTALL_FAILED = "ยังติดตั้งไม่สำเร็จ: ";
constexpr std::string_view APP_OPENED_UNKNOWN = "เปิดแอปแล้ว";

// "เปิด {} แล้ว" and "กรุณาติดตั้ง {} ก่อนเปิดใช้งาน" with the app's name.
std::string opened(std::string_view name) { return "เปิด " + std::string(name) + " แล้ว"; }
std::string install_first(std::string_view name) { return "กรุณาติดตั้ง " + std::string(name) + " ก่อนเปิดใช้งาน"; }

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

void Desktop::logic(window::Context& ctx) {
  // 1. Sign-in states.
  take_sign_in_states();
  const bool in = signed_in();

  // 2. Nobody signed in: the next sign-in checks the fonts again.
  if (!in) font_check_started = false;
  // 3. Font check, once per sign-in, as soon as the slot is free.
  if (in && !font_check_started && !job) check_fonts();
  // 4. Font install, when the check found the pack missing.
  if (in && fonts_wanted && !job) install_fonts();
  // 5. The first refresh of this run.
  if (in && !refreshed) {
    refreshed = true;
    refresh();
  }

  // 6, 7. The chat follows the account, and pauses unless it is shown.
  const native_auth::Account* who = account();
  chat.account_changed(who ? std::optional<std::string_view>(who->id) : std::nullopt);
  if (!(page == Page::Assistant && in)) chat.pause();
  // 8. The cloud page starts afresh whenever it is left.
  if (!(page == Page::Cloud && in) && cloud.account) cloud.reset();

  // 9. Job results, in arrival order.
  while (auto received = work_rx.try_recv()) apply(std::move(*received.value));

  // 10. Menu bar.
  if (menu) {
    menu->set_navigation_enabled(signed_in());
    menu->set_refresh_enabled(signed_in() && !job && pending_checks == 0);
    for (const macos::MenuAction& action : menu->actions()) perform(action, ctx);
  }

  // 11. The app asked for on the command line.
  take_pending_launch();

  // 12. The window's close request.
  if (ctx.close_requested()) {
    if (quitting) {
      if (job) {
        quitting = false;
        ctx.send(window::ViewportCommand::CancelClose);
        notice = std::string(WAIT_FOR_JOB);
      } else {
        ctx.send(window::ViewportCommand::Close);
      }
    } else {
      hide_window(ctx);
    }
  }

  // The pictures decoded after the first frame: all of them before a
  // signed-in frame is drawn.
  take_later_pictures(ctx, signed_in());

  // 13. Five frames a second while something is expected, else the
  // window's idle frame (one a second).
  if (waiting || job) ctx.request_repaint_after(200ms);
}

void Desktop::take_sign_in_states() {
  if (!auth) return;
  while (std::optional<auth::Report> report = auth->try_recv()) {
    // A state answering a command that a newer one replaced is dropped.
    if (report->first != auth->generation()) continue;
    auth::State& state = report->second;
    if (const auto* pending = state.get<auth::State::Pending>()) {
      if (hooks.open_pairing) {
        if (std::optional<std::string> error = hooks.open_pairing(pending->verification_uri_complete))
          notice = std::move(*error);
      }
    }
    waiting = state.is<auth::State::Checking>() || state.is<auth::State::Pending>();
    auth_state = std::move(state);
  }
}

void Desktop::apply(Work work) {
  auto entry_of = [&](std::string_view id) -> AppEntry* {
    for (AppEntry& e : apps)
      if (e.spec.id == id) return &e;
    return nullptr;
  };
  std::visit(
      Overload{
          [&](Work::FontsChecked& m) {
            job.reset();
            if (!m.result.ok()) {
              fonts_installed = false;
              font_status = std::string(FONTS_CHECK_FAILED);
            } else if (m.result.value()) {
              fonts_installed = true;
              font_status = std::string(FONTS_PRESENT);
            } else {
              fonts_installed = false;
              fonts_wanted = true;
              font_status = std::string(FONTS_MISSING);
            }
          },
          [&](Work::FontsInstalled& m) {
            job.reset();
            if (m.result.ok()) {
              fonts_installed = true;
              font_status = std::string(FONTS_INSTALLED);
            } else {
              font_status = std::string(FONTS_INSTALL_FAILED);
            }
            notice = font_status;
          },
          [&](Work::AppChecked& m) {
            if (pending_checks > 0) --pending_checks;
            AppEntry* e = entry_of(m.app);
            if (e == nullptr) return;
            if (m.installed.ok()) e->installed = std::move(m.installed).value();
            if (m.release.ok()) {
              e->release = std::move(m.release).value();
              e->error.reset();
            } else {
              e->release.reset();
              e->error = m.release.error();
            }
          },
          [&](Work::Phase& m) {
            // A phase message finds the job its own thread started; one that
            // finds the slot empty must not take it.
            if (!job) return;
            job->app = m.app;
            job->phase = m.phase;
          },
          [&](Work::Progress& m) { job = ActiveJob{m.app, PHASE_DOWNLOADING, m.done, m.total}; },
          [&](Work::AppInstalled& m) {
            job.reset();
            notice = m.result.ok() ? std::string(APP_INSTALLED) : std::string(APP_INSTALL_FAILED) + m.result.error();
            // Whatever the result, the card shows what is really on disk now.
            if (AppEntry* e = entry_of(m.app); e != nullptr && hooks.discover) {
              auto found = hooks.discover(e->spec);
              if (found.ok()) e->installed = std::move(found).value();
            }
          },
          [&](Work::AppLaunched& m) {
            if (opening && *opening == m.app) opening.reset();
            if (m.result.ok()) {
              const catalog::AppSpec* app = catalog::find(m.app);
              notice = app ? opened(app->name) : std::string(APP_OPENED_UNKNOWN);
            } else {
              notice = m.result.error();
            }
          },
      },
      work.kind);
}

void Desktop::perform(const macos::MenuAction& action, window::Context& ctx) {
  using Kind = macos::MenuAction::Kind;
  using window::InputEvent;
  switch (action.kind) {
    case Kind::Navigate:
      if (signed_in()) page = action.page;
      break;
    case Kind::Close:
      hide_window(ctx);
      break;
    case Kind::Quit:
      if (job) {
        quitting = false;
        ctx.send(window::ViewportCommand::CancelClose);
        notice = std::string(WAIT_FOR_JOB);
      } else {
        quitting = true;
        ctx.send(window::ViewportCommand::Close);
      }
      break;
    case Kind::Search:
      if (signed_in()) {
        page = Page::AllApps;
        category = ALL_CATEGORIES;
        ctx.request_focus(SEARCH_FIELD);
      }
      break;
    case Kind::Refresh:
      if (signed_in() && !job) refresh();
      break;
    case Kind::Copy:
      ctx.inject(InputEvent{InputEvent::Kind::Copy, {}, ImGuiKey_C, window::MOD_COMMAND});
      break;
    case Kind::Cut:
      ctx.inject(InputEvent{InputEvent::Kind::Cut, {}, ImGuiKey_X, window::MOD_COMMAND});
      break;
    case Kind::Paste:
      // The clipboard read is capped (Context::CLIPBOARD_LIMIT); an empty,
      // unreadable or oversized clipboard pastes nothing.
      if (std::optional<std::string> text = ctx.clipboard_text())
        ctx.inject(InputEvent{InputEvent::Kind::Paste, frame::normalise_paste(*text), ImGuiKey_V, window::MOD_COMMAND});
      break;
    case Kind::SelectAll:
      ctx.inject(InputEvent{InputEvent::Kind::Key, {}, ImGuiKey_A, window::MOD_COMMAND});
      break;
    case Kind::Undo:
      ctx.inject(InputEvent{InputEvent::Kind::Key, {}, ImGuiKey_Z, window::MOD_COMMAND});
      break;
    case Kind::Redo:
      // The toolkit's text fields redo on Ctrl+Y (Ctrl+Shift+Z does nothing
      // in them on Linux).
      ctx.inject(InputEvent{InputEvent::Kind::Key, {}, ImGuiKey_Y, window::MOD_COMMAND});
      break;
    case Kind::Show:
      if (ctx.on_interface_thread())
        ctx.unhide_application();
      else
        notice = std::string(NOT_MAIN_THREAD);
      ctx.send(window::ViewportCommand::Show);
      ctx.send(window::ViewportCommand::Unminimise);
      ctx.send(window::ViewportCommand::Focus);
      break;
  }
}

void Desktop::take_pending_launch() {
  if (!signed_in() || !refreshed || pending_checks != 0) return;
  const std::optional<std::string_view> id = std::exchange(launch, std::nullopt);
  if (!id) return;
  for (AppEntry& e : apps) {
    if (e.spec.id != *id) continue;
    if (e.installed)
      open_app(e.spec, *e.installed);
    else
      notice = install_first(e.spec.name);
    page = Page::AllApps;
    return;
  }
}

void Desktop::hide_window(window::Context& ctx) {
  ctx.send(window::ViewportCommand::CancelClose);
  if (job) {
    notice = std::string(WAIT_FOR_JOB);
    return;
  }
  // Hiding minimises the window: it stays reachable from the task bar and
  // through the menu's "Show Tovana".
  if (ctx.on_interface_thread())
    ctx.hide_application();
  else
    notice = std::string(NOT_MAIN_THREAD);
}

namespace frame {

std::string normalise_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace frame
