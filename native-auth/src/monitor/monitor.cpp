// The session monitor: a detached thread re-validates the stored session at
// least every 10 s and publishes the status; admissions are void as soon as
// the monitor has seen the session fail once, when the status lapses, or when
// the monitor is released.
#include "native_auth/monitor.h"

#include <algorithm>

#include "host/channel.h"
#include "host/thread.h"
#include "native_auth/native_auth.h"

namespace native_auth {

using Clock = std::chrono::steady_clock;

namespace {

// Keeps a published session status fresh from a background thread and hands out admissions tied to
// it. try_restore validates the session once on the caller's thread, then moves the NativeAuth
// object into the thread's state; run repeats the check and writes the result into the Shared
// block under its mutex. An admission remembers the admissions counter, and raising that counter
// voids every earlier one. The generation counter does the same for a check still under way when
// the monitor is destroyed.
constexpr auto kLongestWait = std::chrono::seconds(10);
constexpr auto kEarlyRecheck = std::chrono::seconds(30);
constexpr std::uint64_t kLongestValidity = 60;

// Owned by the detached thread through a shared pointer, so it stays alive when the SessionMonitor
// goes first.
struct ThreadState {
  host::Receiver<monitor::Command> commands;
  NativeAuth auth;
  std::string account_id;
  std::shared_ptr<monitor::Shared> shared;
  CancelFlag stop;
};

void run(ThreadState& t) {
  monitor::Shared& shared = *t.shared;
  for (;;) {
    Clock::duration wait;
    {
      std::lock_guard lock(shared.mutex);
      const MonitorStatus& s = shared.status;
      if (s.authorized() && s.account) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point due = s.valid_until - kEarlyRecheck;
        // With the full 60 s of validity the recheck is due after 30 s, so the 10 s cap decides.
        // With 35 s left it is due in 5 s, and with 30 s or less at once.
        wait = due > now ? std::min<Clock::duration>(due - now, kLongestWait) : Clock::duration::zero();
      } else {
        wait = kLongestWait;
      }
    }
    auto received = t.commands.recv_timeout(wait);
    if (received.status != host::RecvStatus::Timeout) return;  // Stop, or the monitor is gone
    if (t.stop->load()) return;

    // Taken before the check, which runs without the mutex, and compared afterwards: a result that
    // began before the monitor's release is not published.
    const std::uint64_t generation = shared.generation.load();
    // Stays as it is when the restore succeeds but finds no stored session.
    Result<MonitorStatus> checked = Error::Unauthorized;
    auto restored = t.auth.try_restore_current();
    if (!restored) {
      checked = restored.error();
    } else if (restored->has_value()) {
      checked = monitor::status(t.auth.epoch(), **restored);
    }
    if (t.stop->load()) return;

    std::lock_guard lock(shared.mutex);
    if (shared.generation.load() != generation) continue;
    const Clock::time_point now = Clock::now();
    MonitorStatus& current = shared.status;
    // The old status had lapsed or failed, so its admissions stay void even if this check
    // succeeds.
    if (!current.current(now)) shared.admissions.fetch_add(1);
    if (!checked) {
      shared.admissions.fetch_add(1);
      current = MonitorStatus{current.account, now, checked.error()};
    } else if (!checked->account || checked->account->id != t.account_id || !checked->current(now)) {
      shared.admissions.fetch_add(1);
      current = MonitorStatus{current.account, now, Error::Unauthorized};
    } else {
      current = std::move(*checked);
    }
  }
}

}  // namespace

namespace monitor {

// Turns the session's end, in seconds since the epoch, into a time point at most 60 s ahead. With
// an end at 500, second 100 gives 60 s and second 470 gives 30 s; second 500 is expired. Testing
// that first keeps the unsigned subtraction from wrapping.
Result<MonitorStatus> status(Clock::time_point epoch, const ValidatedSession& session) {
  const Clock::time_point now = Clock::now();
  const std::uint64_t seconds = seconds_between(epoch, now);
  if (seconds >= session.valid_until) return Error::Expired;
  const std::uint64_t left = std::min(session.valid_until - seconds, kLongestValidity);
  return MonitorStatus{session.account, now + std::chrono::seconds(left), std::nullopt};
}

}  // namespace monitor

struct SessionMonitor::Thread {
  host::Sender<monitor::Command> commands;
  CancelFlag stop;
};

Result<std::shared_ptr<SessionMonitor>> SessionMonitor::try_restore() { return try_restore(default_settings()); }

Result<std::shared_ptr<SessionMonitor>> SessionMonitor::try_restore(std::shared_ptr<const Settings> settings) {
  NativeAuth auth(settings);
  auto restored = auth.try_restore_current();
  if (!restored) return restored.error();
  // No stored session is a success that holds a null pointer, so callers must test the pointer as
  // well as the result.
  if (!restored->has_value()) return std::shared_ptr<SessionMonitor>{};
  auto status = monitor::status(auth.epoch(), **restored);
  if (!status) return status.error();
  auth.client().set_transport(HttpTransport::for_monitor(settings));

  auto shared = std::make_shared<monitor::Shared>();
  shared->status = *status;
  auto [sender, receiver] = host::channel<monitor::Command>();
  // Fetched before auth is moved away. It is the client's own cancel flag, so setting it also
  // cancels a check in progress.
  CancelFlag stop = auth.cancel_flag();
  auto state = std::make_shared<ThreadState>(
      ThreadState{std::move(receiver), std::move(auth), (*restored)->account.id, shared, stop});
  if (!host::start_detached("tovana-session-validation", [state] { run(*state); })) return Error::Unavailable;

  std::shared_ptr<SessionMonitor> monitor(new SessionMonitor());
  monitor->shared_ = std::move(shared);
  monitor->thread_ = std::make_shared<Thread>(Thread{std::move(sender), std::move(stop)});
  return monitor;
}

// The counters are raised before the thread is told to stop, so outstanding admissions are void at
// once. The thread is not joined and may finish later.
SessionMonitor::~SessionMonitor() {
  if (!shared_) return;
  shared_->generation.fetch_add(1);
  shared_->admissions.fetch_add(1);
  if (thread_) {
    thread_->stop->store(true);
    thread_->commands.send(monitor::Command::Stop);  // a closed channel is ignored
  }
}

MonitorStatus SessionMonitor::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

bool SessionMonitor::authorized() const { return status().current(Clock::now()); }

// Counter and end time are read under one lock, so both belong to the same status.
std::optional<Admission> SessionMonitor::admit() const {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->status.current(Clock::now())) return std::nullopt;
  return Admission(shared_->admissions.load(), shared_, shared_->status.valid_until);
}

// Three things must hold: no failure or release since the admission, its own end time not reached,
// and a current status. A later renewal of the status does not extend the admission.
bool Admission::still_allowed() const {
  std::lock_guard lock(shared_->mutex);
  const Clock::time_point now = Clock::now();
  return shared_->admissions.load() == admission_ && now < valid_until_ && shared_->status.current(now);
}

}  // namespace native_auth
