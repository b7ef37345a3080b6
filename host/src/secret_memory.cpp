#include "host/secret_memory.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sodium.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace host::secret_memory {
namespace {

void* ssl_malloc(std::size_t size, const char*, int) { return wiping_malloc(size); }
void* ssl_realloc(void* block, std::size_t size, const char*, int) { return wiping_realloc(block, size); }
void ssl_free(void* block, const char*, int) { wiping_free(block); }

}  // namespace

void* wiping_malloc(std::size_t size) { return std::malloc(size); }

void wiping_free(void* block) {
  if (block == nullptr) return;
  // The whole usable block: the library may have written past what it asked
  // for only within it, and the allocator hands out no more than that.
  sodium_memzero(block, malloc_usable_size(block));
  std::free(block);
}

void* wiping_realloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    wiping_free(block);
    return nullptr;
  }
  // Never in place: a block that moves would leave its old copy behind
  // unwiped, so the content goes to a new block and the old one is wiped.
  const std::size_t old_size = malloc_usable_size(block);
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;  // the old block stays valid, as realloc's does
  std::memcpy(moved, block, std::min<std::size_t>(old_size, size));
  wiping_free(block);
  return moved;
}

char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* wiping_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

bool wipe_library_memory() {
  static const bool taken = CRYPTO_set_mem_functions(ssl_malloc, ssl_realloc, ssl_free) == 1;
  return taken;
}

bool forbid_dumps() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

bool dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

}  // namespace host::secret_memory
