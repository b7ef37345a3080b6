// Semantic versions (Semantic Versioning 2.0.0): strict parsing, canonical
// formatting and precedence.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"
};

// Longest text that parse looks at.
inline constexpr std::size_t kMaxTextBytes = 256;

// Parses MAJOR.MINOR.PATCH[-PRE][+BUILD] exactly as the grammar allows: no
// leading zeros in numeric identifiers, no empty identifiers, identifiers of
// ASCII letters, digits and "-" only, nothing around the version. Numbers
// beyond 2^64-1 and texts longer than kMaxTextBytes are refused.
std::optional<Version> parse(std::string_view text);

// The version's text; for a parsed version, exactly the text it came from.
std::string format(const Version& v);

// Precedence: major, minor and patch numerically, then a version with a
// pre-release before the same one without, then the pre-release identifiers
// one by one (numeric ones numerically and before alphanumeric ones, those
// in ASCII order, a shorter list first when all shared ones are equal).
// Build metadata takes no part, so versions that differ only in it compare
// equivalent.
std::weak_ordering compare(const Version& a, const Version& b);

}  // namespace host::semver
