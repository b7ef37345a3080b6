/*
 * Turns a pack's JSON manifest text into a Manifest and refuses it unless it fits the counts and
 * limits compiled into the library. parse() checks the shape alone: JSON syntax, required keys and
 * value types. detail::manifest() then compares the counts with constants and checks each file
 * entry. The first failure ends the work and travels back as the error text of the Result. The
 * public functions at the end take the same path with the built-in pack, and each call of
 * manifest() parses the text anew.
 */
#include "tovana_fontpack/manifest.h"

#include <set>
#include <string>
#include <string_view>

#include "builtin.h"
#include "host/json.h"
#include "pack.h"

namespace tovana_fontpack {
namespace detail {
namespace {

// Texts for a manifest that parses but breaks a rule. They do not say which entry failed, whereas
// the messages from parse() name the key and the record.
constexpr std::string_view kInvalidManifest = "Invalid built-in font pack manifest";
constexpr std::string_view kInvalidEntry = "Invalid built-in font entry";
constexpr std::string_view kInvalidKind = "Invalid font file type";
constexpr std::string_view kTooLarge = "Font pack exceeds size limit";

std::string parse_error_text(host::json::ParseError error) {
  switch (error) {
    case host::json::ParseError::TooLarge:
      return "font pack manifest: text too long";
    case host::json::ParseError::ByteOrderMark:
      return "font pack manifest: byte order mark before the JSON text";
    case host::json::ParseError::DuplicateKey:
      return "font pack manifest: a key is repeated in one object";
    case host::json::ParseError::TooDeep:
      return "font pack manifest: nested too deeply";
    // Both leave the switch for the general text below. There is no default label, so a compiler
    // can warn when a new enumerator is not handled.
    case host::json::ParseError::Syntax:
    case host::json::ParseError::None:
      break;
  }
  return "font pack manifest: not a valid JSON text";
}

// The member `key` of `object`, which must be there.
Result<const host::json::Value*> member(const host::json::Value& object, std::string_view key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) return fail("font pack manifest: missing key `" + std::string(key) + "` in " + std::string(where));
  // The pointer refers into `object`, so it holds only as long as the parsed document does;
  // parse() keeps `root` alive while it uses such pointers.
  return &*it;
}

std::string wrong_type(std::string_view key, std::string_view where, std::string_view expected) {
  return "font pack manifest: key `" + std::string(key) + "` in " + std::string(where) + " must be " +
         std::string(expected);
}

// Reads one required key into `out`, whose type selects the conversion. Each type other than
// std::string gets the "unsigned integer" message, so a field of another type needs a text of its
// own here.
template <class T>
Status read_field(const host::json::Value& object, std::string_view key, std::string_view where, T& out) {
  Result<const host::json::Value*> value = member(object, key, where);
  if (!value) return fail(value.error());
  if (!host::json::read(*value.value(), out)) {
    if constexpr (std::is_same_v<T, std::string>) return fail(wrong_type(key, where, "a string"));
    return fail(wrong_type(key, where, "an unsigned integer"));
  }
  return {};
}

Result<Manifest> parse(std::string_view text) {
  host::json::ParseError parse_error = host::json::ParseError::None;
  // The byte limit is the text's own length, so nesting depth is the limit that matters here.
  const std::optional<host::json::Value> root =
      host::json::parse(text, host::json::Limits{.max_bytes = text.size(), .max_depth = 64}, &parse_error);
  if (!root) return fail(parse_error_text(parse_error));
  if (!root->is_object()) return fail("font pack manifest: the text is not a JSON object");

  Manifest out;
  if (Status s = read_field(*root, "familyCount", "the manifest", out.familyCount); !s) return fail(s.error());
  if (Status s = read_field(*root, "fontFileCount", "the manifest", out.fontFileCount); !s) return fail(s.error());
  Result<const host::json::Value*> files = member(*root, "files", "the manifest");
  if (!files) return fail(files.error());
  if (!files.value()->is_array()) return fail(wrong_type("files", "the manifest", "an array"));
  out.files.reserve(files.value()->size());
  std::size_t index = 0;
  for (const host::json::Value& record : *files.value()) {
    // Messages count from 1: the first array element is "file record 1".
    const std::string where = "file record " + std::to_string(++index);
    if (!record.is_object()) return fail("font pack manifest: " + where + " is not a JSON object");
    // Only these four keys are read; other keys in a record are passed over without an error.
    Entry entry;
    if (Status s = read_field(record, "path", where, entry.path); !s) return fail(s.error());
    if (Status s = read_field(record, "bytes", where, entry.bytes); !s) return fail(s.error());
    if (Status s = read_field(record, "sha256", where, entry.sha256); !s) return fail(s.error());
    if (Status s = read_field(record, "kind", where, entry.kind); !s) return fail(s.error());
    out.files.push_back(std::move(entry));
  }
  return out;
}

// Relative, and every component a plain name. Repeated separators and
// current-folder components that do not stand first are dropped, as path
// parsing does; a root, a leading current-folder or any parent-folder
// component is refused.
bool plain_relative(std::string_view path) {
  if (path.starts_with('/')) return false;
  bool first = true;
  // The loop also runs with start equal to the size, so an empty path or a trailing separator
  // yields an empty last part, which is accepted. "families/../x" gives "families", then "..", and
  // is refused.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    first = false;
    start = end + 1;
  }
  return true;
}

// Digits of either case pass, and the digest is kept as written, not lowered.
bool hex_digest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Pack builtin_pack() {
  return Pack{
      .manifest_text = std::string_view(reinterpret_cast<const char*>(BUILTIN_MANIFEST), BUILTIN_MANIFEST_BYTES),
      .archive_sha256 = std::string_view(BUILTIN_ARCHIVE_SHA256),
      .archive_bytes = ARCHIVE_BYTES,
  };
}

Result<Manifest> manifest(const Pack& pack) {
  Result<Manifest> parsed = parse(pack.manifest_text);
  if (!parsed) return parsed;
  Manifest& m = parsed.value();
  // The two declared counts are compared with constants, not recounted from the entries; only the
  // length of `files` is measured.
  if (m.familyCount != FAMILY_COUNT || m.fontFileCount != FONT_FILE_COUNT || m.files.size() != LISTED_FILE_COUNT) {
    return fail(std::string(kInvalidManifest));
  }

  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (const Entry& entry : m.files) {
    // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
    // before the NUL. The insert comes after the path checks and reports false for a path already
    // seen, which refuses duplicates.
    if (entry.path.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos ||
        !plain_relative(entry.path) || !entry.path.starts_with("families/") || !seen.insert(entry.path).second ||
        entry.bytes < 1 || entry.bytes > MAX_FILE_BYTES || !hex_digest(entry.sha256)) {
      return fail(std::string(kInvalidEntry));
    }
    if (entry.kind != "font" && entry.kind != "license" && entry.kind != "metadata") {
      return fail(std::string(kInvalidKind));
    }
    // Each addend is at most MAX_FILE_BYTES and there are LISTED_FILE_COUNT of them, so the sum is
    // already bounded when it is compared after the loop.
    total += entry.bytes;
  }
  if (total > MAX_PACK_BYTES) return fail(std::string(kTooLarge));
  return parsed;
}

}  // namespace detail

// The view outlives the temporary Pack because it points at the compiled-in bytes, not into the
// Pack.
std::string_view builtin_manifest_text() { return detail::builtin_pack().manifest_text; }

Result<Manifest> manifest() { return detail::manifest(detail::builtin_pack()); }

}  // namespace tovana_fontpack
