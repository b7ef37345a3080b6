// The assistant turn records: what the hub sends to the maker's assistant
// service in one turn (`TurnRequest`), what it gets back (`TurnReply`), and
// the parts they share (`Message`, `ToolCall`, `ActiveDocument`, `Context`,
// `Execution`). `ToolCall`, `ActiveDocument` and `Context` also travel over
// the editor bridge in the same JSON forms.
//
// Writing gives compact JSON with the members in declaration order (see
// host::json::Writer for the escapes); members of free-form values come in
// ascending byte order of their keys. Reading is strict: one JSON value with
// white space only around it, no unknown or repeated member, every required
// member present with its type, nesting below 128 levels.
//
// The checks of the values (`validate`, `valid`, the identifier and text
// rules, `json_size`) only report pass or fail and never change a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/json.h"
#include "host/secure.h"
#include "native_auth/error.h"

namespace native_auth::scoped::action {

using Json = host::json::Value;

// Fixed values of the turn protocol.
inline constexpr std::uint32_t kProtocolVersion = 2;
inline constexpr std::string_view kProvider = "deepseek";
inline constexpr std::string_view kDesktopApp = "desktop";
inline constexpr std::string_view kToolDocInspect = "doc_inspect";
inline constexpr std::string_view kToolCommandRun = "command_run";
inline constexpr std::string_view kToolCommandList = "command_list";

// Limits of the turn protocol, in bytes unless named otherwise; each limit
// itself is allowed.
inline constexpr std::size_t kMaxIdentifier = 128;
inline constexpr std::size_t kMaxVersion = 32;
inline constexpr std::size_t kMaxCounterDigits = 20;
inline constexpr std::size_t kMaxContext = 8192;
inline constexpr std::size_t kMaxTitle = 512;
inline constexpr std::size_t kMaxMessageCount = 32;
inline constexpr std::size_t kMaxMessages = 196608;
inline constexpr std::size_t kMaxRequest = 262144;
inline constexpr std::size_t kMaxContent = 8192;
inline constexpr std::size_t kMaxToolCalls = 4;
inline constexpr std::size_t kMaxToolResult = 32768;
inline constexpr std::size_t kMaxArguments = 8192;
inline constexpr std::size_t kMaxAnswer = 8192;
inline constexpr std::size_t kMaxReply = 65536;
// The longest body of a turn reply whose status is not 200.
inline constexpr std::size_t kMaxErrorReply = 16384;

// Containers nested this deep or deeper are refused by the readers; the
// record's own object is the first level.
inline constexpr std::size_t kRefusedDepth = 128;

// Whether a reply's tool calls wait for the hub. Wire: "pending", "none".
enum class Execution : std::uint8_t {
  Pending = 0,
  None = 1,
};

// The editor document a turn acts on. `epoch` and `revision` are the
// editor's counters as decimal digit strings, compared as texts.
struct ActiveDocument {
  std::string id;
  std::string epoch;
  std::string revision;

  // Byte-for-byte equality of all three members.
  friend bool operator==(const ActiveDocument&, const ActiveDocument&) = default;

  // Strict reader of the JSON object {"id","epoch","revision"}, all strings;
  // usable as the rule of a host::json::Fields member.
  static bool read(const Json& value, ActiveDocument& out);
};

// What the editor last reported about the document. Every member may be
// absent; a JSON null reads as absent.
struct Context {
  std::optional<std::string> title;
  std::optional<Json> selection;
  std::optional<Json> playhead;
  std::optional<bool> dirty;

  friend bool operator==(const Context&, const Context&) = default;

  static bool read(const Json& value, Context& out);
};

// One tool call: its identifier, the tool's name and its arguments (an
// object for every valid call).
struct ToolCall {
  std::string id;
  std::string name;
  Json arguments;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;

  // The identifier rule on `id`, one of the three tool names, `arguments` an
  // object of at most 8,192 bytes of compact JSON.
  bool valid() const;

