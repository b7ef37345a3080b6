// The strict JSON reader and the compact JSON writer.
//
// Reading is two steps. `parse` turns one whole JSON text into a `Value` and
// refuses, wherever it appears in the text: a leading byte order mark,
// invalid UTF-8, a repeated key in any object, containers nested deeper than
// the limit, non-finite numbers, and anything but white space after the value.
// `Fields` then reads one object into a record: every member the record
// declares must be there with its JSON type, nothing else may be there
// (unless the caller asks for unknown members to be skipped), and unsigned
// integers are only accepted as written non-negative integers without
// fraction or exponent, within the field's range.
//
//   bool read_account(const host::json::Value& v, Account& out) {
//     return host::json::Fields(v).get("id", out.id).get("name", out.name).ok();
//   }
//   Account account;
//   if (!host::json::decode(body, account, read_account, {.max_bytes = 16384})) ...
//
// Strings inside a `Value`, and the buffer in which the parser assembles each
// string, live in wiping allocations, so the tokens of a parsed reply are
// overwritten when its `Value` is released. (nlohmann's lexer also keeps the
// raw text of the current token in a scratch vector of its own, which we
// cannot reach; it is released unwiped when the parse ends.)
//
// The writer emits compact JSON (no white space), with exactly these escapes:
// quotation mark and backslash, \b \f \n \r \t, other characters below U+0020
// as \u00xx with lower-case hex digits; everything else (DEL and non-ASCII
// included) is written as UTF-8. Record members come out in the order they are
// written; members of a free-form `Value` object in ascending byte order of
// their keys.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/secure.h"

namespace host::json {

// A free-form JSON value. Objects keep their members sorted by key.
using Value = nlohmann::basic_json<std::map, std::vector, SecureString, bool, std::int64_t, std::uint64_t,
                                   double, ZeroingAllocator>;

struct Limits {
  // Longest accepted text in bytes.
  std::size_t max_bytes = 1024 * 1024;
  // Deepest accepted nesting of containers; the outermost container counts
  // as level 1, so 0 admits only scalars.
  std::size_t max_depth = 64;
};

enum class ParseError : std::uint8_t {
  None,
  TooLarge,        // longer than Limits::max_bytes
  ByteOrderMark,   // starts with EF BB BF
  Syntax,          // not one JSON value, bytes after it, invalid UTF-8,
                   // a number too large for a double, ...
  DuplicateKey,    // a key repeated inside one object
  TooDeep,         // nested deeper than Limits::max_depth
};

// Parses one whole JSON text. On failure returns nothing and, when `error` is
// given, stores the reason there.
std::optional<Value> parse(std::span<const std::uint8_t> text, const Limits& limits = {},
                           ParseError* error = nullptr);
std::optional<Value> parse(std::string_view text, const Limits& limits = {}, ParseError* error = nullptr);

// How Fields treats members that the record does not declare.
enum class Unknown : std::uint8_t { Refuse, Skip };

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
concept Unsigned = std::unsigned_integral<T> && !std::same_as<T, bool>;

bool read_scalar(const Value& v, std::string& out);
bool read_scalar(const Value& v, SecureString& out);
bool read_scalar(const Value& v, bool& out);
bool read_scalar(const Value& v, Value& out);
bool read_unsigned(const Value& v, std::uint64_t& out, std::uint64_t max);

}  // namespace detail

