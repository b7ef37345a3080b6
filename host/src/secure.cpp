#include "host/secure.h"

#include <sodium.h>

namespace host {

bool sodium_ready() {
  // A function-local static is initialised exactly once, even when several
  // threads arrive at the same time.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void wipe_bytes(void* data, std::size_t size) {
  if (data != nullptr && size > 0) {
    sodium_memzero(data, size);
  }
}

void wipe(SecureString& text) {
  // capacity() excludes the terminating zero, which is already a zero.
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

void wipe(SecureBuffer& bytes) {
  wipe_bytes(bytes.data(), bytes.capacity());
  bytes.clear();
}

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) {
    return false;
  }
  if (a.empty()) {
    return true;
  }
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  return equal_constant_time(bytes_of(a), bytes_of(b));
}

bool random_bytes(std::span<std::uint8_t> out) {
  if (!sodium_ready()) {
    wipe_bytes(out.data(), out.size());
    return false;
  }
  if (!out.empty()) {
    randombytes_buf(out.data(), out.size());
  }
  return true;
}

}  // namespace host
