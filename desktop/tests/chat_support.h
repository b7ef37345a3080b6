// A scripted runner for the Assistant page's worker: each job waits for the
// test to answer it (or for its stop flag), sends the events the test asks
// for, and reports the outcome the test gives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "assistant/chat_page.h"
#include "window/headless.h"

namespace chat_test {

using namespace std::chrono_literals;

// What one job does once the test releases it.
struct Reply {
  std::vector<assistant::Event> events;  // sent with the job's serial
  assistant::Outcome outcome = packages::fail("no outcome scripted");
  bool can_retry = false;
  bool can_undo = false;
  bool crash = false;  // throws out of the turn
};

// A job as the runner saw it.
struct Seen {
  std::string kind;  // "message", "retry", "undo"
  std::string text;  // of a message
  std::uint64_t serial = 0;
  std::uint8_t target = 0;
  std::string account;
};

struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Reply> replies;  // the next jobs' answers, in order
  std::vector<Seen> seen;
  int runners = 0;  // runners made
  bool finish_on_stop = true;  // a stopped job ends at once with the stop text

  void answer(Reply reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
    changed.notify_all();
  }
  std::size_t jobs() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  Seen job(std::size_t i) {
    std::lock_guard lock(mutex);
    return seen.at(i);
  }
};

class ScriptedRunner final : public assistant::Runner {
 public:
  ScriptedRunner(std::shared_ptr<Script> script, std::string account)
      : script_(std::move(script)), account_(std::move(account)) {}

  assistant::Outcome run(const assistant::Job& job, host::Sender<assistant::Event>& events,
                         const window::RepaintHandle& repaint, assistant::CancellationSlot&) override {
    Seen seen{"", "", job.serial, job.target, account_};
    if (auto* m = std::get_if<assistant::JobKind::Message>(&job.kind.value)) {
      seen.kind = "message";
      seen.text = m->text;
    } else if (std::holds_alternative<assistant::JobKind::Retry>(job.kind.value)) {
      seen.kind = "retry";
    } else {
      seen.kind = "undo";
    }
    std::unique_lock lock(script_->mutex);
    script_->seen.push_back(seen);
    script_->changed.notify_all();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (script_->replies.empty()) {
      if (script_->finish_on_stop && job.stop->load()) return packages::fail("หยุดคำขอแล้ว");
      if (script_->changed.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + 10ms)) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until)
        return packages::fail("no reply scripted");
    }
    Reply reply = std::move(script_->replies.front());
    script_->replies.pop_front();
    lock.unlock();
    if (reply.crash) throw std::runtime_error("scripted failure");
    for (assistant::Event e : reply.events) {
      std::visit([&](auto& v) { v.serial = job.serial; }, e.value);
      events.send(std::move(e));
      repaint.request();
    }
    retry_ = reply.can_retry;
    undo_ = reply.can_undo;
    return reply.outcome;
  }
  bool can_retry() const override { return retry_; }
  bool can_undo() const override { return undo_; }

 private:
  std::shared_ptr<Script> script_;
  std::string account_;
  bool retry_ = false;
  bool undo_ = false;
};

inline assistant::RunnerFactory scripted(std::shared_ptr<Script> script) {
  return [script](const std::string& account) -> std::unique_ptr<assistant::Runner> {
    {
      std::lock_guard lock(script->mutex);
      ++script->runners;
    }
    return std::make_unique<ScriptedRunner>(script, account);
  };
}

inline assistant::Outcome ok(std::string text) { return assistant::Outcome(std::move(text)); }
inline assistant::Outcome err(std::string text) { return packages::fail(std::move(text)); }

inline assistant::Event status(std::string text) { return {assistant::Event::Status{std::move(text), 0}}; }
inline assistant::Event step(std::string label, bool done) {
  return {assistant::Event::Step{assistant::Step{std::move(label), done}, 0}};
}
inline assistant::Event workspace(assistant::Workspace w) { return {assistant::Event::Workspace{std::move(w), 0}}; }

// Waits (generously) for a condition, checking every few milliseconds.
template <class F>
bool wait_for(F done, std::chrono::seconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Waits until no worker thread of an earlier test is alive.
inline bool workers_idle() { return wait_for([] { return assistant::active_workers() == 0; }); }

}  // namespace chat_test
