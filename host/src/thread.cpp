#include "host/thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

namespace host {

namespace {
// Linux keeps 16 bytes including the terminating zero.
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

std::string thread_name_cut(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kMaxNameBytes) {
    return std::string(name);
  }
  std::size_t end = kMaxNameBytes;
  // Step back over continuation bytes to the lead byte of the sequence that
  // would be split, and cut before it.
  if ((static_cast<std::uint8_t>(name[end]) & 0xC0) == 0x80) {
    while (end > 0 && (static_cast<std::uint8_t>(name[end]) & 0xC0) == 0x80) {
      --end;
    }
  }
  return std::string(name.substr(0, end));
}

bool set_current_thread_name(std::string_view name) {
  const std::string cut = thread_name_cut(name);
  return pthread_setname_np(pthread_self(), cut.c_str()) == 0;
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) {
    return {};
  }
  return buf;
}

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

void run_workers(std::string_view name, std::size_t workers, const std::function<void(std::size_t)>& work) {
  // Made before any helper starts, so that nothing after the first start
  // allocates but the helpers' own threads.
  std::vector<std::exception_ptr> thrown(std::max<std::size_t>(workers, 1));
  std::vector<std::thread> helpers;
  helpers.reserve(thrown.size() - 1);
  const auto run = [&work, &thrown](std::size_t k) noexcept {
    try {
      work(k);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  for (std::size_t k = 1; k < workers; ++k) {
    std::optional<std::thread> t = start_thread(name, [&run, k] { run(k); });
    if (!t) break;
    helpers.push_back(std::move(*t));
  }
  run(0);
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace host
