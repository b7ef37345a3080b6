// The strict JSON reader and the compact writer, on any bytes.
//
// Besides running clean under the sanitizers, every accepted text must:
// - be accepted by nlohmann's own parser with the same value (the strict
//   reader only refuses more, never reads differently);
// - write back (the writer may not refuse a value the reader made), and the
//   written text must read back to the same value and write to itself;
// - be refused as too deep one level below its own depth and accepted at it.
// A text nlohmann accepts is only refused for the reasons the reader
// documents (byte order mark, zero byte, repeated key, depth).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "host/json.h"

namespace {

using host::json::ParseError;
using host::json::Value;

std::size_t depth_of(const Value& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const Value& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

// A record with a field of each kind the reader knows.
struct Record {
  std::string text;
  host::SecureString secret;
  bool flag = false;
  std::uint8_t small = 0;
  std::uint64_t big = 0;
  std::uint32_t capped = 0;
  std::vector<std::string> list;
  std::optional<std::uint16_t> maybe;
  Value any;
};

bool read_record(const Value& v, Record& r, host::json::Unknown unknown) {
  return host::json::Fields(v, unknown)
      .get("text", r.text)
      .get("secret", r.secret)
      .get("flag", r.flag)
      .get("small", r.small)
      .get("big", r.big)
      .get("capped", r.capped, 1000)
      .get("list", r.list)
      .opt("maybe", r.maybe)
      .get("any", r.any)
      .ok();
}

// True when nlohmann sees a repeated key anywhere in `text` (its own parser
// keeps the last value silently).
bool nlohmann_sees_repeated_key(std::string_view text) {
  bool repeated = false;
  std::vector<std::vector<std::string>> keys;
  nlohmann::json::parser_callback_t callback = [&](int /*depth*/, nlohmann::json::parse_event_t event,
                                                   nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case nlohmann::json::parse_event_t::key: {
        const std::string k = parsed.get<std::string>();
        if (!keys.empty()) {
          for (const std::string& seen : keys.back()) repeated |= seen == k;
          keys.back().push_back(k);
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    (void)nlohmann::json::parse(text, callback);
  } catch (...) {
  }
  return repeated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  ParseError why = ParseError::None;
  const std::optional<Value> value = host::json::parse(text, {}, &why);
  FUZZ_EXPECT(value.has_value() == (why == ParseError::None));

  const bool nlohmann_accepts = nlohmann::json::accept(text);
  if (!value) {
    if (nlohmann_accepts && why == ParseError::Syntax) {
      // nlohmann stops at a zero byte, takes a leading byte order mark, and
      // accepts any nesting; everything else it accepts must be read.
      FUZZ_EXPECT(text.find('\0') != std::string_view::npos);
    }
    if (why == ParseError::DuplicateKey) FUZZ_EXPECT(nlohmann_sees_repeated_key(text));
    return 0;
  }

  // The same value as nlohmann reads.
  FUZZ_EXPECT(nlohmann_accepts);
  const nlohmann::json reference = nlohmann::json::parse(text);
  FUZZ_EXPECT(reference.dump() == std::string(host::view(value->dump())));
  FUZZ_EXPECT(!nlohmann_sees_repeated_key(text));

  // Writing and reading back.
  const std::optional<host::SecureString> written = host::json::dump(*value);
  FUZZ_EXPECT(written.has_value());
  const std::optional<Value> again = host::json::parse(host::view(*written));
  FUZZ_EXPECT(again.has_value());
  FUZZ_EXPECT(*again == *value);
  const std::optional<host::SecureString> rewritten = host::json::dump(*again);
  FUZZ_EXPECT(rewritten.has_value() && *rewritten == *written);
  FUZZ_EXPECT(host::json::fits(*value, written->size()));
  FUZZ_EXPECT(written->empty() || !host::json::fits(*value, written->size() - 1));

  // The depth limit.
  const std::size_t depth = depth_of(*value);
  FUZZ_EXPECT(host::json::parse(text, {.max_depth = depth}).has_value());
  if (depth > 0) {
    ParseError shallow = ParseError::None;
    FUZZ_EXPECT(!host::json::parse(text, {.max_depth = depth - 1}, &shallow));
    FUZZ_EXPECT(shallow == ParseError::TooDeep);
  }
  if (size > 0) {
    ParseError small = ParseError::None;
    FUZZ_EXPECT(!host::json::parse(text, {.max_bytes = size - 1}, &small));
    FUZZ_EXPECT(small == ParseError::TooLarge);
  }

  // Reading a record: a strict read succeeds only with exactly the declared
  // members; a skipping read succeeds whenever the strict one does.
  Record strict;
  const bool strict_ok = read_record(*value, strict, host::json::Unknown::Refuse);
  Record lenient;
  const bool lenient_ok = read_record(*value, lenient, host::json::Unknown::Skip);
  if (strict_ok) {
    FUZZ_EXPECT(lenient_ok);
    FUZZ_EXPECT(strict.capped <= 1000);
    const std::size_t declared = 8 + (value->contains("maybe") ? 1 : 0);
    FUZZ_EXPECT(value->size() == declared);
  }
  return 0;
}
