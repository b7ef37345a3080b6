// Keeping secrets out of places where they outlive their use: the memory
// that libcurl and OpenSSL release (request heads with bearer tokens, token
// reply bodies, TLS record buffers) is wiped before it goes back to the
// allocator, and the process can be made not dumpable (no core file, no
// reading of its memory by other processes of the same user).
#pragma once

#include <cstddef>

namespace host::secret_memory {

// Hands OpenSSL allocation functions that wipe every block they free or
// move away from. OpenSSL takes them only before its first allocation in the
// process, so this comes first thing in main(). True when OpenSSL took them.
// libcurl gets wiping functions of its own from the HTTPS core.
bool wipe_library_memory();

// The same functions, for libcurl's global initialisation (the HTTPS core
// passes them to curl_global_init_mem). Each frees or reallocates like its
// C library namesake, wiping the released block first.
void* wiping_malloc(std::size_t size);
void wiping_free(void* block);
void* wiping_realloc(void* block, std::size_t size);
char* wiping_strdup(const char* text);
void* wiping_calloc(std::size_t count, std::size_t size);

// Marks the process not dumpable; true when the system accepted it.
bool forbid_dumps();
// Whether the process is marked dumpable now.
bool dumpable();

}  // namespace host::secret_memory