  static bool read(const Json& value, ToolCall& out);
};

// One message of the conversation; on the wire the variant is the member
// "role" ("user", "assistant", "tool"). Only ever written.
struct Message {
  struct User {
    std::string content;
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    std::string content;
    std::vector<ToolCall> tool_calls;  // left out of the JSON when empty
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  struct Tool {
    std::string call_id;  // the `id` of the call this answers
    std::string name;     // that call's tool name
    Json result;
    friend bool operator==(const Tool&, const Tool&) = default;
  };

  std::variant<User, Assistant, Tool> value;

  Message(User m) : value(std::move(m)) {}       // NOLINT: implicit by design
  Message(Assistant m) : value(std::move(m)) {}  // NOLINT
  Message(Tool m) : value(std::move(m)) {}       // NOLINT

  friend bool operator==(const Message&, const Message&) = default;
};

// One turn as the hub sends it.
struct TurnRequest {
  std::uint32_t protocol_version = kProtocolVersion;
  std::string app;  // an app key or "desktop"
  std::string version;
  std::string conversation_id;
  std::string turn_id;
  std::optional<ActiveDocument> active_document;
  Context context;
  std::vector<Message> messages;

  friend bool operator==(const TurnRequest&, const TurnRequest&) = default;

  // Every limit, text, identifier and order rule; Error::InvalidRequest at
  // the first one broken.
  Status validate() const;
};

// One turn as the assistant service answers it.
struct TurnReply {
  std::uint32_t protocol_version = kProtocolVersion;
  std::string provider;
  std::string conversation_id;
  std::string turn_id;
  std::optional<ActiveDocument> active_document;
  std::string answer;
  std::vector<ToolCall> tool_calls;
  Execution execution = Execution::None;

  friend bool operator==(const TurnReply&, const TurnReply&) = default;

  // Whether this reply is well formed and answers `request`;
  // Error::InvalidReply at the first rule broken.
  Status validate(const TurnRequest& request) const;

  // Strict reader of a whole reply body (see the top of this header).
  static std::optional<TurnReply> parse(std::span<const std::uint8_t> body);
  static std::optional<TurnReply> parse(std::string_view body);
  static bool read(const Json& value, TurnReply& out);
};

// ---- writing ----
// Each appends one value to `out`; a writer that has failed stays failed.
void write(host::json::Writer& out, const ActiveDocument& document);
void write(host::json::Writer& out, const Context& context);
void write(host::json::Writer& out, const ToolCall& call);
void write(host::json::Writer& out, const Message& message);
void write(host::json::Writer& out, const std::vector<Message>& messages);
void write(host::json::Writer& out, const TurnRequest& request);
void write(host::json::Writer& out, const TurnReply& reply);
void write(host::json::Writer& out, Execution execution);

// The compact JSON of one record, or nothing when it cannot be written
// (a text that is not valid UTF-8, a non-finite number).
template <class T>
std::optional<host::SecureString> to_json(const T& value) {
  host::json::Writer w;
  if constexpr (std::is_same_v<T, Json>) {
    w.value(value);
  } else {
    write(w, value);
  }
  return w.take();
}

// The wire word of an execution state, and its strict reader.
std::string_view execution_text(Execution execution);
bool read_execution(const Json& value, Execution& out);

// ---- value rules ----

// 1 to 128 bytes of valid UTF-8 with no control and no white-space character.
bool identifier(std::string_view value);

// At most `max` bytes of valid UTF-8; no control character but TAB, LF and
// CR; not blank (empty or only white space) unless `allow_blank`.
bool text(std::string_view value, std::size_t max, bool allow_blank);

// An editor counter: 1 to 20 ASCII digits whose value fits 64 bits.
bool counter(std::string_view value);

// One of "doc_inspect", "command_run", "command_list".
bool tool_name(std::string_view name);

// True when the value can be written as compact JSON in at most `limit`
// bytes.
bool json_size(const Json& value, std::size_t limit);
bool json_size(const Context& context, std::size_t limit);
bool json_size(const std::vector<Message>& messages, std::size_t limit);
bool json_size(const TurnRequest& request, std::size_t limit);
bool json_size(const TurnReply& reply, std::size_t limit);

// The identifier of the call at `index` of the reply to turn `turn_id`:
// "turnId/index".
std::string call_id(std::string_view turn_id, std::size_t index);

}  // namespace native_auth::scoped::action
