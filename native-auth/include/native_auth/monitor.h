// The session monitor: one shared view of the current session, validated
// again at short intervals by the thread "tovana-session-validation", and the
// admissions that let workers act only while the same employee stays signed in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "native_auth/client.h"
#include "native_auth/error.h"
#include "native_auth/records.h"
#include "native_auth/settings.h"

namespace native_auth {

class NativeAuth;

struct MonitorStatus {
  std::optional<Account> account;
  std::chrono::steady_clock::time_point valid_until{};
  std::optional<Error> state;  // none: authorized; else the error that ended it

  bool authorized() const { return !state.has_value(); }
  // The state as one byte: 255 when authorized, else the Error's code.
  std::uint8_t state_byte() const { return state ? code(*state) : kSuccessByte; }
  // Authorized, with an account, and `now` before valid_until.
  bool current(std::chrono::steady_clock::time_point now) const {
    return authorized() && account.has_value() && now < valid_until;
  }
};

namespace monitor {

// The status for `session` of a NativeAuth whose epoch is `epoch`: its
// account, valid for at most 60 s and never past the session's end;
// Error::Expired when the session has already ended.
Result<MonitorStatus> status(std::chrono::steady_clock::time_point epoch, const ValidatedSession& session);

enum class Command : std::uint8_t { Stop };

// What the monitor shares with its thread and its admissions.
struct Shared {
  std::mutex mutex;
  MonitorStatus status;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> admissions{0};
};

}  // namespace monitor

// Held by one worker step.
class Admission {
 public:
  // True while the monitor has not found the session invalid since the
  // admission was granted, the admission's own end has not come, and the
  // status is still authorized with an account within its validity.
  bool still_allowed() const;

  std::uint64_t admission() const { return admission_; }
  std::chrono::steady_clock::time_point valid_until() const { return valid_until_; }

 private:
  friend class SessionMonitor;
  Admission(std::uint64_t admission, std::shared_ptr<monitor::Shared> shared,
            std::chrono::steady_clock::time_point valid_until)
      : admission_(admission), shared_(std::move(shared)), valid_until_(valid_until) {}

  std::uint64_t admission_;
  std::shared_ptr<monitor::Shared> shared_;
  std::chrono::steady_clock::time_point valid_until_;
};

class SessionMonitor {
 public:
  // Restores the stored session with the compiled-in world's settings and
  // starts the monitor thread: the monitor, null when nothing is stored, or
  // an Error (Error::Expired for a session that has already ended,
  // Error::Unavailable when the thread cannot be started).
  static Result<std::shared_ptr<SessionMonitor>> try_restore();
  static Result<std::shared_ptr<SessionMonitor>> try_restore(std::shared_ptr<const Settings> settings);

  // Releasing the last reference voids every admission and stops the thread.
  ~SessionMonitor();
  SessionMonitor(const SessionMonitor&) = delete;
  SessionMonitor& operator=(const SessionMonitor&) = delete;

  MonitorStatus status() const;
  bool authorized() const;
  std::optional<Admission> admit() const;

  // The admissions counter; scoped clients record it and refuse to act once
  // it has changed.
  const std::atomic<std::uint64_t>& admissions() const { return shared_->admissions; }

  struct Thread;

 private:
  SessionMonitor() = default;

  std::shared_ptr<monitor::Shared> shared_;
  std::shared_ptr<Thread> thread_;  // the sending side of the command channel and the stop flag
};

}  // namespace native_auth
