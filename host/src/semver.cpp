/*
 * Turns version text into a Version and back, and orders two Versions. parse cuts the text into
 * core, pre-release and build, has numeric and identifiers check the pieces, and gives nullopt at
 * the first rule broken. compare relies on parse refusing leading zeros in the pre-release,
 * because it ranks digit identifiers by length; a Version filled in by other means must keep that
 * rule.
 */
#include "host/semver.h"

#include <algorithm>

namespace host::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// "0" or a digit string without leading zero, within 64 bits.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (char c : s) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so n cannot wrap. With n at 1844674407370955161 a next
    // digit of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    n = n * 10 + digit;
  }
  return n;
}

// Splits at every "." into non-empty identifiers of the allowed characters;
// with `strict_numbers`, an all-digit identifier may not have a leading zero.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool strict_numbers) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty piece comes from an empty list, a doubled dot or a trailing one, so "a..b" and "a."
    // both fail.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return std::nullopt;
    }
    if (strict_numbers && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::nullopt;
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) {
      return out;
    }
    s.remove_prefix(dot + 1);
  }
}

std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, a longer number is a larger one; this needs no
    // conversion and so no limit on the digits.
    if (a.size() != b.size()) {
      return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) {
    // A number ranks below an identifier with a letter or hyphen: "7" comes before "rc".
    return a_num ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) {
    return std::nullopt;
  }
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  // The plus is looked for first because a build may hold hyphens. Cut the other way round,
  // "1.0.0+a-b" would gain a pre-release "b".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
    pre = core.substr(minus + 1);
    core = core.substr(0, minus);
    has_pre = true;
  }

  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::nullopt;  // too few or too many parts
    }
    const std::optional<std::uint64_t> n = numeric(core.substr(0, dot));
    if (!n) {
      return std::nullopt;
    }
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  // The flag tells "1.0.0-" from "1.0.0", as pre is empty in both; identifiers then refuses the
  // first.
  if (has_pre) {
    auto ids = identifiers(pre, /*strict_numbers=*/true);
    if (!ids) {
      return std::nullopt;
    }
    v.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = identifiers(build, /*strict_numbers=*/false);
    if (!ids) {
      return std::nullopt;
    }
    v.build = std::move(*ids);
  }
  return v;
}

std::string format(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  const auto join = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', v.pre_release);
  join('+', v.build);
  return out;
}

// Build identifiers take no part, so versions that differ there alone come out equivalent.
std::weak_ordering compare(const Version& a, const Version& b) {
  if (a.major != b.major) {
    return a.major <=> b.major;
  }
  if (a.minor != b.minor) {
    return a.minor <=> b.minor;
  }
  if (a.patch != b.patch) {
    return a.patch <=> b.patch;
  }
  // A release comes after its own pre-releases: 1.0.0-rc is less than 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const std::weak_ordering c = compare_identifier(a.pre_release[i], b.pre_release[i]);
    if (c != 0) {
      return c;
    }
  }
  // With the shared identifiers equal, the longer list is greater: "alpha" comes before "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace host::semver
