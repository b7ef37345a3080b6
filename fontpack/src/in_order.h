// Work over numbered items done by several threads at once, reporting the
// failure that doing the items one after the other would meet first.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tovana_fontpack/result.h"

namespace tovana_fontpack::detail {

// The failure of the lowest item among failures recorded in any order.
class FirstFailure {
 public:
  // No failure yet among `count` items.
  explicit FirstFailure(std::size_t count = 0) : stop_(count) {}
  FirstFailure(const FirstFailure&) = delete;
  FirstFailure& operator=(const FirstFailure&) = delete;

  // Whether item `index` comes before every failure recorded so far.
  bool before(std::size_t index) const { return index < stop_.load(); }
  // Item `index` failed with `text`; kept, in place of the failure of any
  // higher item (a text or an exception), when no lower item failed.
  void record(std::size_t index, std::string text);
  // Item `index` failed by an exception, which stands for `fault`; kept, in
  // place of the failure of any higher item, when no lower item failed, and
  // always when nothing failed yet. Allocates nothing: the text is made by
  // status().
  void record(std::size_t index, std::error_code fault) noexcept;
  // The failure of the lowest failed item, or success.
  Status status() const;

 private:
  std::atomic<std::size_t> stop_;
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::error_code fault_;
};

// A step on one item, run by worker `worker` (below the worker count): its
// failure text, or nothing.
using Step = std::function<std::optional<std::string>(std::size_t worker, std::size_t index)>;

// Gets a worker ready before its first item; false leaves its items to the
// others. Worker 0, on the calling thread, must always be ready.
using Start = std::function<bool(std::size_t worker)>;

// Runs `step` for the items 0 to `count` - 1 on up to `workers` threads (the
// calling thread and helpers named `name`, each first through `start` when
// given), handing the items out in increasing order and recording each
// failure in `failures`. No item after a recorded failure is started, and
// every item before it runs, so when each item's step depends on that item
// alone, `failures` ends with the failure the steps one after the other
// would meet first. An exception thrown by a step is that item's failure,
// one thrown by `start` a failure of item 0; either is reported as the
// error it stands for: a std::system_error's own code, anything else (such
// as std::bad_alloc) as lack of memory. Every thread has ended on return.
void run_in_order(std::string_view name, std::size_t workers, std::size_t count, FirstFailure& failures,
                  const Step& step, const Start& start = {});

}  // namespace tovana_fontpack::detail
