// The twelve routes of the cloud service and their query, body and range
// rules. Everything outside them is refused before any network exchange.
#include "scoped/cloud_routes.h"

#include <array>
#include <limits>
#include <vector>

#include "native_auth/scoped.h"
#include "native_auth/url.h"
#include "text.h"

namespace native_auth::scoped {

namespace {

constexpr Method GET = Method::Get, POST = Method::Post, PUT = Method::Put, DELETE = Method::Delete;
constexpr ContentKind JSON = ContentKind::Json, OCTETS = ContentKind::OctetStream;

constexpr std::size_t kMaxText = 4096;
constexpr std::size_t kMaxQueryValue = 800;
constexpr std::size_t kJsonBodyLimit = 65536;
constexpr std::size_t kChunkBodyLimit = 16u * 1024 * 1024;
// Chunk numbers run from 0 to 999999.
constexpr std::uint64_t kMaxChunkNumber = 1000000;  // exclusive
constexpr std::uint64_t kMaxRangeLength = 4u * 1024 * 1024;
constexpr std::uint64_t kMaxRangeTotal = 500ull * 1024 * 1024 * 1024;

// A segment pattern: a literal, or one of the placeholders.
enum class Seg : std::uint8_t { Literal, Uuid, App, Chunk };
struct Segment {
  Seg kind = Seg::Literal;
  std::string_view text;
};
constexpr Segment lit(std::string_view t) { return {Seg::Literal, t}; }
constexpr Segment UUID{Seg::Uuid, {}};
constexpr Segment APP{Seg::App, {}};
constexpr Segment CHUNK{Seg::Chunk, {}};

// One allowed call shape. Only the first `count` segments are compared; the rest stay empty
// literals.
struct Row {
  Method methods[2];  // one or two method codes; a repeated code for one
  std::array<Segment, 4> segments;
  std::size_t count;
  std::array<std::string_view, 2> keys;  // allowed query keys; empty for none
  ContentKind content;
  std::size_t body_limit;
  bool range;
};

// No two rows accept the same method and segments, so their order does not affect the result. A
// new row should keep that true, because match returns the first hit. Only the content route takes
// a byte range.
constexpr std::array<Row, 12> ROUTES = {{
    {{POST, POST}, {lit("folders")}, 1, {}, JSON, kJsonBodyLimit, false},
    {{POST, POST}, {lit("uploads")}, 1, {}, JSON, kJsonBodyLimit, false},
    {{GET, GET}, {lit("search")}, 1, {"q"}, JSON, kJsonBodyLimit, false},
    {{GET, GET}, {lit("list")}, 1, {"folder", "view"}, JSON, kJsonBodyLimit, false},
    {{GET, GET}, {lit("items"), UUID}, 2, {}, JSON, kJsonBodyLimit, false},
    {{GET, DELETE}, {lit("uploads"), UUID}, 2, {}, JSON, kJsonBodyLimit, false},
    {{POST, POST}, {lit("app-folders"), APP}, 2, {}, JSON, kJsonBodyLimit, false},
    {{POST, POST}, {lit("uploads"), UUID, lit("complete")}, 3, {}, JSON, kJsonBodyLimit, false},
    {{GET, GET}, {lit("items"), UUID, lit("versions")}, 3, {}, JSON, kJsonBodyLimit, false},
    {{GET, GET}, {lit("items"), UUID, lit("content")}, 3, {"dl", "v"}, JSON, kJsonBodyLimit, true},
    {{GET, GET}, {lit("items"), UUID, lit("thumb")}, 3, {"w", "v"}, JSON, kJsonBodyLimit, false},
    {{PUT, PUT}, {lit("uploads"), UUID, lit("chunks"), CHUNK}, 4, {}, OCTETS, kChunkBodyLimit, false},
}};

// The standard unsigned 32-bit parse: an optional "+", then one or more
// ASCII digits, the value within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n is at most 4294967295 before the next step and the 64-bit
    // arithmetic cannot wrap, however long the input. "4294967296" is refused at its last digit.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool segment_matches(const Segment& pattern, std::string_view s) {
  switch (pattern.kind) {
    case Seg::Literal:
      return s == pattern.text;
    case Seg::Uuid:
      return uuid(s);
    case Seg::App:
      return app(s);
    case Seg::Chunk: {
      const std::optional<std::uint32_t> n = parse_u32(s);
      return n && *n < kMaxChunkNumber;
    }
  }
  return false;
}

// Keeps empty pieces: "items/" gives "items" and "", and an empty string gives one empty piece.
// Doubled or trailing slashes therefore change the count or leave an empty segment that no pattern
// accepts. The views point into `s`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Returns a pointer into the static table, or null when no row fits. The count is compared before
// the segments are indexed, which keeps both accesses in range.
const Row* match(Method method, const std::vector<std::string_view>& segments) {
  for (const Row& row : ROUTES) {
    if (method != row.methods[0] && method != row.methods[1]) continue;
    if (segments.size() != row.count) continue;
    bool all = true;
    for (std::size_t i = 0; i < row.count && all; ++i) all = segment_matches(row.segments[i], segments[i]);
    if (all) return &row;
  }
  return nullptr;
}

// The length limit covers every key, and it is the only rule here for q, v and w.
bool value_allowed(std::string_view key, std::string_view value) {
  if (value.size() > kMaxQueryValue) return false;
  if (key == "folder") return uuid(value);
  if (key == "view") return value == "mine";
  if (key == "dl") return value == "1";
  return true;  // q, v, w
}

bool query_allowed(const Row& row, std::string_view query) {
  const auto pairs = url::parse_form(query);
  // An empty first key marks a route without a query, so a single pair is enough to refuse the
  // call.
  if (row.keys[0].empty()) return pairs.empty();
  std::vector<std::string_view> seen;
  for (const auto& [key, value] : pairs) {
    // A row with one key leaves its second one empty: an empty key is never
    // one of the row's keys.
    if (key.empty() || (key != row.keys[0] && key != row.keys[1])) return false;
    // A repeated key is refused, so the checked value cannot differ from the one the service picks
    // out of several. No key is required: the loop checks only what is there.
    for (std::string_view k : seen)
      if (k == key) return false;
    seen.push_back(key);
    if (!value_allowed(key, value)) return false;
  }
  return true;
}

bool range_allowed(const ByteRange& r) {
  if (r.length > kMaxRangeLength || r.total > kMaxRangeTotal) return false;
  // Rules out wrapping before the sum below is formed; without it a start near the 64-bit maximum
  // could wrap to a small end and pass.
  if (r.start > std::numeric_limits<std::uint64_t>::max() - r.length) return false;
  // The end may equal the total: start 100 with length 50 fits a total of 150 but not 149.
  return r.start + r.length <= r.total;
}

}  // namespace

