// The executable check of an app bundle: a universal (fat) Mach-O file with
// exactly one arm64 and one x86_64 slice, each a 64-bit executable of its
// own architecture, inside the file and not overlapping.
#pragma once

#include <cstdint>
#include <span>

#include "packages/result.h"

namespace packages {

inline constexpr std::uint32_t FAT_MAGIC = 0xCAFEBABE;      // big-endian header
inline constexpr std::uint32_t MACH_O_64_MAGIC = 0xFEEDFACF;  // little-endian slice header
inline constexpr std::uint32_t CPU_ARM64 = 0x0100000C;
inline constexpr std::uint32_t CPU_X86_64 = 0x01000007;
inline constexpr std::uint32_t MACH_O_EXECUTE = 2;

// Checks the bytes of a whole executable.
Status universal_executable(std::span<const std::uint8_t> bytes);

// The same check over an open file of `size` bytes (its size as the file
// system reports it). Only the bytes the check looks at are read, with
// positioned reads: the fat header, the two architecture records and the
// first 16 bytes of each slice. A read failure gives the error text; a file
// that turns out shorter than `size` gives "Truncated Mach-O".
Status universal_executable(int fd, std::uint64_t size);

}  // namespace packages
