// The agent's state: construction, the session gate, identifiers, the small
// text and history operations, the app inventory and the workspace snapshot.
#include "assistant/agent.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>


namespace assistant {

namespace {

// Appends the decimal digits of an unsigned 128-bit value.
void append_decimal(std::string& out, unsigned __int128 value) {
  // The largest 128-bit value has 39 decimal digits, so 40 places are enough. Digits come out
  // lowest first and are then appended in reverse.
  char digits[40];
  std::size_t n = 0;
  // The body runs before the test so that zero still yields the digit "0".
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

// The code point that starts at `text[at]` and the length of its encoding;
// the text is valid UTF-8 wherever it comes from here, and a stray byte
// counts as one character of its own.
std::size_t char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text counts as one byte, which keeps code_point from
  // reading past the end.
  if (at + len > text.size()) len = 1;
  return len;
}

// Joins the payload bits of `len` bytes, where `len` comes from char_length. The Thai letter E0 B8
// 81 gives 0 | 0x38 << 6 | 0x01 = U+0E01. A stray byte is returned as its own value, so 0x80 to
// 0x9F then count as control characters in first_chars.
std::uint32_t code_point(std::string_view text, std::size_t at, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (len) {
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

// The first `limit` characters of `text`, leaving out control characters
// (U+0000 to U+001F and U+007F to U+009F) when `drop_controls`.
std::string first_chars(std::string_view text, std::size_t limit, bool drop_controls) {
  // The limit counts kept characters, not bytes, and dropped controls use none of it: "a\nbc" with
  // limit 2 and controls dropped gives "ab". Characters are copied whole, so a cut never splits
  // one.
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < limit;) {
    const std::size_t len = char_length(text, at);
    const std::uint32_t cp = code_point(text, at, len);
    if (!(drop_controls && (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)))) {
      out.append(text.substr(at, len));
      ++kept;
    }
    at += len;
  }
  return out;
}

// The number of selected items that a context selection names.
std::optional<std::uint64_t> selection_count(const Json& selection) {
  if (!selection.is_object()) return std::nullopt;
  // An explicit count wins over the lists below. One that is negative, fractional or above 1000000
  // is ignored, and the lists are tried instead.
  if (auto it = selection.find("selectedCount"); it != selection.end()) {
    // Only a non-negative integer written without fraction or exponent reads
    // as an integer here.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 1000000) return it->get<std::uint64_t>();
    // is_number_integer also holds for unsigned values, so those are excluded here; one that was
    // over the limit above must not be read again as signed.
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0 &&
        it->get<std::int64_t>() <= 1000000)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  // The first key that holds an array decides, even when it is empty: empty "layers" gives 0
  // although "objects" may have items.
  for (const char* key : {"layers", "objects", "clips"}) {
    if (auto it = selection.find(key); it != selection.end() && it->is_array()) return it->size();
  }
  return std::nullopt;
}

}  // namespace

const Target* target(std::uint8_t number) { return number < TARGETS.size() ? &TARGETS[number] : nullptr; }

Services Services::from_world() { return Services{nullptr, platform::LaunchSetup::from_world()}; }

Agent::Agent(std::string account_key) : Agent(std::move(account_key), Services::from_world()) {}

Agent::Agent(std::string account_key, Services services)
    : account_key_(std::move(account_key)), services_(std::move(services)), conversation_id_(id("hub-chat")) {}

// Passes only if the job is not stopped and the session is still the one the caller started with.
// `admission` is the monitor's counter as read earlier; a different value is refused even when the
// account is the same. The stop flag is tested first, so a stopped job reports STOPPED even if the
// account changed too.
packages::Status Agent::check(const Job& job, const native_auth::SessionMonitor& monitor,
                              std::uint64_t admission) const {
  const auto account_changed = [] { return packages::fail(std::string(ACCOUNT_CHANGED)); };
  if (job.stop && job.stop->load()) return packages::fail(std::string(STOPPED));
  if (monitor.admissions().load() != admission) return account_changed();
  const native_auth::MonitorStatus status = monitor.status();
  if (!status.account || status.account->id != account_key_) return account_changed();
  // The admission is released on return, so success describes this moment only and does not cover
  // later steps.
  const std::optional<native_auth::Admission> admitted = monitor.admit();
  if (!admitted || !admitted->still_allowed()) return account_changed();
  return {};
}

// has_document_ has three states: 0 for no document, 1 for a document, 2 for unknown. Target 0
// always sets unknown; for other targets, a value without a boolean "hasDocument" leaves the
// earlier state in place.
void Agent::emit_workspace(std::uint64_t serial, host::Sender<Event>& events, const Json& value) {
  if (target_ == 0) {
    has_document_ = 2;
  } else if (value.is_object()) {
    if (auto it = value.find("hasDocument"); it != value.end() && it->is_boolean()) {
      has_document_ = it->get<bool>() ? 1 : 0;
    }
  }
  Workspace w;
  // Only a known absence of a document suppresses the count; in the unknown state a selection is
  // still counted.
  if (has_document_ != 0 && context_.selection) w.selection_count = selection_count(*context_.selection);
  w.title = first_chars(context_.title.value_or(""), 200, true);
  w.version = first_chars(version_, 32, true);
  w.dirty = context_.dirty;
  // The unknown state leaves the field unset, so the receiver can tell it from false.
  if (has_document_ != 2) w.has_document = has_document_ == 1;
  w.target = target_;
  (void)events.send(Event{Event::Workspace{std::move(w), serial}});
}

// The process-wide counter keeps identifiers with the same prefix distinct within one run, even
// when two calls read the same time or the clock fails and the time part is 0.
std::string id(std::string_view prefix) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1) + 1;
  timespec now{};
  unsigned __int128 nanos = 0;
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec >= 0) {
    // Widening before the multiplication keeps the product of seconds and 1000000000 from
    // overflowing.
    nanos = static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + static_cast<unsigned __int128>(now.tv_nsec);
  }
  return id_from(prefix, static_cast<std::uint64_t>(::getpid()), nanos, n);
}

