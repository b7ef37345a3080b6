// The My Cloud page's state as the desktop holds it: the account it is bound
// to, the listing in progress and the handle of its listing worker
// "tovana-my-cloud". The listing itself (session, grant, crawl) and the
// page's drawing belong to the cloud files work and grow from here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/channel.h"
#include "main/catalog.h"
#include "window/context.h"

namespace cloud {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using Progress = std::shared_ptr<std::atomic<std::uint64_t>>;

// One listing request for the worker.
struct Job {
  std::uint64_t request = 0;
  catalog::AppSpec app;
  CancelFlag cancel;
  Progress progress;
};

// The worker's answer to a request. INTERIM: the listing's result (the
// folder index or the failure) joins the request id with the cloud work.
struct Reply {
  std::uint64_t request = 0;
};

// The page's handle of its worker thread. Dropping it sets the cancel flag
// of the listing in progress and drops the request sender and the reply
// receiver, so that the thread ends after its current step; nothing waits.
class Worker {
 public:
  // Starts the detached thread "tovana-my-cloud"; none when it cannot start.
  static std::optional<Worker> start(window::RepaintHandle repaint);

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

}  // namespace cloud

// The My Cloud page. A fresh page: no worker, the first catalog app selected,
// an empty search text, no bound account, no listing result, not loading.
struct CloudPage {
  std::optional<cloud::Worker> worker;
  std::string search;
  std::optional<std::string> account;  // compared by exact byte equality
  std::size_t selected = 0;            // row of catalog::APPS, below 16
  bool loading = false;                // a request is out and its reply not yet taken

  // Starts the worker when the page has none, abandons the previous request
  // and sends one listing request for the selected app.
  void load(window::Context& ctx);
  // Takes the worker's replies and draws the page inside the content area;
  // asks for the next frame after 200 ms while loading.
  void show(window::Context& ctx);
};
