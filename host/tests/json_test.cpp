/*
 * Checks the JSON layer in both directions: text is parsed under size and depth limits and read
 * into records, and values are written back as compact text. A table of bodies, many of them
 * variants of one valid record, goes through the parser and then the record reader, and a row
 * names the stage that must refuse it, if any. Further tests pin exact limits, number kinds,
 * escapes, member order and the states in which the writer yields no text.
 */
#include "host/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using host::json::Fields;
using host::json::Limits;
using host::json::ParseError;
using host::json::Unknown;
using host::json::Value;

struct Owner {
  std::string id;
  std::string name;
};

struct Sample {
  std::string code;
  std::uint16_t port = 0;
  std::uint64_t expires = 0;
  bool active = false;
  Owner owner;
  std::vector<std::string> tags;
  // The member may be absent or null, and null leaves this empty; a value of another type still
  // refuses the record.
  std::optional<std::string> note;
  Value extra;
};

// Passes no Unknown choice to Fields, whose default refuses extra members, so owner stays strict
// even when read_sample is told to skip them.
bool read_owner(const Value& v, Owner& out) { return Fields(v).get("id", out.id).get("name", out.name).ok(); }

// Chains the reads and takes one verdict from ok() at the end, so a missing, mistyped or
// out-of-range member makes the result false. The 900 given for expires is an inclusive maximum,
// tighter than its 64-bit type: 900 passes and 901 does not.
bool read_sample(const Value& v, Sample& out, Unknown unknown) {
  return Fields(v, unknown)
      .get("code", out.code)
      .get("port", out.port)
      .get("expires", out.expires, 900)
      .get("active", out.active)
      .get("owner", out.owner, read_owner)
      .get("tags", out.tags)
      .opt("note", out.note)
      .get("extra", out.extra)
      .ok();
}

// What happened to a body: refused by the parser (with its reason), refused
// by the record reader, or accepted.
enum class Outcome { Accepted, Record, Parse };

struct Case {
  const char* what;
  std::string body;
  Outcome outcome;
  ParseError parse_error = ParseError::None;
  Unknown unknown = Unknown::Refuse;
};

// Builds a variant of the base record by replacing the first occurrence of a piece of its text.
// The piece must match byte for byte; one that is not found is reported as a failure, so a stale
// row cannot pass as the unchanged base.
std::string base_with(const std::string& replace, const std::string& with) {
  std::string base =
      R"({"code":"a1","port":443,"expires":900,"active":true,"owner":{"id":"u1","name":"Ann"},)"
      R"("tags":["x","y"],"note":null,"extra":{"k":[1,-2,3.5,"s",null,false]}})";
  if (!replace.empty()) {
    const auto at = base.find(replace);
    EXPECT_NE(at, std::string::npos) << replace;
    base.replace(at, replace.size(), with);
  }
  return base;
}

// Built during static initialisation, before a test runs; the empty piece keeps base_with away
// from its EXPECT_NE that early.
const std::string kBase = base_with("", "");

