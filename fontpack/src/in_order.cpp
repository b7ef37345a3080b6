#include "in_order.h"

#include <algorithm>

#include "host/thread.h"

namespace tovana_fontpack::detail {

void FirstFailure::record(std::size_t index, std::string text) {
  std::lock_guard lock(mutex_);
  if (index < stop_.load()) {
    stop_ = index;
    text_ = std::move(text);
  }
}

Status FirstFailure::status() const {
  std::lock_guard lock(mutex_);
  if (text_) return fail(*text_);
  return {};
}

void run_in_order(std::string_view name, std::size_t workers, std::size_t count, FirstFailure& failures,
                  const Step& step, const Start& start) {
  std::atomic<std::size_t> next{0};
  host::run_workers(name, std::clamp<std::size_t>(count, 1, std::max<std::size_t>(workers, 1)), [&](std::size_t worker) {
    if (start && !start(worker)) return;
    for (std::size_t i = next++; i < count && failures.before(i); i = next++) {
      if (std::optional<std::string> failed = step(worker, i)) failures.record(i, std::move(*failed));
    }
  });
}

}  // namespace tovana_fontpack::detail
