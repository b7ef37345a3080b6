#include "cloud/searcher.h"

#include <utility>

#include "cloud/search.h"
#include "host/thread.h"

namespace cloud {

namespace {

constexpr std::string_view THREAD_NAME = "tovana-cloud-search";

// The thread: wait for a job, keep only the newest of those waiting, search,
// reply, ask for a frame. A job whose stop flag is set, before or during its
// search, ends without a reply: a newer one has been sent, or none is wanted.
// Ends when the page dropped its handle (the job channel closed) or a reply
// can no longer be delivered.
void serve(host::Receiver<SearchJob>& jobs, host::Sender<SearchReply>& replies, const window::RepaintHandle& repaint,
           const SearchHook& before_search) {
  for (;;) {
    std::optional<SearchJob> job = jobs.recv();
    if (!job) return;
    while (auto newer = jobs.try_recv()) job = std::move(newer.value);
    auto stopped = [&] { return job->stop->load(); };
    if (stopped()) continue;
    if (before_search) before_search(*job);
    if (stopped()) continue;
    std::vector<std::uint32_t> rows = shown_rows(*job->index, job->query, job->stop.get());
    if (stopped()) continue;
    // The listing is let go before replying: the page may already hold the
    // last share of it.
    job->index.reset();
    if (!replies.send(SearchReply{job->generation, std::move(rows)})) return;
    repaint.request();
  }
}

}  // namespace

std::optional<Searcher> Searcher::start(window::RepaintHandle repaint, SearchHook before_search) {
  auto [job_tx, job_rx] = host::channel<SearchJob>();
  auto [reply_tx, reply_rx] = host::channel<SearchReply>();
  auto body = [jobs = std::move(job_rx), replies = std::move(reply_tx), repaint = std::move(repaint),
               before_search = std::move(before_search)]() mutable { serve(jobs, replies, repaint, before_search); };
  std::optional<std::thread> thread = host::start_thread(THREAD_NAME, std::move(body));
  if (!thread) return std::nullopt;
  Searcher searcher;
  searcher.jobs_ = std::move(job_tx);
  searcher.replies_ = std::move(reply_rx);
  searcher.thread_ = std::move(*thread);
  return searcher;
}

Searcher& Searcher::operator=(Searcher&& other) noexcept {
  if (this != &other) {
    stop();
    jobs_ = std::move(other.jobs_);
    replies_ = std::move(other.replies_);
    last_stop_ = std::move(other.last_stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Searcher::~Searcher() { stop(); }

bool Searcher::send(SearchJob job) {
  stop_search();
  last_stop_ = job.stop;
  return jobs_.send(std::move(job));
}

void Searcher::stop_search() {
  if (last_stop_) last_stop_->store(true);
}

void Searcher::stop() {
  stop_search();
  jobs_ = host::Sender<SearchJob>{};
  replies_ = host::Receiver<SearchReply>{};
  if (thread_.joinable()) thread_.join();
}

}  // namespace cloud
