// The assistant turn records and their checks. The first input byte's lowest
// bit chooses what the rest is:
//   0: a turn reply body, read by `TurnReply::parse` and, when it reads,
//      checked by `TurnReply::validate` against the request it echoes and
//      against a fixed request;
//   1: a turn request given as JSON in the writer's form, turned into a
//      `TurnRequest` member by member (missing members stay empty) and
//      checked by `TurnRequest::validate`.
//
// - A reply that reads writes back and reads to the same reply.
// - A reply that passes its check holds every rule of the reply: protocol 2,
//   the one provider, the echoed identifiers and document, at most four
//   calls named "<turn>/<index>", the execution state that fits them, and
//   at most 65,536 bytes of JSON.
// - A request that passes its check writes in at most 262,144 bytes, reads
//   back to the same request, and keeps the conversation's order rules
//   (checked here on their own terms: first a user message, no assistant
//   message last, every call answered once by its tool name, ids unique).
// - Neither check changes the record it checks.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "host/json.h"
#include "native_auth/action.h"
#include "native_auth/scoped.h"

namespace {

using namespace native_auth::scoped::action;

bool has_control_or_space(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Loose readers for the request mode: whatever has the right type is taken,
// the rest is left at its default, so that the checks see every shape.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(host::view(it->get_ref<const host::SecureString&>()));
}

std::optional<Json> member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return *it;
}

ToolCall call_of(const Json& v) {
  ToolCall call;
  call.id = text_of(v, "id");
  call.name = text_of(v, "name");
  call.arguments = member(v, "arguments").value_or(Json());
  return call;
}

Message message_of(const Json& v) {
  const std::string role = text_of(v, "role");
  if (role == "tool") {
    return Message::Tool{text_of(v, "callId"), text_of(v, "name"), member(v, "result").value_or(Json())};
  }
  if (role == "assistant") {
    Message::Assistant m{text_of(v, "content"), {}};
    if (const std::optional<Json> calls = member(v, "toolCalls"); calls && calls->is_array()) {
      for (const Json& c : *calls) m.tool_calls.push_back(call_of(c));
    }
    return m;
  }
  return Message::User{text_of(v, "content")};
}

TurnRequest request_of(const Json& v) {
  TurnRequest r;
  if (const std::optional<Json> version = member(v, "protocolVersion");
      version && version->is_number_unsigned() && version->get<std::uint64_t>() <= UINT32_MAX) {
    r.protocol_version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  }
  r.app = text_of(v, "app");
  r.version = text_of(v, "version");
  r.conversation_id = text_of(v, "conversationId");
  r.turn_id = text_of(v, "turnId");
  if (const std::optional<Json> doc = member(v, "activeDocument"); doc && doc->is_object()) {
    r.active_document = ActiveDocument{text_of(*doc, "id"), text_of(*doc, "epoch"), text_of(*doc, "revision")};
  }
  if (const std::optional<Json> context = member(v, "context"); context && context->is_object()) {
    if (const std::optional<Json> title = member(*context, "title"); title && title->is_string()) {
      r.context.title = text_of(*context, "title");
    }
    if (const std::optional<Json> selection = member(*context, "selection"); selection && !selection->is_null()) {
      r.context.selection = *selection;
    }
    if (const std::optional<Json> playhead = member(*context, "playhead"); playhead && !playhead->is_null()) {
      r.context.playhead = *playhead;
    }
    if (const std::optional<Json> dirty = member(*context, "dirty"); dirty && dirty->is_boolean()) {
      r.context.dirty = dirty->get<bool>();
    }
  }
  if (const std::optional<Json> messages = member(v, "messages"); messages && messages->is_array()) {
    for (const Json& m : *messages) r.messages.push_back(message_of(m));
  }
  return r;
}

// The conversation's order rules, walked here independently of the check.
bool order_holds(const std::vector<Message>& messages) {
  if (messages.empty() || !std::holds_alternative<Message::User>(messages.front().value)) return false;
  if (std::holds_alternative<Message::Assistant>(messages.back().value)) return false;
  std::set<std::string> ids;
  std::map<std::string, std::string> pending;
  const Message* previous = nullptr;
  for (const Message& m : messages) {
    if (const auto* user = std::get_if<Message::User>(&m.value)) {
      (void)user;
      if (!pending.empty()) return false;
      if (previous != nullptr && std::holds_alternative<Message::User>(previous->value)) return false;
    } else if (const auto* assistant = std::get_if<Message::Assistant>(&m.value)) {
      if (!pending.empty()) return false;
      if (previous != nullptr && std::holds_alternative<Message::Assistant>(previous->value)) return false;
      if (!assistant->tool_calls.empty() && !assistant->content.empty()) return false;
      for (const ToolCall& call : assistant->tool_calls) {
        if (!ids.insert(call.id).second) return false;
        pending[call.id] = call.name;
      }
    } else {
      const auto& tool = std::get<Message::Tool>(m.value);
      const auto it = pending.find(tool.call_id);
      if (it == pending.end() || it->second != tool.name) return false;
      pending.erase(it);
    }
    previous = &m;
  }
  return pending.empty();
}

void expect_valid_call(const ToolCall& call) {
  FUZZ_EXPECT(call.valid());
  FUZZ_EXPECT(!call.id.empty() && call.id.size() <= kMaxIdentifier && !has_control_or_space(call.id));
  FUZZ_EXPECT(call.name == kToolDocInspect || call.name == kToolCommandRun || call.name == kToolCommandList);
  FUZZ_EXPECT(call.arguments.is_object());
}

bool digits(std::string_view s) {
  if (s.empty() || s.size() > kMaxCounterDigits) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return s.size() < kMaxCounterDigits || s <= "18446744073709551615";
}

