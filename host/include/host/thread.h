// Starting threads with a name that shows in debuggers and process listings.
//
// Names are cut to the 15 bytes that Linux keeps, never inside a UTF-8
// sequence. Setting the name is best effort: when it fails the thread runs
// anyway. A thread that cannot be started is reported by the result, not by
// an exception.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace host {

// The longest prefix of `name` that fits 15 bytes and ends on a whole UTF-8
// sequence (and before any zero byte).
std::string thread_name_cut(std::string_view name);

// Names the calling thread; false when the system refused the name.
bool set_current_thread_name(std::string_view name);

// The calling thread's name as the system reports it.
std::string current_thread_name();

// Starts a joinable thread running `fn`, named `name`; nothing when no thread
// could be started.
template <class F>
std::optional<std::thread> start_thread(std::string_view name, F&& fn) {
  try {
    return std::thread([cut = thread_name_cut(name), fn = std::forward<F>(fn)]() mutable {
      set_current_thread_name(cut);
      std::move(fn)();
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Starts a detached thread running `fn`, named `name`; false when no thread
// could be started.
template <class F>
bool start_detached(std::string_view name, F&& fn) {
  std::optional<std::thread> t = start_thread(name, std::forward<F>(fn));
  if (!t) {
    return false;
  }
  t->detach();
  return true;
}

// The number of cores this process may run on (its CPU affinity), at least
// one.
std::size_t usable_cores();

// Runs `work(k)` for k from 0 to `workers` - 1 at once: 0 on the calling
// thread, the others on joinable helper threads named `name`, and returns
// when all have ended. A helper that cannot be started is left out, so the
// work must not count on every k running; the calling thread always runs 0.
// An exception that leaves `work` on any thread is caught there and the
// others run on to their end; once every helper is joined, the exception of
// the lowest k that threw is thrown again to the caller. Nothing tells the
// others to stop early: work that should stop says so itself.
void run_workers(std::string_view name, std::size_t workers, const std::function<void(std::size_t)>& work);

}  // namespace host
