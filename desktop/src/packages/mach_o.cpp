/*
 * Validates a two-slice fat Mach-O from its headers alone, without looking at the code inside.
 * Both public overloads run the same template, check, and differ only in the read callback: one
 * copies from memory, the other uses pread, which leaves the descriptor's position unchanged. Each
 * table record is validated before its slice is read, which keeps the callback's range inside the
 * file.
 */
#include "packages/mach_o.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/io_error.h"

namespace packages {
namespace {

constexpr const char* TRUNCATED = "Truncated Mach-O";
constexpr const char* NOT_UNIVERSAL = "Expected a two-architecture universal executable";
constexpr const char* BAD_TABLE = "Invalid universal architecture table";
constexpr const char* OUTSIDE = "Mach-O slice outside file";
constexpr const char* BAD_SLICE = "Invalid executable architecture";
constexpr const char* OVERLAP = "Overlapping Mach-O slices";

// Fat header: magic, record count, then two 20-byte records.
constexpr std::uint64_t RECORD_SIZE = 20;
constexpr std::uint64_t HEADER_SIZE = 8 + 2 * RECORD_SIZE;  // 48
// The slice header fields the check reads: magic, CPU type, subtype, file type.
constexpr std::size_t SLICE_HEAD = 16;

// Fat header fields are big-endian whatever the host: CA FE BA BE reads as 0xCAFEBABE.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Slice headers of both accepted CPU types are little-endian: CF FA ED FE reads as 0xFEEDFACF.
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The check itself, over a file of `length` bytes whose contents come from
// `read(offset, count, out)`. The caller guarantees offset + count <= length.
template <class Read>
Status check(std::uint64_t length, Read&& read) {
  std::array<std::uint8_t, HEADER_SIZE> head{};
  // A file under 48 bytes is read only as far as it goes. The rest of `head` stays zero, and the
  // length tests below return before those bytes are used.
  const auto head_len = static_cast<std::size_t>(length < HEADER_SIZE ? length : HEADER_SIZE);
  if (Status s = read(0, head_len, head.data()); !s) return s;

  if (length < 4) return fail(TRUNCATED);
  if (be32(&head[0]) != FAT_MAGIC) return fail(NOT_UNIVERSAL);
  if (length < 8) return fail(TRUNCATED);
  if (be32(&head[4]) != 2) return fail(NOT_UNIVERSAL);

  std::uint32_t prev_cpu = 0;
  std::uint64_t prev_offset = 0;
  std::uint64_t prev_end = 0;
  for (std::uint64_t i = 0; i < 2; ++i) {
    // The records start at 8 and 28, and the second ends at 48.
    const std::uint64_t at = 8 + RECORD_SIZE * i;
    if (length < at + RECORD_SIZE) return fail(TRUNCATED);
    const std::uint32_t cpu = be32(&head[at]);
    const std::uint64_t offset = be32(&head[at + 8]);
    const std::uint64_t size = be32(&head[at + 12]);
    const std::uint32_t align = be32(&head[at + 16]);

    // Two allowed types and no repeat leave exactly one slice of each, in either order.
    if ((cpu != CPU_ARM64 && cpu != CPU_X86_64) || (i > 0 && cpu == prev_cpu)) return fail(BAD_TABLE);
    // `align` is an exponent and is bounded before the shift: 14 means multiples of 16384, so
    // offset 16384 passes and 20480 does not. An offset below 48 would lie inside the table, and
    // the minimum of 32 bytes covers the 16 read below.
    if (offset < HEADER_SIZE || align >= 31 || size < 32 || offset % (std::uint64_t{1} << align) != 0) {
      return fail(BAD_TABLE);
    }
    // Both are 32-bit values, so the sum cannot overflow 64 bits.
    const std::uint64_t end = offset + size;
    if (end > length) return fail(OUTSIDE);

    std::array<std::uint8_t, SLICE_HEAD> slice{};
    if (Status s = read(offset, slice.size(), slice.data()); !s) return s;
    if (le32(&slice[0]) != MACH_O_64_MAGIC || le32(&slice[4]) != cpu || le32(&slice[12]) != MACH_O_EXECUTE) {
      return fail(BAD_SLICE);
    }
    // Ends are exclusive: after a slice at 16384 to 49152, one starting at 49152 passes and one at
    // 32768 fails. Both comparisons are needed because the second record may describe the slice
    // that comes first in the file.
    if (i > 0 && prev_end > offset && prev_offset < end) return fail(OVERLAP);

    prev_cpu = cpu;
    prev_offset = offset;
    prev_end = end;
  }
  return {};
}

}  // namespace

Status universal_executable(std::span<const std::uint8_t> bytes) {
  return check(bytes.size(), [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) -> Status {
    // An empty span may have a null data pointer, which memcpy must not get even for zero bytes.
    if (count > 0) std::memcpy(out, bytes.data() + offset, count);
    return {};
  });
}

Status universal_executable(int fd, std::uint64_t size) {
  return check(size, [fd](std::uint64_t offset, std::size_t count, std::uint8_t* out) -> Status {
    std::size_t done = 0;
    while (done < count) {
      // pread may return fewer bytes than asked, so the loop continues from `done`; an interrupted
      // call is repeated.
      const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(host::io_error_text(errno));
      }
      // The file shrank after its size was taken.
      if (n == 0) return fail(TRUNCATED);
      done += static_cast<std::size_t>(n);
    }
    return {};
  });
}

}  // namespace packages
