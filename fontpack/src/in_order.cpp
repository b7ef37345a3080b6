#include "in_order.h"

#include <algorithm>
#include <exception>

#include "host/thread.h"
#include "tovana_fontpack/archive.h"

namespace tovana_fontpack::detail {

void FirstFailure::record(std::size_t index, std::string text) {
  std::lock_guard lock(mutex_);
  if (index < stop_.load()) {
    stop_ = index;
    text_ = std::move(text);
    fault_.clear();  // an exception of a higher item
  }
}

void FirstFailure::record(std::size_t index, std::error_code fault) noexcept {
  std::lock_guard lock(mutex_);
  if (index < stop_.load() || (!text_ && !fault_)) {
    stop_ = std::min(index, stop_.load());
    text_.reset();
    fault_ = fault;
  }
}

Status FirstFailure::status() const {
  std::lock_guard lock(mutex_);
  // At most one of the two is set: that of the lowest failed item.
  if (fault_) return fail(error(fault_));
  if (text_) return fail(*text_);
  return {};
}

namespace {

// The error that an exception thrown by a step stands for.
std::error_code fault_of(const std::exception_ptr& thrown) noexcept {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::system_error& e) {
    if (e.code()) return e.code();
  } catch (...) {
  }
  return std::make_error_code(std::errc::not_enough_memory);
}

}  // namespace

void run_in_order(std::string_view name, std::size_t workers, std::size_t count, FirstFailure& failures,
                  const Step& step, const Start& start) {
  std::atomic<std::size_t> next{0};
  try {
    host::run_workers(name, std::clamp<std::size_t>(count, 1, std::max<std::size_t>(workers, 1)), [&](std::size_t worker) {
      std::size_t i = 0;  // the item in hand
      try {
        if (start && !start(worker)) return;
        for (i = next++; i < count && failures.before(i); i = next++) {
          if (std::optional<std::string> failed = step(worker, i)) failures.record(i, std::move(*failed));
        }
      } catch (...) {
        failures.record(i, fault_of(std::current_exception()));
      }
    });
  } catch (...) {
    // Only run_workers' own preparation gets here, before any step ran.
    failures.record(0, fault_of(std::current_exception()));
  }
}

}  // namespace tovana_fontpack::detail
