// Small builders of turn records for the tests: valid requests and replies
// that a test then changes in one place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native_auth/action.h"

namespace native_auth::scoped::action::testing {

inline Json object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [key, value] : members) o[key] = value;
  return o;
}

inline Message user(std::string content) { return Message::User{std::move(content)}; }

inline Message say(std::string content) { return Message::Assistant{std::move(content), {}}; }

inline ToolCall call(std::string id, std::string name = std::string(kToolDocInspect), Json arguments = Json::object()) {
  return ToolCall{std::move(id), std::move(name), std::move(arguments)};
}

inline Message calls(std::vector<ToolCall> list, std::string content = "") {
  return Message::Assistant{std::move(content), std::move(list)};
}

inline Message tool(std::string call_id, std::string name = std::string(kToolDocInspect), Json result = Json::object()) {
  return Message::Tool{std::move(call_id), std::move(name), std::move(result)};
}

inline TurnRequest request(std::vector<Message> messages = {user("hello")}) {
  TurnRequest r;
  r.app = "desktop";
  r.version = "2.4.0";
  r.conversation_id = "conv-1";
  r.turn_id = "turn-1";
  r.messages = std::move(messages);
  return r;
}

inline TurnRequest editor_request() {
  TurnRequest r = request();
  r.app = "film";
  r.active_document = ActiveDocument{"doc-7", "3", "41"};
  r.context.title = "Trailer";
  return r;
}

// A final answer to `r`.
inline TurnReply answer(const TurnRequest& r, std::string text = "done") {
  TurnReply reply;
  reply.provider = std::string(kProvider);
  reply.conversation_id = r.conversation_id;
  reply.turn_id = r.turn_id;
  reply.active_document = r.active_document;
  reply.answer = std::move(text);
  reply.execution = Execution::None;
  return reply;
}

// A reply to `r` asking for `n` doc_inspect calls with their proper ids.
inline TurnReply ask(const TurnRequest& r, std::size_t n = 1) {
  TurnReply reply = answer(r, "");
  reply.execution = Execution::Pending;
  for (std::size_t i = 0; i < n; ++i) reply.tool_calls.push_back(call(call_id(r.turn_id, i)));
  return reply;
}

// A valid conversation of exactly `n` messages (n >= 1): the employee asks,
// the assistant calls tools and gets their results, and plain exchanges
// follow.
inline std::vector<Message> conversation(std::size_t n) {
  std::vector<Message> m{user("start")};
  if (n % 2 == 0) {
    m.push_back(calls({call("c0"), call("c1", std::string(kToolCommandList))}));
    m.push_back(tool("c1", std::string(kToolCommandList)));
    m.push_back(tool("c0"));
  }
  while (m.size() + 2 <= n) {
    m.push_back(say("ok"));
    m.push_back(user("more"));
  }
  return m;
}

inline std::size_t size_of_json(const auto& value) {
  const auto json = to_json(value);
  return json ? json->size() : 0;
}

}  // namespace native_auth::scoped::action::testing
