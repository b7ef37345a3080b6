/*
 * Checks semantic version parsing, formatting and ordering. Texts go through parse, and the
 * resulting versions are compared, formatted back or inspected field by field. Tables of texts
 * cover the rules that are easy to get wrong: pre-release order, ignored build metadata, leading
 * zeros and very large numbers.
 */
#include "host/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::semver::compare;
using host::semver::parse;

// Reports a text that fails to parse but still returns a default version, so the caller's loop
// goes on to its other cases.
host::semver::Version must(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(host::semver::Version{});
}

TEST(Semver, PrecedenceChainOfTheStandard) {
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.9.9", "1.10.0", "2.0.0", "2.1.0", "2.1.1",
  };
  // Compares each pair in both directions and each text with itself, so an ordering that is not
  // antisymmetric fails too.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      const auto c = compare(must(ascending[i]), must(ascending[j]));
      EXPECT_EQ(c < 0, i < j);
      EXPECT_EQ(c == 0, i == j);
      EXPECT_EQ(c > 0, i > j);
    }
  }
}

TEST(Semver, MoreOrdering) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.0.0+build.1", "1.0.0+build.2", 0},  // build metadata ignored
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
      {"1.0.0-1", "1.0.0-a", -1},  // numeric before alphanumeric
      {"1.0.0-a.b.c", "1.0.0-a.b", 1},
      {"1.0.0-Z", "1.0.0-a", -1},  // ASCII order
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},  // numerically, no overflow
      {"18446744073709551615.0.0", "18446744073709551614.99.99", 1},
      {"0.9.26-rc.1", "0.9.26", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto r = compare(must(c.a), must(c.b));
    // Reduces the result to -1, 0 or 1, since only its sign matters.
    EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.sign);
  }
}

TEST(Semver, ValidTextsFormatBackUnchanged) {
  // 18446744073709551615 is the largest 64-bit unsigned value; one more is refused in
  // InvalidTexts.
  for (const std::string& text : std::vector<std::string>{"0.0.0", "1.2.3", "10.20.30", "1.2.3-0", "1.2.3-0a", "1.2.3--", "1.2.3-a-b.c",
                                 "1.2.3+001", "1.2.3-rc.1+build.5-x", "18446744073709551615.0.0"}) {
    SCOPED_TRACE(text);
    const auto v = parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(host::semver::format(*v), text);
  }
  const auto v = must("4.5.6-beta.2+exp.sha.5114f85");
  EXPECT_EQ(v.major, 4u);
  EXPECT_EQ(v.minor, 5u);
  EXPECT_EQ(v.patch, 6u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"beta", "2"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
}

TEST(Semver, InvalidTexts) {
  // The last text is built with an explicit length of 6, which keeps its zero byte; a plain
  // literal would end before it and be valid.
  for (const std::string& text : std::vector<std::string>{
           "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n", "-1.2.3",
        "1.-2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-.a", "1.2.3-a.", "1.2.3-01", "1.2.3-rc.01", "1.2.3+", "1.2.3+a..b",
        "1.2.3+a+b", "1.2.3-a_b", "1.2.3-\xc3\xa9", "1.2.3-+b", "1.2", "1..3", "a.b.c", "1.2.3x",
        "18446744073709551616.0.0", "0.0.99999999999999999999", std::string("1.2.3\0", 6)}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
}

TEST(Semver, LengthIsCapped) {
  const std::string head = "1.2.3-";
  // The filler is one valid pre-release identifier, so length alone separates the two texts:
  // exactly kMaxTextBytes passes, one byte more does not.
  const std::string at_cap = head + std::string(host::semver::kMaxTextBytes - head.size(), 'a');
  EXPECT_TRUE(parse(at_cap));
  EXPECT_FALSE(parse(at_cap + "a"));
}

}  // namespace
