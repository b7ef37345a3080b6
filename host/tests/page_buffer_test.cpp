#include "host/page_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

TEST(PageBuffer, HoldsZeroBytesThatCanAllBeWritten) {
  constexpr std::size_t kSize = (std::size_t{5} << 20) + 3;  // past a huge page, not a whole page
  host::PageBuffer buffer(kSize);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(buffer.size(), kSize);
  EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + kSize, [](std::uint8_t b) { return b == 0; }));
  std::fill(buffer.data(), buffer.data() + kSize, std::uint8_t{0xA5});
  EXPECT_EQ(buffer.data()[0], 0xA5);
  EXPECT_EQ(buffer.data()[kSize - 1], 0xA5);
  // It starts on a huge page boundary, so that huge pages can back it.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (std::uintptr_t{2} << 20), 0u);
}

TEST(PageBuffer, MovesOwnershipAndEmptyHasNoBytes) {
  host::PageBuffer first(4096);
  ASSERT_TRUE(first);
  first.data()[10] = 7;
  host::PageBuffer second(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(first.size(), 0u);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.data()[10], 7);
  host::PageBuffer third(8192);
  third = std::move(second);
  EXPECT_EQ(third.size(), 4096u);
  EXPECT_EQ(third.bytes()[10], 7);

  host::PageBuffer none(0);
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.bytes().empty());
}

}  // namespace
