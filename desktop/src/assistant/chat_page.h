// The Assistant page's state and its worker thread.
//
// `ChatPage` holds the conversation as the employee sees it, the request in
// flight and the page's end of its worker. `ChatPage::dispatch` turns an
// action (a message, "Try again", "Undo last edit") into an assistant::Job
// for the worker thread "tovana-hub-deepseek", which runs it with the agent
// of the page's account and reports progress and the result as
// assistant::Events. Each frame the page drains those events, drops the ones
// of superseded requests by their serial and turns the result into a bubble.
//
// Everything here runs on the interface thread except the worker thread's
// body; the two sides share only the channels, the request's stop flag and
// the cancellation slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/agent.h"
#include "packages/result.h"
#include "host/channel.h"
#include "window/context.h"

namespace assistant {

// The answer of a request, or its error text.
using Outcome = packages::Result<std::string>;

// What a worker thread runs its jobs with: the agent of one account.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs one job to its end: the answer, or the error text (with which the
  // conversation's history is then closed).
  virtual Outcome run(const Job& job, host::Sender<Event>& events, const window::RepaintHandle& repaint,
                      CancellationSlot& cancel) = 0;
  // After a job: whether the kept request can be sent again, and whether the
  // last editor command can be undone.
  virtual bool can_retry() const = 0;
  virtual bool can_undo() const = 0;
};
// Makes the runner of a worker thread for an account id; called on that
// thread when it starts and again after an unexpected failure.
using RunnerFactory = std::function<std::unique_ptr<Runner>(const std::string& account)>;
// The agent, finding the session, the services and the apps in `services`.
RunnerFactory agent_runner(Services services = Services::from_world());

// The page's end of one worker thread. Dropping it closes the job channel:
// the thread finishes the job it runs, if any, and then ends.
struct Worker {
  host::Sender<Job> jobs;
  host::Receiver<Event> events;
  std::shared_ptr<CancellationSlot> cancel;
};

// Live worker threads of the process; a new one starts only while fewer
// than two live.
std::uint32_t active_workers();

// The worker thread's body: runs the jobs it receives until the job channel
// closes. Exposed for tests.
void run_worker(host::Receiver<Job> jobs, host::Sender<Event> events, std::string account,
                window::RepaintHandle repaint, std::shared_ptr<CancellationSlot> cancel, const RunnerFactory& make);

// The text without its leading and trailing Unicode white space.
std::string trim_message(std::string_view text);

// Fixed texts of the worker and the page state.
inline constexpr std::string_view BUSY_TEXT = "DeepSeek กำลังทำงาน";
inline constexpr std::string_view STOPPING_TEXT = "กำลังหยุดคำขอก่อนหน้า รอสักครู่แล้วลองใหม่";
inline constexpr std::string_view START_FAILED_TEXT = "เริ่มผู้ช่วยไม่ได้ กรุณาลองใหม่";
inline constexpr std::string_view PREPARING_TEXT = "กำลังเตรียมบริบท…";
inline constexpr std::string_view CRASHED_TEXT =
    "ผู้ช่วยหยุดทำงาน กรุณาตรวจงานในแอปแล้วส่งคำขอใหม่ งานและบัญชีของคุณยังอยู่";
inline constexpr std::string_view GONE_TEXT = "ผู้ช่วยหยุดตอบ กรุณาลองส่งข้อความใหม่ งานและบัญชีของคุณยังอยู่";
inline constexpr std::string_view WORKER_THREAD = "tovana-hub-deepseek";

// The composer's longest message, in bytes after trimming.
inline constexpr std::size_t MESSAGE_LIMIT = 4096;
// The composer text field's fixed identity.
inline constexpr std::string_view COMPOSER_ID = "##assistant-composer";

}  // namespace assistant

