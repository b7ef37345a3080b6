#include "host/secure.h"

#include "host/json.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// This test program replaces the global allocation functions so that it can
// look into every block just before it goes back to the heap: a secret that
// is still readable there has not been wiped.
namespace spy {
std::atomic<bool> watching{false};
std::atomic<int> marker_seen{0};
constexpr char kMarker[] = "MARKER-7f3a9c-SECRET";
constexpr std::size_t kMarkerSize = sizeof kMarker - 1;

void inspect(void* p) {
  if (p == nullptr || !watching.load()) {
    return;
  }
  const std::size_t size = malloc_usable_size(p);
  const char* bytes = static_cast<const char*>(p);
  // A block may hold the tail of the marker only (a string that grew), so
  // look for its first half as well.
  const std::size_t half = kMarkerSize / 2;
  if (std::search(bytes, bytes + size, kMarker, kMarker + half) != bytes + size ||
      std::search(bytes, bytes + size, kMarker + half, kMarker + kMarkerSize) != bytes + size) {
    marker_seen.fetch_add(1);
  }
}
}  // namespace spy

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  spy::inspect(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  spy::inspect(p);
  std::free(p);
}

namespace {

// Grows a container holding the marker so that it reallocates several times,
// then drops it, and says whether any freed block still held the marker.
template <class Make>
bool marker_left_behind(Make make) {
  spy::marker_seen = 0;
  spy::watching = true;
  make();
  spy::watching = false;
  return spy::marker_seen.load() > 0;
}

TEST(SecureContainers, NothingLeftBehindOnGrowthAndRelease) {
  // The spy must see a plain string's leftovers, or it proves nothing.
  EXPECT_TRUE(marker_left_behind([] {
    std::string s(spy::kMarker);
    for (int i = 0; i < 8; ++i) {
      s += s;
    }
  }));
  EXPECT_FALSE(marker_left_behind([] {
    host::SecureString s(spy::kMarker);
    for (int i = 0; i < 8; ++i) {
      s += s;
    }
  }));
  EXPECT_FALSE(marker_left_behind([] {
    host::SecureBuffer b;
    for (int i = 0; i < 64; ++i) {
      b.insert(b.end(), spy::kMarker, spy::kMarker + spy::kMarkerSize);
    }
  }));
}

TEST(SecureContainers, ParsedJsonValueIsWipedWhenReleased) {
  host::SecureString body = R"({"token":")";
  body += spy::kMarker;
  body += spy::kMarker;
  body += R"(","list":[")";
  body += spy::kMarker;
  body += R"("]})";
  auto v = std::make_unique<std::optional<host::json::Value>>(host::json::parse(host::view(body)));
  ASSERT_TRUE(*v);
  auto token = std::make_unique<host::SecureString>();
  ASSERT_TRUE(host::json::Fields(**v, host::json::Unknown::Skip).get("token", *token).ok());
  EXPECT_FALSE(marker_left_behind([&] {
    v.reset();
    token.reset();
  }));
}

TEST(SecureContainers, WipeClearsTheWholeCapacity) {
  host::SecureString s(spy::kMarker);
  s.reserve(100);
  const char* data = s.data();
  const std::size_t capacity = s.capacity();
  host::wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), capacity);
  EXPECT_TRUE(std::all_of(data, data + capacity, [](char c) { return c == 0; }));

  // Short contents live inside the object; they are cleared as well.
  host::SecureString small("abc123");
  const char* inline_data = small.data();
  host::wipe(small);
  EXPECT_TRUE(std::all_of(inline_data, inline_data + small.capacity(), [](char c) { return c == 0; }));

  host::SecureBuffer b(40, 0xAB);
  const std::uint8_t* bytes = b.data();
  host::wipe(b);
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(std::all_of(bytes, bytes + b.capacity(), [](std::uint8_t c) { return c == 0; }));
}

TEST(SecureContainers, ConstantTimeCompare) {
  EXPECT_TRUE(host::equal_constant_time("token-0123", "token-0123"));
  EXPECT_FALSE(host::equal_constant_time("token-0123", "token-0124"));
  EXPECT_FALSE(host::equal_constant_time("Token-0123", "token-0123"));
  EXPECT_FALSE(host::equal_constant_time("token-012", "token-0123"));
  EXPECT_TRUE(host::equal_constant_time("", ""));
  EXPECT_FALSE(host::equal_constant_time("", "a"));
}

TEST(SecureContainers, RandomBytesFromManyThreads) {
  // The first calls race to initialise libsodium.
  constexpr int kThreads = 8;
  std::vector<std::array<std::uint8_t, 32>> out(kThreads);
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { ok[i] = host::random_bytes(out[i]) ? 1 : 0; });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ok[i], 1);
    for (int j = 0; j < i; ++j) {
      EXPECT_NE(out[i], out[j]);
    }
  }
  EXPECT_TRUE(host::sodium_ready());
}

}  // namespace