// Reads one JSON value into `out`:
// - std::string, SecureString: a JSON string;
// - bool: true or false;
// - an unsigned integer type: a non-negative JSON integer (no fraction, no
//   exponent) up to the type's maximum, or up to `rule` when one is given;
// - Value: any JSON value, copied as it is;
// - std::vector<T>: a JSON array whose every element reads as T (with the
//   same rule);
// - any other T: `rule` is a reader, either `bool(const Value&, T&)` or
//   `std::optional<T>(const Value&)`.
// On failure `out` may be partly written.
template <class T, class... Rule>
bool read(const Value& v, T& out, Rule&&... rule) {
  static_assert(sizeof...(Rule) <= 1, "at most one rule");
  if constexpr (detail::is_vector<T>::value) {
    if (!v.is_array()) {
      return false;
    }
    out.clear();
    out.reserve(v.size());
    for (const Value& element : v) {
      typename T::value_type item{};
      if (!read(element, item, rule...)) {
        return false;
      }
      out.push_back(std::move(item));
    }
    return true;
  } else if constexpr (sizeof...(Rule) == 1 && (std::is_invocable_r_v<bool, Rule, const Value&, T&> && ...)) {
    return (rule(v, out), ...);
  } else if constexpr (sizeof...(Rule) == 1 &&
                       (std::is_invocable_r_v<std::optional<T>, Rule, const Value&> && ...)) {
    std::optional<T> got = (rule(v), ...);
    if (!got) {
      return false;
    }
    out = std::move(*got);
    return true;
  } else if constexpr (detail::Unsigned<T>) {
    std::uint64_t max = std::numeric_limits<T>::max();
    if constexpr (sizeof...(Rule) == 1) {
      static_assert((std::is_convertible_v<Rule, std::uint64_t> && ...), "the rule of an unsigned field is its maximum");
      max = std::min<std::uint64_t>(max, static_cast<std::uint64_t>((rule, ...)));
    }
    std::uint64_t n = 0;
    if (!detail::read_unsigned(v, n, max)) {
      return false;
    }
    out = static_cast<T>(n);
    return true;
  } else {
    static_assert(sizeof...(Rule) == 0, "this field type takes no rule");
    return detail::read_scalar(v, out);
  }
}

// Reads the members of one JSON object. Each `get` reads a required member,
// each `opt` an optional one (absent or null leaves the optional empty). The
// first failure sticks; `ok` then says whether everything held, including the
// exact member set: with Unknown::Refuse, no member beyond the declared ones.
class Fields {
 public:
  explicit Fields(const Value& object, Unknown unknown = Unknown::Refuse);

  template <class T, class... Rule>
  Fields& get(std::string_view key, T& out, Rule&&... rule) {
    const Value* member = take(key);
    if (member == nullptr || !read(*member, out, std::forward<Rule>(rule)...)) {
      failed_ = true;
    }
    return *this;
  }

  template <class T, class... Rule>
  Fields& opt(std::string_view key, std::optional<T>& out, Rule&&... rule) {
    out.reset();
    const Value* member = take(key, /*required=*/false);
    if (member == nullptr || member->is_null()) {
      return *this;
    }
    T value{};
    if (read(*member, value, std::forward<Rule>(rule)...)) {
      out = std::move(value);
    } else {
      failed_ = true;
    }
    return *this;
  }

  bool ok() const;

 private:
  const Value* take(std::string_view key, bool required = true);

  const Value* object_;
  Unknown unknown_;
  std::vector<const Value*> seen_;  // members read so far, each once
  bool failed_ = false;
};

// Parses `text` and reads the value into `out` with `rule` (see `read`).
// False on any failure.
template <class T, class Rule>
bool decode(std::span<const std::uint8_t> text, T& out, Rule&& rule, const Limits& limits = {}) {
  std::optional<Value> value = parse(text, limits);
  return value && read(*value, out, std::forward<Rule>(rule));
}

template <class T, class Rule>
bool decode(std::string_view text, T& out, Rule&& rule, const Limits& limits = {}) {
  return decode(bytes_of(text), out, std::forward<Rule>(rule), limits);
}

// Builds compact JSON text. Misuse (a value where a key belongs, unbalanced
// containers) and values that cannot be written (invalid UTF-8, a non-finite
// number) make the writer fail; `ok` and `take` report it.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& text(std::string_view s);
  Writer& uint(std::uint64_t n);
  Writer& sint(std::int64_t n);
  template <std::same_as<bool> B>
  Writer& boolean(B b) {
    return literal(b ? "true" : "false");
  }
  Writer& null();
  Writer& value(const Value& v);

  // True while nothing has gone wrong.
  bool ok() const { return !failed_; }
  // The finished text: one complete value, nothing when the writer failed or
  // a container is still open. The writer is left empty.
  std::optional<SecureString> take();

 private:
  bool before_value();
  Writer& literal(std::string_view s);
  void write_string(std::string_view s);
  void write_value(const Value& v, std::size_t depth);

  SecureString out_;
  // One entry per open container: true for an object.
  std::vector<bool> is_object_;
  // Whether the open container already holds an element.
  std::vector<bool> has_element_;
  bool expect_value_ = false;  // a key was written and awaits its value
  bool done_ = false;          // a complete top-level value was written
  bool failed_ = false;
};

// The compact text of a free-form value, or nothing when it cannot be written.
std::optional<SecureString> dump(const Value& v);

// True when `v` can be written and its compact text is at most `limit` bytes.
bool fits(const Value& v, std::size_t limit);

}  // namespace host::json
