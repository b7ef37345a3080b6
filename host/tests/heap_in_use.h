// The bytes the process holds in heap blocks right now, for tests and
// benchmarks that check that repeating some work does not grow the heap.
// The C library's count (mallinfo2's bytes in use) in plain builds; the
// sanitizer's allocator's count where AddressSanitizer replaces malloc,
// whose mallinfo2 reports nothing.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of bytes its allocator has handed out and
// not taken back (its header is not installed with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace heap_test {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace heap_test
