/*
 * Stops the running request, wipes the conversation when the signed-in account changes, and draws
 * the page's title. Stopping raises the job's stop flag and moves the serial on, so late events of
 * that job no longer match. While a request runs, drawing asks for another frame every 100 ms.
 */
#include "assistant/chat_page.h"

#include <chrono>
#include <limits>

#include "window/fonts.h"
#include "window/gui.h"

void ChatPage::account_changed(std::optional<std::string_view> account_id) {
  if (account_id && *account_id == account) return;
  // Must precede the reset, because it reaches the running job through worker; the stopped bubble
  // it adds is cleared just below.
  pause();
  worker.reset();
  bubbles.clear();
  steps.clear();
  snapshot.reset();
  can_retry = false;
  can_undo = false;
  retrying = false;
  copied.reset();
  account = account_id ? std::string(*account_id) : std::string();
}

void ChatPage::pause() {
  if (!busy) return;
  stop->store(true);
  if (worker && worker->cancel) {
    std::lock_guard lock(worker->cancel->mutex);
    if (worker->cancel->flag) worker->cancel->flag->store(true);
  }
  if (serial != std::numeric_limits<std::uint64_t>::max()) ++serial;
  busy = false;
  bubbles.push_back(Bubble{std::string(english ? CHAT_STOPPED_EN : CHAT_STOPPED_TH), {}, false, false, false});
}

void ChatPage::show(window::Context& ctx) {
  // INTERIM: the page's title; the conversation and its worker come with the
  // assistant.
  {
    window::fonts::Use font(window::fonts::Family::Display, 23);
    gui::text("ผู้ช่วย Tovana");
  }
  if (busy) ctx.request_repaint_after(std::chrono::milliseconds(100));
}
