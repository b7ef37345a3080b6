// The cloud listing worker "tovana-my-cloud": one thread per My Cloud page,
// started by the page's first load and serving every later one. It takes
// listing jobs from an unbounded channel (only the newest of those waiting
// runs), lists the app's folders on the drive under the employee's session
// and replies with the rows or the reason they could not be listed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/files.h"
#include "host/channel.h"
#include "kit/catalog.h"
#include "native_auth/monitor.h"
#include "native_auth/settings.h"
#include "window/context.h"

namespace cloud {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using Progress = std::shared_ptr<std::atomic<std::uint64_t>>;

// Where the worker finds the session, the services and the drive's web
// host: the sign-in settings.
using Setup = std::shared_ptr<const native_auth::Settings>;

// One listing request.
struct Job {
  std::uint64_t request = 0;
  catalog::AppSpec app;
  CancelFlag cancel;
  Progress progress;
};

// A listing as the page shows it, with the admission it was taken under.
// The monitor and account it was granted for come along so that an
// admission that ran out only by its own time can be renewed while the
// session itself goes on.
struct Snapshot {
  // Shared read-only with the page's search thread.
  std::shared_ptr<const FileIndex> index;
  native_auth::Admission admission;
  std::shared_ptr<native_auth::SessionMonitor> monitor;
  std::string account;

  // Whether links may be opened now: the admission is still allowed, or it
  // ran out by its own time only and a fresh one from the same monitor (the
  // same account, the admissions counter unmoved) replaces it.
  bool allowed();
};

// `admission` still allowed, or renewed from `monitor`: only when the
// monitor's admissions counter still holds the admission's value and its
// status is authorised, current and of `account`. Everything that ends a
// session (the counter moved, not authorised, another account, the
// monitor dropped) gives false.
bool keep_allowed(native_auth::Admission& admission, const native_auth::SessionMonitor& monitor,
                  std::string_view account);

struct Reply {
  std::uint64_t request = 0;
  CloudResult<Snapshot> result = CloudError::ListingFailed;
};

// The page's handle of its worker thread. Dropping it sets the cancel flag
// of the newest job and drops the job sender and the reply receiver: the
// thread ends after its current step; nothing waits for it.
class Worker {
 public:
  // Starts the detached thread "tovana-my-cloud" for the bound `account`;
  // none when it cannot start.
  static std::optional<Worker> start(Setup setup, std::string account, window::RepaintHandle repaint);

  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  host::Sender<Job> jobs;
  host::Receiver<Reply> replies;
  CancelFlag cancel;
  Progress progress;
  std::uint64_t request = 0;

 private:
  Worker() = default;
  void abandon();
};

// What the thread keeps between jobs: the cached session, the bound account
// and the setup. Runs one job at a time on the worker's thread.
class Runner {
 public:
  Runner(Setup setup, std::string account);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs one job to its result.
  CloudResult<Snapshot> run(const Job& job);
  // Forgets the cached session: the next job restores it afresh.
  void drop_session();

 private:
  struct Session;
  Setup setup_;
  std::string account_;
  std::unique_ptr<Session> session_;
};

}  // namespace cloud
