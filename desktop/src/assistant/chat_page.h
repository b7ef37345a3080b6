// The assistant page's state as the desktop holds it: the conversation, the
// request in flight and the handle of the page's worker. The worker thread,
// the agent and the page's drawing belong to the assistant work and grow
// from here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/channel.h"
#include "window/context.h"

namespace assistant {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// INTERIM records of the assistant work: a step of a request, a workspace
// snapshot, a job for the worker and an event from it.
struct Step {
  std::string text;
};
struct Workspace {};
struct Job {};
struct Event {};

// The cancel flag registered by the running turn, under the worker's lock.
struct CancelSlot {
  std::mutex mutex;
  CancelFlag flag;  // none while no turn runs
};

// The page's end of its worker thread; dropping it closes the job channel,
// so that the thread ends after the job it runs.
struct Worker {
  host::Sender<Job> jobs;
  host::Receiver<Event> events;
  std::shared_ptr<CancelSlot> cancel;
};

}  // namespace assistant

struct Bubble {
  std::string text;
  std::vector<assistant::Step> steps;
  bool from_user = false;
  bool failed = false;
  bool superseded = false;
};

inline constexpr std::string_view CHAT_STOPPED_TH = "หยุดคำขอแล้ว ขั้นตอนที่ทำสำเร็จไปแล้วคงอยู่ในแอป";
inline constexpr std::string_view CHAT_STOPPED_EN = "Request stopped. Actions already completed remain in the editor.";

// The assistant page. A fresh page: no worker, an empty account id, no
// bubbles, no steps, no snapshot, empty input and status, a new stop flag,
// serial 0, not busy, Thai, target all apps.
struct ChatPage {
  std::string input;
  bool english = false;
  std::uint8_t target = 0;  // 0: all apps
  bool busy = false;
  std::uint64_t serial = 0;
  assistant::CancelFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<Bubble> bubbles;
  std::vector<assistant::Step> steps;
  std::string status;
  std::optional<assistant::Workspace> snapshot;
  std::optional<assistant::Worker> worker;
  std::string account;  // empty when nobody
  // Per-conversation flags.
  bool can_retry = false;
  bool can_undo = false;
  bool retrying = false;
  std::optional<std::size_t> copied;

  // Starts an empty conversation when the signed-in account (none when
  // nobody is signed in) is not the one remembered.
  void account_changed(std::optional<std::string_view> account_id);
  // Stops the running turn, if any.
  void pause();
  // Takes the worker's events and draws the page inside the content area;
  // asks for the next frame after 100 ms while busy.
  void show(window::Context& ctx);
};