// Well-formed JSON that breaks a record rule is marked Record, not Parse: 18446744073709551616 is
// one past the largest unsigned 64-bit number, yet it parses and only the reader refuses it, while
// 1e999 exceeds a double and stops the parser. Repeated keys are the parser's business too, so
// Unknown::Skip does not excuse them.
std::vector<Case> cases() {
  using O = Outcome;
  using E = ParseError;
  // The zero-byte rows append a std::string of length one, since a bare literal of that byte would
  // count as an empty C string and add nothing. In the depth row the record and extra already take
  // two levels, so the arrays under k pass the limit of 8 that the test sets.
  return {
      // Accepted bodies.
      {"the base record", kBase, O::Accepted},
      {"white space around the value", " \t\r\n" + kBase + "\r\n\t ", O::Accepted},
      {"members in another order",
       R"({"extra":0,"note":"n","tags":[],"owner":{"name":"B","id":"2"},"active":false,"expires":0,"port":0,"code":""})",
       O::Accepted},
      {"optional member absent", base_with(R"("note":null,)", ""), O::Accepted},
      {"optional member present", base_with(R"("note":null)", R"("note":"hi")"), O::Accepted},
      {"largest port", base_with(R"("port":443)", R"("port":65535)"), O::Accepted},
      {"escapes and UTF-8 in strings", base_with(R"("Ann")", "\"\\u00e9\\ud83d\\ude00 \xe0\xb8\x97\xe0\xb8\xa2\""),
       O::Accepted},
      {"unknown member skipped when asked", base_with(R"("code":"a1",)", R"("code":"a1","more":{"x":[1]},)"),
       O::Accepted, E::None, Unknown::Skip},

      // Member set.
      {"missing required member", base_with(R"("code":"a1",)", ""), O::Record},
      {"missing member of a nested record", base_with(R"(,"name":"Ann")", ""), O::Record},
      {"unknown member", base_with(R"("code":"a1",)", R"("code":"a1","more":1,)"), O::Record},
      {"unknown member in a nested record", base_with(R"("name":"Ann")", R"("name":"Ann","x":1)"), O::Record},
      {"repeated key", base_with(R"("code":"a1",)", R"("code":"a1","code":"a1",)"), O::Parse, E::DuplicateKey},
      {"repeated key deep inside a free-form value", base_with(R"("k":[)", R"("k":[{"z":1,"z":1},)"), O::Parse,
       E::DuplicateKey},
      {"repeated key even when skipping unknown members", base_with(R"("code":"a1",)", R"("m":1,"m":2,"code":"a1",)"),
       O::Parse, E::DuplicateKey, Unknown::Skip},
      {"not an object", "[" + kBase + "]", O::Record},
      {"nested record not an object", base_with(R"({"id":"u1","name":"Ann"})", R"(["u1","Ann"])"), O::Record},

      // Unsigned integers.
      {"past the type's range", base_with(R"("port":443)", R"("port":65536)"), O::Record},
      {"past the field's maximum", base_with(R"("expires":900)", R"("expires":901)"), O::Record},
      {"negative", base_with(R"("port":443)", R"("port":-1)"), O::Record},
      {"minus zero", base_with(R"("port":443)", R"("port":-0)"), O::Record},
      {"fraction", base_with(R"("port":443)", R"("port":443.0)"), O::Record},
      {"exponent", base_with(R"("port":443)", R"("port":4e2)"), O::Record},
      {"past 64 bits", base_with(R"("expires":900)", R"("expires":18446744073709551616)"), O::Record},
      {"number as a string", base_with(R"("port":443)", R"("port":"443")"), O::Record},
      {"null for a number", base_with(R"("port":443)", R"("port":null)"), O::Record},

      // Other types.
      {"string field holding a number", base_with(R"("code":"a1")", R"("code":1)"), O::Record},
      {"string field holding null", base_with(R"("code":"a1")", R"("code":null)"), O::Record},
      {"boolean given as a string", base_with(R"("active":true)", R"("active":"true")"), O::Record},
      {"boolean given as a number", base_with(R"("active":true)", R"("active":1)"), O::Record},
      {"array holding a non-string", base_with(R"(["x","y"])", R"(["x",2])"), O::Record},
      {"array given as an object", base_with(R"(["x","y"])", R"({"x":"y"})"), O::Record},
      {"optional member of the wrong type", base_with(R"("note":null)", R"("note":5)"), O::Record},

      // Text-level refusals.
      {"byte order mark", "\xef\xbb\xbf" + kBase, O::Parse, E::ByteOrderMark},
      {"invalid UTF-8 byte in a string", base_with(R"("Ann")", "\"A\xc3(\""), O::Parse, E::Syntax},
      {"overlong UTF-8 in a string", base_with(R"("Ann")", "\"\xc0\xaf\""), O::Parse, E::Syntax},
      {"UTF-8 encoded surrogate", base_with(R"("Ann")", "\"\xed\xa0\x80\""), O::Parse, E::Syntax},
      {"truncated UTF-8 at the end of a string", base_with(R"("Ann")", "\"A\xe0\xb8\""), O::Parse, E::Syntax},
      {"lone surrogate escape", base_with(R"("Ann")", R"("\ud800")"), O::Parse, E::Syntax},
      {"bytes after the value", kBase + "x", O::Parse, E::Syntax},
      {"a second value", kBase + "{}", O::Parse, E::Syntax},
      {"a zero byte after the value", kBase + std::string(1, '\0'), O::Parse, E::Syntax},
      {"a zero byte and a second value", kBase + std::string(1, '\0') + "{}", O::Parse, E::Syntax},
      {"empty text", "", O::Parse, E::Syntax},
      {"white space only", " \n", O::Parse, E::Syntax},
      {"comment", "/**/" + kBase, O::Parse, E::Syntax},
      {"trailing comma", base_with(R"("y"])", R"("y",])"), O::Parse, E::Syntax},
      {"number too large for a double", base_with(R"(3.5)", R"(1e999)"), O::Parse, E::Syntax},
      {"nested deeper than the limit", base_with(R"("k":[1,)", R"("k":[[[[[[[[1]]]]]]]],"j":[1,)"), O::Parse,
       E::TooDeep},
  };
}