std::optional<ContentKind> cloud_route(Method method, std::string_view text, std::size_t body_size,
                                       const std::optional<ByteRange>& range) {
  const std::size_t mark = text.find('?');
  const std::string_view path = text.substr(0, mark);
  const std::string_view query = mark == std::string_view::npos ? std::string_view{} : text.substr(mark + 1);

  // This also guarantees the prefix length that cloud_service_path cuts off without checking.
  if (path.size() < kCloudRoutePrefix.size() || !path.starts_with(kCloudRoutePrefix)) return std::nullopt;
  // The path is matched as raw text, so escapes are refused instead of decoded: "%2F" cannot hide
  // a slash from split. The query is exempt and may carry escapes.
  if (path.find_first_of("#%\\") != std::string_view::npos) return std::nullopt;
  // No control character anywhere (the text must also be valid UTF-8).
  if (!text::count_without_controls(text)) return std::nullopt;

  const Row* row = match(method, split(path.substr(kCloudRoutePrefix.size()), '/'));
  if (row == nullptr) return std::nullopt;
  // The body limit depends on the matched row: 65536 bytes for the JSON routes, 16 MiB for a chunk
  // upload.
  if (text.size() > kMaxText || body_size > row->body_limit) return std::nullopt;
  if (!query_allowed(*row, query)) return std::nullopt;
  // A range on a route that takes none is an error, not ignored. A call without a range passes on
  // every route.
  if (range && (!row->range || !range_allowed(*range))) return std::nullopt;
  return row->content;
}

std::string cloud_service_path(std::string_view text) {
  const std::string_view rest = text.substr(kCloudRoutePrefix.size());
  const std::size_t mark = rest.find('?');
  std::string out(kCloudServicePrefix);
  out.append(rest.substr(0, mark));
  if (mark != std::string_view::npos) {
    out += '?';
    out += url::encode_query(rest.substr(mark + 1));
  }
  return out;
}

// Gets the root out of the grant, which ensure fetches if none is held or the held one has run
// out. The lock covers both the fetch and the read, since request can drop the grant after a 401.
Result<CloudRoot> ScopedClient::cloud_root() const {
  if (kind_ != kCloud) return Error::InvalidRequest;
  auto admitted = admission();
  if (!admitted) return admitted.error();
  std::lock_guard lock(locked_->mutex);
  State& state = locked_->state;
  if (Status ready = ensure(state, *admitted); !ready) return ready.error();
  if (!state.grant || !state.grant->root) return Error::InvalidReply;
  // Returns a copy, so the caller's root stays valid when the grant is later replaced.
  return *state.grant->root;
}

// Checks the path as the caller wrote it, then hands the rewritten one to request. The content
// kind comes from the matched row, so a caller cannot choose it. The mutex is not taken here
// because request locks it itself.
Result<ScopedReply> ScopedClient::cloud_request(Method method, std::string_view path, std::string_view body,
                                                std::optional<ByteRange> range) const {
  if (kind_ != kCloud) return Error::InvalidRequest;
  const std::optional<ContentKind> content = cloud_route(method, path, body.size(), range);
  if (!content) return Error::InvalidRequest;
  return request(method, cloud_service_path(path), body, *content, range);
}

}  // namespace native_auth::scoped
