// Wiping containers for secrets, constant-time comparison and random bytes.
//
// Every allocation made through ZeroingAllocator is overwritten with zero bytes
// before it is given back, so a SecureString or SecureBuffer leaves nothing
// behind when it grows (reallocation) or is released. Contents short enough to
// live inside the string object itself (the small-string buffer) are not on the
// heap; `wipe` clears those too, and wrappers that hold secrets call it when
// they are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Makes sure libsodium is initialised; safe to call from any thread, any
// number of times. False when the library could not be initialised.
bool sodium_ready();

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe_bytes(void* data, std::size_t size);

template <class T>
struct ZeroingAllocator {
  using value_type = T;

  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_bytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecureString = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
using SecureBuffer = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Overwrites the whole capacity (the small-string buffer included) with zeros
// and leaves the container empty. The capacity is kept.
void wipe(SecureString& text);
void wipe(SecureBuffer& bytes);

inline std::string_view view(const SecureString& text) { return {text.data(), text.size()}; }
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// True when both byte strings have the same length and the same bytes. The
// time taken depends only on the length, never on where the bytes differ.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool equal_constant_time(std::string_view a, std::string_view b);

// Fills `out` from the system's random source. False when the random source
// cannot be used (libsodium failed to initialise); `out` is then zeros.
bool random_bytes(std::span<std::uint8_t> out);

}  // namespace host
