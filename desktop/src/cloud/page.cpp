#include "cloud/page.h"

#include <chrono>

#include "host/thread.h"
#include "window/fonts.h"
#include "window/gui.h"

namespace cloud {
namespace {

CancelFlag fresh_flag() { return std::make_shared<std::atomic<bool>>(false); }
Progress fresh_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

}  // namespace

std::optional<Worker> Worker::start(window::RepaintHandle repaint) {
  auto [job_tx, job_rx] = host::channel<Job>();
  auto [reply_tx, reply_rx] = host::channel<Reply>();
  // INTERIM: the thread takes the jobs until its handle is dropped; running
  // a listing and replying comes with the cloud service.
  const bool started = host::start_detached(
      "tovana-my-cloud", [jobs = std::move(job_rx), replies = std::move(reply_tx), repaint]() mutable {
        while (jobs.recv()) {
        }
        (void)replies;
        (void)repaint;
      });
  if (!started) return std::nullopt;
  Worker worker;
  worker.jobs = std::move(job_tx);
  worker.replies = std::move(reply_rx);
  worker.cancel = fresh_flag();
  worker.progress = fresh_counter();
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

void CloudPage::load(window::Context& ctx) {
  if (!worker) {
    worker = cloud::Worker::start(ctx.repaint_handle());
    if (!worker) {
      loading = false;
      return;
    }
  }
  const catalog::AppSpec app = catalog::APPS[selected < catalog::APPS.size() ? selected : 0];
  worker->cancel->store(true);
  ++worker->request;
  worker->cancel = std::make_shared<std::atomic<bool>>(false);
  worker->progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (worker->jobs.send(cloud::Job{worker->request, app, worker->cancel, worker->progress})) {
    loading = true;
  } else {
    loading = false;
    worker.reset();
  }
}

void CloudPage::show(window::Context& ctx) {
  if (worker) {
    while (auto reply = worker->replies.try_recv()) {
      if (reply.value->request == worker->request) loading = false;
    }
  }
  // INTERIM: the page's title; the listing view comes with the cloud files.
  {
    window::fonts::Use font(window::fonts::Family::Display, 23);
    gui::text("คลาวด์ของฉัน");
  }
  if (loading) ctx.request_repaint_after(std::chrono::milliseconds(200));
}
