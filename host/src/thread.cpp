#include "host/thread.h"

#include <pthread.h>

#include <cstdint>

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

}  // namespace host
