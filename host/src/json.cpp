#include "host/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/utf8.h"

namespace host::json {

namespace {

// Builds a Value from nlohmann's SAX events, refusing what the library itself
// would let through: repeated keys, deep nesting and non-finite numbers.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Value(nullptr)) != nullptr; }
  bool boolean(bool b) { return put(Value(b)) != nullptr; }
  bool number_integer(number_integer_t n) { return put(Value(n)) != nullptr; }
  bool number_unsigned(number_unsigned_t n) { return put(Value(n)) != nullptr; }
  // A template because nlohmann's binary readers, instantiated alongside the
  // text parser, pass the number's text as a plain std::string.
  template <class Text>
  bool number_float(number_float_t d, const Text& /*text*/) {
    if (!std::isfinite(d)) {  // the parser already refuses these; kept as a guard
      return fail(ParseError::Syntax);
    }
    return put(Value(d)) != nullptr;
  }
  // The lexer hands over its own buffer; taking it avoids a copy.
  bool string(string_t& s) { return put(Value(std::move(s))) != nullptr; }
  bool binary(binary_t& /*bytes*/) { return fail(ParseError::Syntax); }

  bool start_object(std::size_t /*elements*/) { return open(Value::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [it, inserted] = members.emplace(std::move(k), nullptr);
    if (!inserted) {
      return fail(ParseError::DuplicateKey);
    }
    pending_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return fail(ParseError::Syntax);
  }

  ParseError error() const { return error_; }
  Value& root() { return root_; }

 private:
  bool fail(ParseError e) {
    if (error_ == ParseError::None) {
      error_ = e;
    }
    return false;
  }

  // Places a finished value where the parser is: the root, the member whose
  // key came last, or the end of the open array. Returns where it went.
  Value* put(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      auto& elements = top.get_ref<Value::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    Value* slot = pending_;
    pending_ = nullptr;
    *slot = std::move(v);
    return slot;
  }

  bool open(Value&& container) {
    if (stack_.size() + 1 > max_depth_) {
      return fail(ParseError::TooDeep);
    }
    // A container inside an array is the array's last element until it
    // closes, so the pointer stays valid: nothing else is added meanwhile.
    stack_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> stack_;
  Value* pending_ = nullptr;
  ParseError error_ = ParseError::None;
};

constexpr std::size_t kMaxWriteDepth = 512;

}  // namespace

std::optional<Value> parse(std::span<const std::uint8_t> text, const Limits& limits, ParseError* error) {
  ParseError dummy = ParseError::None;
  ParseError& why = error != nullptr ? *error : dummy;
  why = ParseError::None;
  if (text.size() > limits.max_bytes) {
    why = ParseError::TooLarge;
    return std::nullopt;
  }
  // nlohmann's lexer skips a byte order mark silently; a record never has one.
  if (text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
    why = ParseError::ByteOrderMark;
    return std::nullopt;
  }
  // nlohmann's lexer takes a zero byte for the end of the input and would
  // accept whatever follows it. No valid JSON text holds a raw zero byte
  // (inside strings it must be escaped), so refuse it outright.
  if (std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end()) {
    why = ParseError::Syntax;
    return std::nullopt;
  }
  Builder builder(limits.max_depth);
  bool parsed = false;
  try {
    const std::uint8_t* first = text.data();
    const std::uint8_t* last = first + text.size();
    parsed = Value::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {
    parsed = false;
  }
  if (!parsed) {
    why = builder.error() != ParseError::None ? builder.error() : ParseError::Syntax;
    return std::nullopt;
  }
  return std::move(builder.root());
}

std::optional<Value> parse(std::string_view text, const Limits& limits, ParseError* error) {
  return parse(bytes_of(text), limits, error);
}

namespace detail {

bool read_scalar(const Value& v, std::string& out) {
  if (!v.is_string()) {
    return false;
  }
  const auto& s = v.get_ref<const Value::string_t&>();
  out.assign(s.data(), s.size());
  return true;
}

bool read_scalar(const Value& v, SecureString& out) {
  if (!v.is_string()) {
    return false;
  }
  out = v.get_ref<const Value::string_t&>();
  return true;
}

bool read_scalar(const Value& v, bool& out) {
  if (!v.is_boolean()) {
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool read_scalar(const Value& v, Value& out) {
  out = v;
  return true;
}

bool read_unsigned(const Value& v, std::uint64_t& out, std::uint64_t max) {
  // The parser gives every written non-negative integer this type; "-0",
  // negatives, fractions, exponents and integers past 2^64-1 get others.
  if (!v.is_number_unsigned()) {
    return false;
  }
  const auto n = v.get<std::uint64_t>();
  if (n > max) {
    return false;
  }
  out = n;
  return true;
}

}  // namespace detail

Fields::Fields(const Value& object, Unknown unknown)
    : object_(object.is_object() ? &object : nullptr), unknown_(unknown), failed_(object_ == nullptr) {}

const Value* Fields::take(std::string_view key, bool required) {
  if (object_ == nullptr) {
    return nullptr;
  }
  const auto& members = object_->get_ref<const Value::object_t&>();
  const auto it = members.find(key);
  if (it == members.end()) {
    if (required) {
      failed_ = true;
    }
    return nullptr;
  }
  if (std::find(seen_.begin(), seen_.end(), &it->second) == seen_.end()) {
    seen_.push_back(&it->second);
  }
  return &it->second;
}

bool Fields::ok() const {
  if (failed_) {
    return false;
  }
  return unknown_ == Unknown::Skip || seen_.size() == object_->size();
}

// ---- writer ----

bool Writer::before_value() {
  if (failed_ || done_) {
    failed_ = true;
    return false;
  }
  if (is_object_.empty()) {
    return true;
  }
  if (is_object_.back()) {
    if (!expect_value_) {
      failed_ = true;  // a value where a key belongs
      return false;
    }
    expect_value_ = false;
    return true;
  }
  if (has_element_.back()) {
    out_ += ',';
  }
  has_element_.back() = true;
  return true;
}

Writer& Writer::literal(std::string_view s) {
  if (before_value()) {
    out_ += s;
    done_ = is_object_.empty();
  }
  return *this;
}

Writer& Writer::begin_object() {
  if (before_value()) {
    out_ += '{';
    is_object_.push_back(true);
    has_element_.push_back(false);
  }
  return *this;
}

Writer& Writer::begin_array() {
  if (before_value()) {
    out_ += '[';
    is_object_.push_back(false);
    has_element_.push_back(false);
  }
  return *this;
}

Writer& Writer::end_object() {
  if (failed_ || is_object_.empty() || !is_object_.back() || expect_value_) {
    failed_ = true;
    return *this;
  }
  out_ += '}';
  is_object_.pop_back();
  has_element_.pop_back();
  done_ = is_object_.empty();
  return *this;
}

Writer& Writer::end_array() {
  if (failed_ || is_object_.empty() || is_object_.back()) {
    failed_ = true;
    return *this;
  }
  out_ += ']';
  is_object_.pop_back();
  has_element_.pop_back();
  done_ = is_object_.empty();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  if (failed_ || is_object_.empty() || !is_object_.back() || expect_value_) {
    failed_ = true;
    return *this;
  }
  if (has_element_.back()) {
    out_ += ',';
  }
  has_element_.back() = true;
  write_string(name);
  out_ += ':';
  expect_value_ = true;
  return *this;
}

Writer& Writer::text(std::string_view s) {
  if (before_value()) {
    write_string(s);
    done_ = is_object_.empty();
  }
  return *this;
}

Writer& Writer::uint(std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return literal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Writer& Writer::sint(std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return literal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Writer& Writer::null() { return literal("null"); }

Writer& Writer::value(const Value& v) {
  write_value(v, 0);
  return *this;
}

void Writer::write_value(const Value& v, std::size_t depth) {
  if (failed_) {
    return;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      null();
      return;
    case nlohmann::json::value_t::boolean:
      boolean(v.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      sint(v.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      uint(v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float: {
      if (!std::isfinite(v.get<double>())) {
        failed_ = true;
        return;
      }
      // nlohmann writes the shortest text that reads back as the same double.
      const SecureString text = v.dump();
      literal(view(text));
      return;
    }
    case nlohmann::json::value_t::string:
      text(view(v.get_ref<const Value::string_t&>()));
      return;
    case nlohmann::json::value_t::array:
      if (depth >= kMaxWriteDepth) {
        failed_ = true;
        return;
      }
      begin_array();
      for (const Value& element : v) {
        write_value(element, depth + 1);
      }
      end_array();
      return;
    case nlohmann::json::value_t::object:
      if (depth >= kMaxWriteDepth) {
        failed_ = true;
        return;
      }
      begin_object();
      // The map keeps keys in ascending byte order (char_traits<char>
      // compares as unsigned char).
      for (const auto& [name, member] : v.get_ref<const Value::object_t&>()) {
        key(view(name));
        write_value(member, depth + 1);
      }
      end_object();
      return;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      failed_ = true;
      return;
  }
  failed_ = true;
}

void Writer::write_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      std::size_t bad = 0;
      const std::size_t n = decode_utf8(s, i, cp, bad);
      if (n == 0) {
        failed_ = true;
        return;
      }
      out_.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
        } else {
          out_ += static_cast<char>(c);
        }
    }
    ++i;
  }
  out_ += '"';
}

std::optional<SecureString> Writer::take() {
  std::optional<SecureString> result;
  if (!failed_ && done_ && is_object_.empty()) {
    result = std::move(out_);
  }
  wipe(out_);
  is_object_.clear();
  has_element_.clear();
  expect_value_ = false;
  done_ = false;
  failed_ = false;
  return result;
}

std::optional<SecureString> dump(const Value& v) {
  Writer writer;
  writer.value(v);
  return writer.take();
}

bool fits(const Value& v, std::size_t limit) {
  const std::optional<SecureString> text = dump(v);
  return text && text->size() <= limit;
}

}  // namespace host::json