TEST(JsonRecord, TableOfBodies) {
  const Limits limits{.max_bytes = 4096, .max_depth = 8};
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    ParseError why = ParseError::None;
    const std::optional<Value> value = host::json::parse(c.body, limits, &why);
    if (c.outcome == Outcome::Parse) {
      EXPECT_FALSE(value.has_value());
      EXPECT_EQ(why, c.parse_error);
      continue;
    }
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(why, ParseError::None);
    Sample sample;
    EXPECT_EQ(read_sample(*value, sample, c.unknown), c.outcome == Outcome::Accepted);
  }
}

TEST(JsonRecord, ReadsTheFieldValues) {
  Sample s;
  ASSERT_TRUE(host::json::decode(
      base_with(R"("Ann")", R"("\u0e17\t")"), s, [](const Value& v, Sample& out) {
        return read_sample(v, out, Unknown::Refuse);
      }));
  EXPECT_EQ(s.code, "a1");
  EXPECT_EQ(s.port, 443);
  EXPECT_EQ(s.expires, 900u);
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.owner.id, "u1");
  EXPECT_EQ(s.owner.name, "\xe0\xb8\x97\t");
  EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(s.note.has_value());
  ASSERT_TRUE(s.extra.is_object());
  const Value& k = s.extra["k"];
  ASSERT_EQ(k.size(), 6u);
  EXPECT_EQ(k[1].get<std::int64_t>(), -2);
  EXPECT_DOUBLE_EQ(k[2].get<double>(), 3.5);
}

// Covers the reader form that returns an optional record instead of filling an argument. The text
// gives count before access, the reverse of the read order, and is still accepted.
TEST(JsonRecord, ReaderReturningAnOptionalAndSecureStrings) {
  struct Pair {
    host::SecureString access;
    std::uint32_t count = 0;
  };
  const auto reader = [](const Value& v) -> std::optional<Pair> {
    Pair p;
    if (!Fields(v).get("access", p.access).get("count", p.count).ok()) {
      return std::nullopt;
    }
    return p;
  };
  Pair p;
  ASSERT_TRUE(host::json::decode(R"({"count":4294967295,"access":"at.secret"})", p, reader));
  EXPECT_EQ(host::view(p.access), "at.secret");
  EXPECT_EQ(p.count, 4294967295u);
  EXPECT_FALSE(host::json::decode(R"({"count":4294967296,"access":"at.secret"})", p, reader));
}

// Both limits are inclusive. The body is 14 bytes, so 13 gives TooLarge; its two objects and array
// make three levels, so 2 gives TooDeep.
TEST(JsonParse, SizeAndDepthLimitsAreExact) {
  const std::string body = R"({"a":{"b":[]}})";  // three levels
  EXPECT_TRUE(host::json::parse(body, {.max_bytes = body.size(), .max_depth = 3}));
  ParseError why{};
  EXPECT_FALSE(host::json::parse(body, {.max_bytes = body.size() - 1, .max_depth = 3}, &why));
  EXPECT_EQ(why, ParseError::TooLarge);
  EXPECT_FALSE(host::json::parse(body, {.max_bytes = body.size(), .max_depth = 2}, &why));
  EXPECT_EQ(why, ParseError::TooDeep);
  // A scalar opens no level, while even an empty array counts as one.
  EXPECT_TRUE(host::json::parse("17", {.max_depth = 0}));
  EXPECT_FALSE(host::json::parse("[]", {.max_depth = 0}));
}

TEST(JsonParse, DeepNestingIsRefusedWithoutRecursion) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ParseError why{};
  // The size limit equals the text's 200,000 bytes, so depth alone can be the reason for refusal.
  EXPECT_FALSE(host::json::parse(deep, {.max_bytes = deep.size(), .max_depth = 127}, &why));
  EXPECT_EQ(why, ParseError::TooDeep);
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(host::json::parse(ok, {.max_depth = 127}));
}

