// The page state's operations and the worker thread: dispatch, the event
// pump, pause, the account check and the two resets.
#include <limits>
#include <utility>

#include "assistant/chat_page.h"
#include "assistant/chat_texts.h"
#include "host/thread.h"

namespace assistant {
namespace {

// Counted for the whole process, so workers whose page has let go of them still count until their
// threads end.
std::atomic<std::uint32_t> live_workers{0};

// Held by a worker thread for its whole life (and by the thread's start
// until it runs): lowers the count of live workers when destroyed, also when
// the thread could not be started.
class LiveToken {
 public:
  LiveToken() = default;
  // Takes over the claim and leaves the source without one, so the count is lowered once however
  // often the token moves.
  LiveToken(LiveToken&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  LiveToken& operator=(LiveToken&&) = delete;
  ~LiveToken() {
    if (held_) live_workers.fetch_sub(1);
  }
  // Allows two workers at most: 0 becomes 1, 1 becomes 2, and at 2 the result is empty. This lets
  // a page start a new worker while a dropped one is finishing. A failed exchange reloads `seen`,
  // so the limit is tested again.
  static std::optional<LiveToken> take() {
    std::uint32_t seen = live_workers.load();
    do {
      if (seen > 1) return std::nullopt;
    } while (!live_workers.compare_exchange_weak(seen, seen + 1));
    LiveToken token;
    token.held_ = true;
    return token;
  }

 private:
  bool held_ = false;
};

// Stays at the maximum instead of wrapping to 0, where old serials would come round again.
std::uint64_t next_serial(std::uint64_t serial) {
  return serial == std::numeric_limits<std::uint64_t>::max() ? serial : serial + 1;
}

void clear_slot(CancellationSlot& slot) {
  std::lock_guard lock(slot.mutex);
  slot.cancellation.reset();
}

}  // namespace

std::uint32_t active_workers() { return live_workers.load(); }

// Serves jobs one at a time until the page drops its sending end, which makes recv() return
// nothing and ends the thread.
void run_worker(host::Receiver<Job> jobs, host::Sender<Event> events, std::string account,
                window::RepaintHandle repaint, std::shared_ptr<CancellationSlot> cancel, const RunnerFactory& make) {
  std::unique_ptr<Runner> runner = make(account);
  while (std::optional<Job> job = jobs.recv()) {
    Event::Finished finished{packages::fail(std::string(CRASHED_TEXT)), job->serial, false, false};
    try {
      // Thrown inside the try on purpose: the handler below then builds a runner, so a job after a
      // failed rebuild tries again.
      if (!runner) throw std::runtime_error("no runner");
      finished.result = runner->run(*job, events, repaint, *cancel);
      // Emptied after the turn so that a later pause finds no finished request to cancel.
      clear_slot(*cancel);
      finished.can_retry = runner->can_retry();
      finished.can_undo = runner->can_undo();
    } catch (...) {
      // A failure that escaped the turn: the worker goes on with a fresh
      // agent for the same account; the page keeps its bubbles.
      runner.reset();
      try {
        runner = make(account);
      } catch (...) {
      }
      finished.result = packages::fail(std::string(CRASHED_TEXT));
      finished.can_retry = runner && runner->can_retry();
      finished.can_undo = runner && runner->can_undo();
    }
    // Sent before the repaint is requested, so the frame it causes can find the event.
    events.send(Event{std::move(finished)});
    repaint.request();
  }
}

}  // namespace assistant

// Ends a turn in the conversation. A retry that fails again rewrites the open failure in place, so
// repeated attempts leave one bubble; one that succeeds marks the failure superseded and appends
// its answer.
void complete_response(std::vector<Bubble>& bubbles, const std::vector<assistant::Step>& steps,
                       assistant::Outcome result, bool replace_last) {
  if (replace_last) {
    for (auto it = bubbles.rbegin(); it != bubbles.rend(); ++it) {
      if (!it->failed || it->superseded) continue;
      if (!result.ok()) {
        it->text = result.error();
        it->steps = steps;
        return;
      }
      it->superseded = true;
      break;
    }
  }
  const bool failed = !result.ok();
  bubbles.push_back(Bubble{failed ? result.error() : std::move(result).value(), steps, false, failed, false});
}

// Returns nothing once the job is queued, otherwise the text to show. Starts the worker on first
// use; `busy` is set only after the job was accepted.
std::optional<std::string> ChatPage::dispatch(assistant::JobKind kind, const window::RepaintHandle& repaint) {
  using namespace assistant;
  if (busy) return std::string(BUSY_TEXT);
  if (!worker) {
    // Claimed before the thread exists and moved into its closure, so the claim is released when
    // the thread ends or fails to start.
    std::optional<LiveToken> token = LiveToken::take();
    if (!token) return std::string(STOPPING_TEXT);
    auto [jobs_tx, jobs_rx] = host::bounded_channel<Job>(1);
    auto [events_tx, events_rx] = host::channel<Event>();
    auto slot = std::make_shared<CancellationSlot>();
    const bool started = host::start_detached(
        WORKER_THREAD, [jobs = std::move(jobs_rx), events = std::move(events_tx), who = account, repaint, slot,
                        make = runner, live = std::move(*token)]() mutable {
          run_worker(std::move(jobs), std::move(events), std::move(who), repaint, slot, make);
        });
    if (!started) return std::string(START_FAILED_TEXT);
    worker = Worker{std::move(jobs_tx), std::move(events_rx), slot};
  }
  serial = next_serial(serial);
  // Each job gets its own flag. Reusing one would clear the stop request of an earlier job that
  // may still be running.
  stop = std::make_shared<std::atomic<bool>>(false);
  const bool retry = std::holds_alternative<JobKind::Retry>(kind.value);
  retrying = retry;
  if (std::holds_alternative<JobKind::Message>(kind.value)) {
    can_undo = false;
    snapshot.reset();
  } else if (std::holds_alternative<JobKind::Undo>(kind.value)) {
    // Undo starts with an empty list. A retry keeps its steps, so new ones are added to those
    // already done.
    steps.clear();
  }
  Job job{std::move(kind), stop, serial, target};
  if (worker->jobs.try_send(std::move(job)) != host::TrySend::Sent) return std::string(STOPPING_TEXT);
  busy = true;
  can_retry = false;
  status = std::string(PREPARING_TEXT);
  return std::nullopt;
}

void ChatPage::pause() {
  if (!busy) return;
  stop->store(true);
  if (worker && worker->cancel) {
    // Held across the test and the call, so the worker cannot empty the slot between them.
    std::lock_guard lock(worker->cancel->mutex);
    if (worker->cancel->cancellation) worker->cancel->cancellation->cancel();
  }
  // Events the stopped job still sends carry the old serial, and pump() drops them.
  serial = assistant::next_serial(serial);
  busy = false;
  can_retry = false;
  complete_response(bubbles, steps, assistant::Outcome(std::string(assistant::page_texts::STOPPED(english))), false);
  retrying = false;
  status.clear();
}

// No account always resets the page, the same account changes nothing. The pause comes first
// because it needs the worker for cancelling; the bubble it adds is cleared just after.
void ChatPage::account_changed(std::optional<std::string_view> account_id) {
  if (account_id && *account_id == account) return;
  pause();
  worker.reset();
  bubbles.clear();
  steps.clear();
  account = account_id ? std::string(*account_id) : std::string();
  snapshot.reset();
  input.clear();
  copied.reset();
  can_retry = false;
  can_undo = false;
}

void ChatPage::pump() {
  using namespace assistant;
  while (worker) {
    host::Received<Event> got = worker->events.try_recv();
    if (got.status == host::RecvStatus::Empty) return;
    if (!got) {
      // The thread has ended.
      if (busy) complete_response(bubbles, steps, packages::fail(std::string(GONE_TEXT)), retrying);
      busy = false;
      can_retry = false;
      retrying = false;
      worker.reset();
      status.clear();
      return;
    }
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if (e.serial != serial) return;
          if constexpr (std::is_same_v<E, Event::Status>) {
            status = std::move(e.text);
          } else if constexpr (std::is_same_v<E, Event::Workspace>) {
            // A snapshot of another target is dropped, so the panel does not describe the wrong
            // editor.
            if (e.workspace.target == target) snapshot = std::move(e.workspace);
          } else if constexpr (std::is_same_v<E, Event::Step>) {
            steps.push_back(std::move(e.step));
          } else {
            busy = false;
            can_retry = e.can_retry;
            can_undo = e.can_undo;
            status.clear();
            complete_response(bubbles, steps, std::move(e.result), retrying);
            retrying = false;
          }
        },
        got.value->value);
  }
}

// Does not touch `busy` or the draft. Callers must see that no request is running: New chat is
// disabled during one, and target_changed() pauses first.
void ChatPage::clear_conversation() {
  worker.reset();
  bubbles.clear();
  steps.clear();
  status.clear();
  can_retry = false;
  can_undo = false;
  retrying = false;
  copied.reset();
  snapshot.reset();
}

void ChatPage::new_chat() {
  clear_conversation();
  input.clear();
}

// Unlike new_chat(), keeps the draft, so a half-written request survives a switch of target.
void ChatPage::target_changed() {
  pause();
  clear_conversation();
}