void check_reply(std::string_view body) {
  std::optional<TurnReply> reply = TurnReply::parse(body);
  if (!reply) return;

  // The writer takes every reply the reader makes, and the written text
  // reads back to the same reply.
  const std::optional<host::SecureString> written = to_json(*reply);
  FUZZ_EXPECT(written.has_value());
  const std::optional<TurnReply> again = TurnReply::parse(host::view(*written));
  FUZZ_EXPECT(again.has_value() && *again == *reply);
  FUZZ_EXPECT(json_size(*reply, written->size()));
  FUZZ_EXPECT(written->empty() || !json_size(*reply, written->size() - 1));

  // The request this reply would answer: its identifiers and document.
  TurnRequest request;
  request.app = "desktop";
  request.version = "2.4.0";
  request.conversation_id = reply->conversation_id;
  request.turn_id = reply->turn_id;
  request.active_document = reply->active_document;
  request.messages.push_back(Message::User{"hello"});
  const TurnReply before = *reply;
  const native_auth::Status checked = reply->validate(request);
  FUZZ_EXPECT(*reply == before);
  if (checked) {
    FUZZ_EXPECT(reply->protocol_version == kProtocolVersion && reply->provider == kProvider);
    FUZZ_EXPECT(reply->answer.size() <= kMaxAnswer && reply->tool_calls.size() <= kMaxToolCalls);
    FUZZ_EXPECT(written->size() <= kMaxReply);
    if (reply->tool_calls.empty()) {
      FUZZ_EXPECT(reply->execution == Execution::None && text(reply->answer, kMaxAnswer, false));
    } else {
      FUZZ_EXPECT(reply->execution == Execution::Pending && reply->answer.empty());
      for (std::size_t i = 0; i < reply->tool_calls.size(); ++i) {
        expect_valid_call(reply->tool_calls[i]);
        FUZZ_EXPECT(reply->tool_calls[i].id == reply->turn_id + "/" + std::to_string(i));
      }
    }
    if (reply->active_document) {
      // Passing echoes are checked against another document: a changed
      // revision never passes.
      TurnRequest other = request;
      other.active_document->revision += "0";
      FUZZ_EXPECT(!reply->validate(other));
    }
  } else {
    FUZZ_EXPECT(checked.error() == native_auth::Error::InvalidReply);
  }

  // Against a fixed request, a reply passes only when it echoes it.
  TurnRequest fixed;
  fixed.app = "film";
  fixed.version = "2.4.0";
  fixed.conversation_id = "conv-1";
  fixed.turn_id = "turn-1";
  fixed.active_document = ActiveDocument{"doc-7", "3", "41"};
  fixed.messages.push_back(Message::User{"hello"});
  if (reply->validate(fixed)) {
    FUZZ_EXPECT(reply->conversation_id == "conv-1" && reply->turn_id == "turn-1");
    FUZZ_EXPECT(reply->active_document && *reply->active_document == *fixed.active_document);
    FUZZ_EXPECT(checked.ok());
  }
}

void check_request(std::string_view body) {
  const std::optional<Json> value = host::json::parse(body, {.max_bytes = 2 * kMaxRequest, .max_depth = 127});
  if (!value) return;
  const TurnRequest request = request_of(*value);
  TurnRequest copy = request;
  const native_auth::Status checked = copy.validate();
  FUZZ_EXPECT(copy == request);
  if (!checked) {
    FUZZ_EXPECT(checked.error() == native_auth::Error::InvalidRequest);
    return;
  }

  FUZZ_EXPECT(request.protocol_version == kProtocolVersion);
  FUZZ_EXPECT(request.app == kDesktopApp || native_auth::scoped::app(request.app));
  FUZZ_EXPECT(!request.version.empty() && request.version.size() <= kMaxVersion);
  for (const std::string* id : {&request.conversation_id, &request.turn_id}) {
    FUZZ_EXPECT(!id->empty() && id->size() <= kMaxIdentifier && !has_control_or_space(*id));
  }
  if (request.active_document) {
    FUZZ_EXPECT(digits(request.active_document->epoch) && digits(request.active_document->revision));
    FUZZ_EXPECT(!has_control_or_space(request.active_document->id));
  }
  FUZZ_EXPECT(!request.context.title || request.context.title->size() <= kMaxTitle);
  FUZZ_EXPECT(request.messages.size() >= 1 && request.messages.size() <= kMaxMessageCount);
  FUZZ_EXPECT(order_holds(request.messages));
  for (const Message& m : request.messages) {
    if (const auto* assistant = std::get_if<Message::Assistant>(&m.value)) {
      FUZZ_EXPECT(assistant->tool_calls.size() <= kMaxToolCalls);
      for (const ToolCall& call : assistant->tool_calls) expect_valid_call(call);
    } else if (const auto* user = std::get_if<Message::User>(&m.value)) {
      FUZZ_EXPECT(!user->content.empty() && user->content.size() <= kMaxContent);
    }
  }

  // A passing request writes within its limit and reads back unchanged.
  const std::optional<host::SecureString> written = to_json(request);
  FUZZ_EXPECT(written.has_value() && written->size() <= kMaxRequest);
  const std::optional<Json> reread = host::json::parse(host::view(*written), {.max_bytes = kMaxRequest, .max_depth = 127});
  FUZZ_EXPECT(reread.has_value());
  FUZZ_EXPECT(request_of(*reread) == request);
  FUZZ_EXPECT(json_size(request.messages, kMaxMessages) && json_size(request.context, kMaxContext));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const std::uint8_t mode = in.byte();
  if ((mode & 1) == 0) {
    check_reply(in.rest());
  } else {
    check_request(in.rest());
  }
  return 0;
}
