// The checks of turn requests and replies: value rules, limits and the order
// of the conversation's messages.
#include <charconv>
#include <map>
#include <set>

#include "native_auth/action.h"
#include "native_auth/scoped.h"
#include "text.h"

namespace native_auth::scoped::action {

namespace {

// Decides whether a turn request may be sent and whether a reply fits the request it answers. The
// validate methods run small value checks on single fields, measure parts by their length as JSON,
// and treat the messages as a sequence in which each tool call must be answered. A request is
// checked alone, but a reply is checked against its request, from which its ids, document and call
// ids must follow. The first rule broken ends the check, with the same error for all of them.
constexpr bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Measures the serialized form, escapes and punctuation included. A value that cannot be
// serialized does not fit, and a size equal to the limit does.
template <class T>
bool fits(const T& value, std::size_t limit) {
  const std::optional<host::SecureString> json = to_json(value);
  return json && json->size() <= limit;
}

bool valid_document(const ActiveDocument& document) {
  return identifier(document.id) && counter(document.epoch) && counter(document.revision);
}

bool valid_message(const Message& message) {
  if (const auto* user = std::get_if<Message::User>(&message.value)) {
    return text(user->content, kMaxContent, /*allow_blank=*/false);
  }
  if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
    // An assistant message may be blank only if it makes calls. valid_order is stricter: beside a
    // call, even a single space as content is refused.
    if (!text(assistant->content, kMaxContent, /*allow_blank=*/!assistant->tool_calls.empty())) return false;
    if (assistant->tool_calls.size() > kMaxToolCalls) return false;
    for (const ToolCall& call : assistant->tool_calls) {
      if (!call.valid()) return false;
    }
    return true;
  }
  const auto& tool = std::get<Message::Tool>(message.value);
  return identifier(tool.call_id) && tool_name(tool.name) && json_size(tool.result, kMaxToolResult);
}

// Walks the conversation: it starts with the employee; calls are answered by
// the tool messages right after the assistant message that made them, in any
// order, before anything else is said; call ids are never reused.
bool valid_order(const std::vector<Message>& messages) {
  std::set<std::string, std::less<>> ids_met;
  std::map<std::string, std::string, std::less<>> pending;  // call id -> tool name
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    const Message* previous = i > 0 ? &messages[i - 1] : nullptr;
    const bool last = i + 1 == messages.size();
    if (previous == nullptr && !std::holds_alternative<Message::User>(message.value)) return false;
    if (std::holds_alternative<Message::User>(message.value)) {
      if (previous != nullptr && std::holds_alternative<Message::User>(previous->value)) return false;
      if (!pending.empty()) return false;
    } else if (const auto* assistant = std::get_if<Message::Assistant>(&message.value)) {
      // An assistant message cannot end the conversation, so it ends with the employee or a tool.
      // This also makes reading messages[i + 1] on the next line valid.
      if (!pending.empty() || last) return false;
      if (std::holds_alternative<Message::Assistant>(messages[i + 1].value)) return false;
      if (!assistant->tool_calls.empty() && !assistant->content.empty()) return false;
      for (const ToolCall& call : assistant->tool_calls) {
        // ids_met keeps ids after they are answered, so an id is refused again later in the
        // conversation as well as within one message.
        if (!ids_met.insert(call.id).second) return false;
        pending.emplace(call.id, call.name);
      }
    } else {
      const auto& tool = std::get<Message::Tool>(message.value);
      const auto it = pending.find(tool.call_id);
      // The tool's name must match the call as well as the id. A second answer to the same call
      // fails too, since the first erased it.
      if (it == pending.end() || it->second != tool.name) return false;
      pending.erase(it);
    }
  }
  return pending.empty();
}

}  // namespace

bool identifier(std::string_view value) {
  if (value.empty() || value.size() > kMaxIdentifier) return false;
  std::size_t i = 0;
  while (i < value.size()) {
    // next_code_point moves i forward, so the loop has no step of its own. An invalid sequence
    // gives nothing and refuses the whole value.
    const std::optional<char32_t> cp = native_auth::text::next_code_point(value, i);
    if (!cp || native_auth::text::is_control(*cp) || is_white_space(*cp)) return false;
  }
  return true;
}

