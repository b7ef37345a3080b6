// The scripted stand-in assistant holds to the turn rules: every reply it
// scripts answers its request, hub questions get hub tool calls and then an
// answer made from their results, and editor turns inspect, list and run.
#include <gtest/gtest.h>

#include <string>

#include "native_auth/action.h"
#include "standin/assistant.h"
#include "turn_fixtures.h"

namespace native_auth::scoped::action {
namespace {

using namespace testing;  // NOLINT: the test builders
using standin::AssistantServer;

// Sends `request` to the script; the reply must pass the reply rules.
TurnReply turn(const TurnRequest& request) {
  // These checks are EXPECT because ASSERT expands to a bare return, which a function returning a
  // TurnReply can't use. A failed check still hands the reply back, so the tests check sizes
  // themselves before indexing.
  EXPECT_TRUE(request.validate().ok());
  TurnReply reply = AssistantServer::script(request);
  EXPECT_TRUE(reply.validate(request).ok()) << to_json(reply).value_or(host::SecureString("?")).c_str();
  return reply;
}

// The next turn of `request`: the reply's calls and their results appended.
TurnRequest answer_calls(TurnRequest request, const TurnReply& reply, const std::vector<Json>& results) {
  // The calls message goes in before its tool messages, so each result follows the call it
  // answers. Results pair with calls by position, and each message repeats its call's own id and
  // name.
  request.messages.push_back(calls(reply.tool_calls));
  for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
    // `at` throws when a call has no result at its index; results beyond the number of calls are
    // ignored.
    request.messages.push_back(tool(reply.tool_calls[i].id, reply.tool_calls[i].name, results.at(i)));
  }
  // `request` is a copy, so the caller's turn keeps its id and can be answered again; a second
  // step on the result ends in "++".
  request.turn_id += "+";
  return request;
}

// Three apps with two installed, which is where "3 apps" and "2 installed" in the expected answers
// come from. The app that isn't installed has a null version rather than an empty string.
Json inventory() {
  Json apps = Json::array();
  apps.push_back(object({{"id", "photo"}, {"name", "Photo"}, {"installed", true}, {"version", "1.0.0"}}));
  apps.push_back(object({{"id", "film"}, {"name", "Film"}, {"installed", false}, {"version", nullptr}}));
  apps.push_back(object({{"id", "vector"}, {"name", "Vector"}, {"installed", true}, {"version", "0.12.0"}}));
  return apps;
}

TEST(StandinAssistant, HubQuestionsBecomeHubCallsThenAnswersFromTheirResults) {
  struct Case {
    const char* question;
    const char* command;
    Json params;
    Json result;
    std::vector<std::string> answer_holds;
  };
  // Each row gives the tool result to feed back and the fragments the answer must hold. The last
  // row's result has `ok` false, and its error text must reach the answer.
  const Case cases[] = {
      {"Which apps do I have?", "hub.apps.list", Json::object(), object({{"ok", true}, {"apps", inventory()}}),
       {"3 apps", "2 installed", "Photo 1.0.0", "Vector 0.12.0"}},
      {"มีแอปอะไรบ้าง", "hub.apps.list", Json::object(), object({{"ok", true}, {"apps", inventory()}}),
       {"ติดตั้งแล้ว 2 แอป", "Photo 1.0.0"}},
      {"Is Film installed?", "hub.apps.status", object({{"appId", "film"}}),
       object({{"ok", true}, {"appId", "film"}, {"installed", false}, {"version", nullptr}}), {"Film is not installed"}},
      {"สถานะของ photo", "hub.apps.status", object({{"appId", "photo"}}),
       object({{"ok", true}, {"appId", "photo"}, {"installed", true}, {"version", "1.0.0"}}),
       {"Photo ติดตั้งแล้ว เวอร์ชัน 1.0.0"}},
      {"open Vector please", "hub.openApp", object({{"appId", "vector"}}),
       object({{"ok", true}, {"appId", "vector"}, {"launchRequested", true}}), {"open Vector"}},
      {"เปิด Photo", "hub.openApp", object({{"appId", "photo"}}),
       object({{"ok", false}, {"error", "ยังไม่ได้ติดตั้ง Photo"}}), {"ยังไม่ได้ติดตั้ง Photo"}},
  };
  for (const Case& c : cases) {
    const TurnRequest first = request({user(c.question)});
    const TurnReply ask = turn(first);
    ASSERT_EQ(ask.tool_calls.size(), 1u) << c.question;
    EXPECT_EQ(ask.tool_calls[0].name, "command_run") << c.question;
    // Whole-object equality: an extra or missing argument fails, and a command without parameters
    // must still send an empty object.
    EXPECT_EQ(ask.tool_calls[0].arguments, object({{"id", c.command}, {"params", c.params}})) << c.question;

    const TurnReply done = turn(answer_calls(first, ask, {c.result}));
    EXPECT_TRUE(done.tool_calls.empty()) << c.question;
    for (const std::string& part : c.answer_holds) {
      EXPECT_NE(done.answer.find(part), std::string::npos) << c.question << " -> " << done.answer;
    }
  }
}

TEST(StandinAssistant, OtherHubQuestionsGetAPlainAnswer) {
  // "open something" has the verb of an open request but names none of the apps used above, so it
  // must not turn into a call.
  for (const char* question : {"hello", "สวัสดี", "open something"}) {
    const TurnReply reply = turn(request({user(question)}));
    EXPECT_TRUE(reply.tool_calls.empty()) << question;
    EXPECT_EQ(reply.execution, Execution::None) << question;
  }
}

TEST(StandinAssistant, EditorTurnsInspectListRunAndReport) {
  TurnRequest first = editor_request();
  first.messages = {user("please run edit.undo")};
  const TurnReply look = turn(first);
  // Order matters: answer_calls matches the results below to these two calls by index, inspection
  // first and command list second.
  ASSERT_EQ(look.tool_calls.size(), 2u);
  EXPECT_EQ(look.tool_calls[0].name, "doc_inspect");
  EXPECT_EQ(look.tool_calls[1].name, "command_list");

  const Json commands = object(
      {{"ok", true},
       {"commands", Json::array({object({{"id", "clip.split"}}), object({{"id", "edit.undo"}})})}});
  const TurnRequest second = answer_calls(first, look, {object({{"ok", true}}), commands});
  const TurnReply run = turn(second);
  ASSERT_EQ(run.tool_calls.size(), 1u);
  EXPECT_EQ(run.tool_calls[0].arguments, object({{"id", "edit.undo"}, {"params", Json::object()}}));

  const TurnReply done = turn(answer_calls(second, run, {object({{"ok", true}})}));
  EXPECT_EQ(done.answer, "Ran edit.undo.");

  // Parameters written as JSON go with the command; an unknown command gets
  // the list instead.
  first.messages = {user(R"(split the clip {"at": 12})")};
  // `look` is reused from the first message, and `first` still has its original turn id because
  // answer_calls changed a copy. "split the clip" must find clip.split although the id isn't
  // written out, and {"at": 12} becomes the parameters.
  const TurnReply split = turn(answer_calls(first, look, {object({{"ok", true}}), commands}));
  ASSERT_EQ(split.tool_calls.size(), 1u);
  EXPECT_EQ(split.tool_calls[0].arguments, object({{"id", "clip.split"}, {"params", object({{"at", 12}})}}));
  first.messages = {user("make it pretty")};
  const TurnReply list = turn(answer_calls(first, look, {object({{"ok", true}}), commands}));
  EXPECT_NE(list.answer.find("clip.split, edit.undo"), std::string::npos) << list.answer;
}

TEST(StandinAssistant, ReadsTheRequestTheHubWrites) {
  TurnRequest r = editor_request();
  r.context.selection = object({{"ids", Json::array({"a", "b"})}});
  r.context.dirty = true;
  // The tool result is a bare number, so the round trip covers a result that is not an object. Its
  // id c0 ties it to the call before it.
  r.messages = {user("a"), calls({call("c0", "command_run", object({{"id", "x"}}))}), tool("c0", "command_run", 5)};
  const auto text = to_json(r);
  ASSERT_TRUE(text.has_value());
  const auto read = AssistantServer::read_request(host::view(*text));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, r);
  EXPECT_FALSE(AssistantServer::read_request(R"({"protocolVersion":2})").has_value());
}

}  // namespace
}  // namespace native_auth::scoped::action
