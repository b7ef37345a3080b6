#include "host/page_buffer.h"

#include <sys/mman.h>

#include <cstdint>

#include <utility>

namespace host {
namespace {

// The size of a transparent huge page on x86-64 and most arm64 systems; a
// system with another size still gets a working buffer, of small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

PageBuffer::PageBuffer(std::size_t size) {
  if (size == 0) return;
  // Room to start the data on a huge page boundary.
  if (size > SIZE_MAX - kHugePage) return;
  const std::size_t map_size = size + kHugePage;
  void* map = ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  const auto start = reinterpret_cast<std::uintptr_t>(map);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(static_cast<std::uintptr_t>(kHugePage) - 1);
  data_ = reinterpret_cast<std::uint8_t*>(aligned);
  (void)::madvise(data_, size, MADV_HUGEPAGE);  // advice only; small pages otherwise
  map_ = map;
  map_size_ = map_size;
  size_ = size;
}

PageBuffer::~PageBuffer() { release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    map_ = std::exchange(other.map_, nullptr);
    map_size_ = std::exchange(other.map_size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageBuffer::release() noexcept {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace host