// The limit counts bytes, not characters. Tab, line feed and carriage return are the control
// characters let through, but they count as white space, so "\n\t" is still blank.
bool text(std::string_view value, std::size_t max, bool allow_blank) {
  if (value.size() > max) return false;
  bool blank = true;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::optional<char32_t> cp = native_auth::text::next_code_point(value, i);
    if (!cp) return false;
    if (native_auth::text::is_control(*cp) && *cp != U'\t' && *cp != U'\n' && *cp != U'\r') return false;
    if (!is_white_space(*cp)) blank = false;
  }
  return allow_blank || !blank;
}

// Accepts decimal digits that fit 64 bits. Leading zeros are allowed, so "007" passes, while "",
// "+1" and "-1" do not.
bool counter(std::string_view value) {
  if (value.empty() || value.size() > kMaxCounterDigits) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A value above 18446744073709551615 makes from_chars report an error, even though each
  // character is a digit.
  return error == std::errc{} && end == value.data() + value.size();
}

bool tool_name(std::string_view name) {
  return name == kToolDocInspect || name == kToolCommandRun || name == kToolCommandList;
}

bool json_size(const Json& value, std::size_t limit) { return fits(value, limit); }
bool json_size(const Context& context, std::size_t limit) { return fits(context, limit); }
bool json_size(const std::vector<Message>& messages, std::size_t limit) { return fits(messages, limit); }
bool json_size(const TurnRequest& request, std::size_t limit) { return fits(request, limit); }
bool json_size(const TurnReply& reply, std::size_t limit) { return fits(reply, limit); }

// For turn "t1" the first call is "t1/0" and the second "t1/1". TurnReply::validate rebuilds these
// ids, so a change of format here changes which replies are accepted.
std::string call_id(std::string_view turn_id, std::size_t index) {
  std::string id(turn_id);
  id += '/';
  id += std::to_string(index);
  return id;
}

bool ToolCall::valid() const {
  return identifier(id) && tool_name(name) && arguments.is_object() && json_size(arguments, kMaxArguments);
}

Status TurnRequest::validate() const {
  const Error bad = Error::InvalidRequest;
  if (protocol_version != kProtocolVersion) return bad;
  if (!scoped::app(app) && app != kDesktopApp) return bad;
  if (!text(version, kMaxVersion, /*allow_blank=*/false)) return bad;
  if (!identifier(conversation_id) || !identifier(turn_id)) return bad;
  if (active_document && !valid_document(*active_document)) return bad;
  if (!json_size(context, kMaxContext)) return bad;
  if (context.title && !text(*context.title, kMaxTitle, /*allow_blank=*/true)) return bad;
  // The count is tested before the messages are serialized for their size, which keeps an overlong
  // list from costing that work.
  if (messages.empty() || messages.size() > kMaxMessageCount) return bad;
  // Two limits apply: one to the messages alone, one to the whole request with its other fields.
  if (!json_size(messages, kMaxMessages) || !json_size(*this, kMaxRequest)) return bad;
  for (const Message& message : messages) {
    if (!valid_message(message)) return bad;
  }
  if (!valid_order(messages)) return bad;
  return {};
}

Status TurnReply::validate(const TurnRequest& request) const {
  const Error bad = Error::InvalidReply;
  if (protocol_version != kProtocolVersion) return bad;
  if (provider != kProvider) return bad;
  if (conversation_id != request.conversation_id || turn_id != request.turn_id) return bad;
  if (active_document != request.active_document) return bad;
  // A first, looser test that only bounds the answer; whether it may be blank depends on the tool
  // calls and is settled below.
  if (!text(answer, kMaxAnswer, /*allow_blank=*/true)) return bad;
  if (tool_calls.size() > kMaxToolCalls) return bad;
  if (!json_size(*this, kMaxReply)) return bad;
  if (!tool_calls.empty()) {
    // A reply either asks for tools or answers, never both: calls need the pending state and a
    // strictly empty answer.
    if (execution != Execution::Pending || !answer.empty()) return bad;
    for (std::size_t i = 0; i < tool_calls.size(); ++i) {
      // The position counts: in turn "t1" the call at index 1 must be "t1/1", so reordered,
      // skipped or repeated ids are refused.
      if (!tool_calls[i].valid() || tool_calls[i].id != call_id(request.turn_id, i)) return bad;
    }
  } else {
    // Without calls nothing is left to run, so the state must be none and the answer must hold
    // more than white space.
    if (execution != Execution::None || !text(answer, kMaxAnswer, /*allow_blank=*/false)) return bad;
  }
  return {};
}

}  // namespace native_auth::scoped::action