// The parser must keep number kinds apart: -5 is signed, and 18446744073709551615 survives
// exactly, which a double could not hold.
TEST(JsonParse, FreeFormValuesKeepWhatWasWritten) {
  const auto v = host::json::parse(R"([null,true,-5,0,18446744073709551615,2.5e-3,"\u0000",{}])");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_null());
  EXPECT_TRUE((*v)[2].is_number_integer() && !(*v)[2].is_number_unsigned());
  EXPECT_EQ((*v)[4].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE((*v)[5].is_number_float());
  EXPECT_EQ((*v)[6].get_ref<const Value::string_t&>().size(), 1u);
}

// ---- writer ----

TEST(JsonWriter, RecordMembersInWrittenOrderWithExactEscapes) {
  host::json::Writer w;
  w.begin_object()
      .key("z")
      .uint(18446744073709551615u)
      .key("a")
      .text("q\"b\\ \b\f\n\r\t\x01\x1f\x7f \xc3\xa9 \xe0\xb8\x97/")
      .key("n")
      .sint(-7)
      .key("t")
      .boolean(true)
      .key("none")
      .null()
      .key("list")
      .begin_array()
      .uint(1)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .end_object();
  const auto text = w.take();
  ASSERT_TRUE(text);
  EXPECT_EQ(host::view(*text),
            "{\"z\":18446744073709551615,\"a\":\"q\\\"b\\\\ \\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9 \xe0\xb8\x97/\","
            "\"n\":-7,\"t\":true,\"none\":null,\"list\":[1,{},[]]}");
}

TEST(JsonWriter, FreeFormObjectsInAscendingByteOrder) {
  const auto v = host::json::parse(R"({"b":1,"\u00e9":{"y":[],"x":0},"a":[true,null,-3,2.5,"s"],"B":""})");
  ASSERT_TRUE(v);
  const auto text = host::json::dump(*v);
  ASSERT_TRUE(text);
  // Names are ordered by their bytes at both levels: B is 0x42, a 0x61, b 0x62 and the last starts
  // with 0xc3.
  EXPECT_EQ(host::view(*text), "{\"B\":\"\",\"a\":[true,null,-3,2.5,\"s\"],\"b\":1,\"\xc3\xa9\":{\"x\":0,\"y\":[]}}");
  // What is written reads back as the same value.
  EXPECT_EQ(host::json::parse(host::view(*text)), v);
}

TEST(JsonWriter, RefusesWhatCannotBeWritten) {
  {
    host::json::Writer w;
    // The byte 0xc3 opens a two-byte UTF-8 sequence that ( cannot continue. The object is closed
    // properly, so the bad text alone causes the refusal, and the error must outlast end_object.
    w.begin_object().key("a").text("bad \xc3(").end_object();
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.take());
  }
  {
    Value v = Value::array();
    // JSON has no notation for infinity or NaN.
    v.push_back(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(host::json::dump(v));
    v[0] = std::nan("");
    EXPECT_FALSE(host::json::dump(v));
  }
  {
    host::json::Writer w;
    w.begin_object().uint(1).end_object();  // a value where a key belongs
    EXPECT_FALSE(w.take());
  }
  {
    host::json::Writer w;
    w.begin_array().uint(1);  // still open
    EXPECT_FALSE(w.take());
  }
  {
    host::json::Writer w;
    w.uint(1).uint(2);  // two top-level values
    EXPECT_FALSE(w.take());
  }
  {
    Value deep = Value::array();
    // Each turn wraps the value so far in one more array, ending at 601 levels; moving avoids
    // copying the growing nest.
    for (int i = 0; i < 600; ++i) {
      Value outer = Value::array();
      outer.push_back(std::move(deep));
      deep = std::move(outer);
    }
    EXPECT_FALSE(host::json::dump(deep));
  }
}

TEST(JsonWriter, FitsCountsTheCompactBytes) {
  const auto v = host::json::parse(R"({ "k" : [ 1 , 2 ] })");  // compact: {"k":[1,2]} = 11 bytes
  ASSERT_TRUE(v);
  // The bound is inclusive, and spaces in the parsed text do not count because the value does not
  // keep them.
  EXPECT_TRUE(host::json::fits(*v, 11));
  EXPECT_FALSE(host::json::fits(*v, 10));
}

}  // namespace
