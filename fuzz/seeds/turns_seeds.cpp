// Seeds of fuzz_turns: replies (final answers, tool calls, with and without
// a document, white space around) and requests (single questions, editor
// turns, conversations with answered tool calls) in the writer's form.
#include <string>
#include <vector>

#include "host/json.h"
#include "native_auth/action.h"
#include "seeds.h"
#include "turn_fixtures.h"

namespace {

using namespace native_auth::scoped::action;
namespace t = native_auth::scoped::action::testing;

template <class T>
std::string json(const T& record) {
  const auto written = to_json(record);
  return written ? std::string(host::view(*written)) : std::string();
}

void make(const fuzz_seeds::Sink& sink) {
  int n = 0;
  const auto reply = [&](const std::string& body) { sink("reply-" + std::to_string(n++), std::string(1, '\0') + body); };
  const auto request = [&](const std::string& body) {
    sink("request-" + std::to_string(n++), std::string(1, '\1') + body);
  };

  const TurnRequest plain = t::request();
  const TurnRequest editor = t::editor_request();
  reply(json(t::answer(plain)));
  reply(json(t::answer(editor, "เปิดแล้ว\nพร้อมใช้งาน")));
  reply("\n " + json(t::ask(plain, 1)) + "\r\n");
  reply(json(t::ask(editor, 4)));
  TurnReply run = t::ask(editor, 2);
  run.tool_calls[1] = t::call(call_id(editor.turn_id, 1), std::string(kToolCommandRun),
                              t::object({{"command", "image.crop"}, {"arguments", t::object({{"w", 640}, {"h", 480}})}}));
  reply(json(run));
  // Replies conversationId "conv-1", turnId "turn-1" answer the target's
  // fixed request when they carry its document.
  TurnReply fixed = t::answer(editor);
  fixed.conversation_id = "conv-1";
  fixed.turn_id = "turn-1";
  reply(json(fixed));

  request(json(plain));
  request(json(editor));
  for (std::size_t count : {2u, 5u, 8u, 32u}) request(json(t::request(t::conversation(count))));
  TurnRequest full = t::editor_request();
  full.context.selection = t::object({{"layers", Json::array({1, 2})}, {"bounds", Json::array({0, 0, 10.5, 20})}});
  full.context.playhead = 12.25;
  full.context.dirty = true;
  full.messages = {t::user("ครอบรูปให้เป็น 4:3"), t::calls({t::call("turn-0/0"), t::call("turn-0/1", std::string(kToolCommandRun))}),
                   t::tool("turn-0/1", std::string(kToolCommandRun), t::object({{"ok", true}})),
                   t::tool("turn-0/0", std::string(kToolDocInspect), Json::array({"a", nullptr})), t::say("เสร็จแล้ว"),
                   t::user("ขอบคุณ\tครับ")};
  request(json(full));
}

const fuzz_seeds::Registration registration("fuzz_turns", make);

}  // namespace
