#include "cloud/worker.h"

#include <malloc.h>

#include <utility>

#include "host/thread.h"

namespace cloud {

namespace {

constexpr std::string_view THREAD_NAME = "tovana-my-cloud";

// The thread: wait for a job, keep only the newest of those waiting, run it,
// reply, ask for a frame. Ends when the page dropped its handle (the job
// channel closed) or a reply can no longer be delivered.
void serve(host::Receiver<Job>& jobs, host::Sender<Reply>& replies, Runner& runner, window::RepaintHandle& repaint) {
  for (;;) {
    std::optional<Job> job = jobs.recv();
    if (!job) return;
    while (auto newer = jobs.try_recv()) job = std::move(newer.value);
    CloudResult<Snapshot> result = runner.run(*job);
    // The listing replies and their parsed documents are freed now; the
    // allocator would keep their pages in this thread's arena: give them
    // back.
    malloc_trim(0);
    if (!result && result.error() == CloudError::Access) runner.drop_session();
    if (!replies.send(Reply{job->request, std::move(result)})) return;
    repaint.request();
  }
}

}  // namespace

bool keep_allowed(native_auth::Admission& admission, const native_auth::SessionMonitor& monitor,
                  std::string_view account) {
  if (admission.still_allowed()) return true;
  if (monitor.admissions().load() != admission.admission()) return false;
  const native_auth::MonitorStatus status = monitor.status();
  if (!status.current(std::chrono::steady_clock::now()) || !status.account || status.account->id != account)
    return false;
  std::optional<native_auth::Admission> fresh = monitor.admit();
  if (!fresh || fresh->admission() != admission.admission() || !fresh->still_allowed()) return false;
  admission = std::move(*fresh);
  return true;
}

bool Snapshot::allowed() { return monitor && keep_allowed(admission, *monitor, account); }

std::optional<Worker> Worker::start(Setup setup, std::string account, window::RepaintHandle repaint) {
  auto [job_tx, job_rx] = host::channel<Job>();
  auto [reply_tx, reply_rx] = host::channel<Reply>();
  auto body = [jobs = std::move(job_rx), replies = std::move(reply_tx), setup = std::move(setup),
               account = std::move(account), repaint]() mutable {
    Runner runner(std::move(setup), std::move(account));
    serve(jobs, replies, runner, repaint);
  };
  if (!host::start_detached(THREAD_NAME, std::move(body))) return std::nullopt;
  Worker worker;
  worker.jobs = std::move(job_tx);
  worker.replies = std::move(reply_rx);
  worker.cancel = std::make_shared<std::atomic<bool>>(false);
  worker.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  return worker;
}

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    abandon();
    jobs = std::move(other.jobs);
    replies = std::move(other.replies);
    cancel = std::move(other.cancel);
    progress = std::move(other.progress);
    request = other.request;
  }
  return *this;
}

Worker::~Worker() { abandon(); }

void Worker::abandon() {
  if (cancel) cancel->store(true);
}

}  // namespace cloud
