// A large buffer of pages of its own, for data read in bulk.
//
// The buffer is mapped at once and given back to the system when it goes.
// Where the system offers transparent huge pages, the mapping asks for them:
// writing a buffer of many megabytes then costs a few page faults instead of
// one for every 4 KiB page, which matters where a fault is slow (under a
// hypervisor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

class PageBuffer {
 public:
  PageBuffer() = default;
  // `size` zero bytes; an empty buffer (false) when they cannot be mapped.
  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  explicit operator bool() const noexcept { return data_ != nullptr; }
  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  void release() noexcept;

  void* map_ = nullptr;
  std::size_t map_size_ = 0;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace host