// One entry of the conversation.
struct Bubble {
  std::string text;
  std::vector<assistant::Step> steps;  // the request's steps when its result came
  bool from_user = false;
  bool failed = false;      // an error text: an interrupted request
  bool superseded = false;  // a failure that a later successful retry replaced
};

// Appends the result of a request as an answer bubble with a copy of
// `steps`; with `replace_last`, the last open failure takes a failed result
// in place, or is marked superseded by a successful one.
void complete_response(std::vector<Bubble>& bubbles, const std::vector<assistant::Step>& steps,
                       assistant::Outcome result, bool replace_last);

// What the conversation column asked for in a frame.
struct ChatRequests {
  bool new_chat = false;
  bool retry = false;
  bool undo = false;
  bool send = false;
};

// The Assistant page. A fresh page: Thai, target all apps, nothing typed,
// not busy, serial 0, a new stop flag, no bubbles, steps, status, snapshot,
// worker or account, nothing offered or copied.
struct ChatPage {
  std::string input;
  bool english = false;
  std::uint8_t target = 0;  // 0 all apps, 1 Film, 2 Photo, 3 Vector
  bool busy = false;
  std::uint64_t serial = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<Bubble> bubbles;
  std::vector<assistant::Step> steps;
  std::string status;
  std::optional<assistant::Workspace> snapshot;
  std::optional<assistant::Worker> worker;
  std::string account;  // empty when nobody
  bool can_retry = false;
  bool can_undo = false;
  bool retrying = false;
  // An input-method composition runs in the composer. The window layer
  // reports no compositions (see take_enter), so nothing sets it.
  bool composing = false;
  std::optional<std::size_t> copied;
  // The composer's text as its field held it at the end of the last frame:
  // when `input` was changed from outside (sent, cleared, a suggestion), the
  // field, which keeps its own copy while it has the focus, starts over.
  std::string drawn_input;
  // Each bubble's height when it was last drawn at `bubble_width`, so that
  // bubbles out of view are passed over without laying out their text.
  std::vector<float> bubble_heights;
  float bubble_width = 0;
  // What new worker threads run their jobs with.
  assistant::RunnerFactory runner = assistant::agent_runner();

  // Hands a job to the worker (starting one when there is none); the error
  // text when it cannot.
  std::optional<std::string> dispatch(assistant::JobKind kind, const window::RepaintHandle& repaint);
  // Stops the running request, if any, and adds the stopped bubble.
  void pause();
  // Wipes the conversation when the signed-in account (none when nobody)
  // is not the page's.
  void account_changed(std::optional<std::string_view> account_id);
  // Applies the worker's events of the current request.
  void pump();
  // "New chat" (also empties the composer) and the change of target (stops
  // the running request first); both drop the worker.
  void new_chat();
  void target_changed();
  void clear_conversation();

  // Drawing (each frame while the page is shown): the account check, the
  // pump, then the page.
  void show(window::Context& ctx);
  void conversation(window::Context& ctx, float width);
  void target_picker();
  void workspace(window::Context& ctx, float height);
  void workspace_strip();
  void empty_state(window::Context& ctx, float width);
  // Puts a suggestion's prompt into the composer and focuses it.
  void suggest(window::Context& ctx, std::string_view prompt);
  // Sends the composer's text (trimmed, at most MESSAGE_LIMIT bytes).
  void send(window::Context& ctx);
};

// The steps of a request as one collapsible list; the live progress while
// `working`.
void progress_details(const std::vector<assistant::Step>& steps, bool working, std::string_view status,
                      bool english);
// The inside of one suggestion card of `width`; true when it was clicked.
bool suggestion_card(float width, std::string_view title, std::string_view subtitle);

// The composer's Enter rule: removes this frame's plain Enter presses
// (no Alt, Ctrl, Shift or Super, not a repeat) when the composer has the
// focus and no composition runs; true when one was removed.
bool take_enter(window::Context& ctx, bool focused, bool composing);
// The page's arrangement: wide from 1040 pixels on.
bool chat_wide(float width);