// Depends on its arguments alone: ("hub-chat", 42, 5, 1) gives "hub-chat-42-5-1".
std::string id_from(std::string_view prefix, std::uint64_t pid, unsigned __int128 nanos, std::uint64_t counter) {
  std::string out(prefix);
  out.push_back('-');
  out += std::to_string(pid);
  out.push_back('-');
  append_decimal(out, nanos);
  out.push_back('-');
  out += std::to_string(counter);
  return out;
}

// Keeps at most 256 characters, control characters included; in Thai text that can be 768 bytes.
std::string clipped(std::string_view text) { return first_chars(text, 256, false); }

// Closes a turn with an assistant message that has no tool calls. It does nothing on an empty
// history or one that already ends with an assistant message, so a second call adds nothing.
void finalize(std::vector<Message>& history, std::string_view text) {
  if (history.empty() || std::holds_alternative<Message::Assistant>(history.back().value)) return;
  history.emplace_back(Message::Assistant{std::string(text), {}});
}

std::vector<AppSnapshot> inventory() { return inventory(platform::app_folders()); }

std::vector<AppSnapshot> inventory(const platform::AppFolders& folders) {
  std::vector<AppSnapshot> out;
  out.reserve(catalog::APPS.size());
  for (const catalog::AppSpec& app : catalog::APPS) {
    // Each catalog app gets an entry, in catalog order. A failed discovery leaves `installed`
    // empty, just as an app that was not found does.
    AppSnapshot snapshot{std::nullopt, app};
    auto found = platform::discover(app, folders);
    if (found && found.value()) snapshot.installed = *found.value();
    out.push_back(std::move(snapshot));
  }
  return out;
}

}  // namespace assistant
