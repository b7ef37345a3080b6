// A whole assistant exchange with an editor: the hub sends a turn to the
// stand-in assistant over TLS, gets tool calls, runs them on a running
// stand-in editor over the bridge, and sends the results back in the next
// turns until the assistant answers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "native_auth/action.h"
#include "native_auth/bridge_client.h"
#include "native_auth/scoped.h"
#include "scoped_world.h"
#include "standin/assistant.h"
#include "standin/editor.h"
#include "standin/grants.h"
#include "test_support.h"

namespace native_auth::local_action {
namespace {

namespace fs = std::filesystem;
using scoped::action::Message;
using scoped::action::TurnRequest;

TEST(BridgeExchange, AssistantToolCallsRunOnTheEditorAndTheirResultsGoBack) {
  host_test::Scratch scratch;
  const fs::path home = scratch / "home";
  const fs::path executable = scratch / "Applications/Photo.app/Contents/MacOS/Photo";
  fs::create_directories(home);
  fs::create_directories(executable.parent_path());
  host_test::write_file(executable, "#!/bin/sh\n");
  // HOME is set before the editor starts, and the editor is given the same directory as its home.
  // The bridge client gets no home path, just the app name and the executable.
  host_test::ScopedEnv env("HOME", home.string());

  signin_test::World world;
  // The callback holds a reference to world, so world is declared first and outlives the assistant
  // that calls it.
  standin::AssistantServer assistant(standin::AssistantServer::Options{.authorize = [&](const standin::Received& r) {
    return world.grants.authorize(standin::GrantKind::assistant, r).has_value();
  }});
  assistant.install(world.server);
  ASSERT_TRUE(scoped_test::sign_in(world));
  auto monitor = scoped_test::start_monitor(world);
  ASSERT_TRUE(monitor);
  auto service = scoped::ScopedClient::create(monitor, scoped::kAssistant, world.settings);
  ASSERT_TRUE(service) << error_name(service.error());

  std::string error;
  auto editor = standin::Editor::start({.app = "photo", .home = home.string(), .executable = executable.string()}, &error);
  ASSERT_TRUE(editor) << error;
  auto bridge = BridgeClient::connect("photo", executable.string(), monitor);
  ASSERT_TRUE(bridge) << error_name(bridge.error());
  // One flag is handed to the turn by address and to the tool runs by reference, so it is declared
  // ahead of the loop. It stays false here.
  std::atomic<bool> stop{false};
  auto context = bridge->turn(false, std::nullopt, std::nullopt, &stop);
  ASSERT_TRUE(context) << error_name(context.error());

  TurnRequest request;
  request.app = "photo";
  request.version = "0.1.15";
  request.conversation_id = "conv-bridge-1";
  request.turn_id = "turn-1";
  request.active_document = context->active_document;
  request.context = context->context;
  request.messages = {Message::User{"please run layer.add"}};

  std::string answer;
  // A reply without tool calls ends the loop. Five turns is a cap against an assistant that keeps
  // asking for tools; the three turns counted below are two with tool calls and one with the
  // answer.
  for (int turn = 1; turn <= 5 && answer.empty(); ++turn) {
    request.turn_id = "turn-" + std::to_string(turn);
    auto reply = service->action_turn(request);
    ASSERT_TRUE(reply) << "turn " << turn << ": " << error_name(reply.error());
    if (reply->tool_calls.empty()) {
      answer = reply->answer;
      break;
    }
    // The assistant's calls go into the history before their results, so each Tool message follows
    // the call whose id it carries.
    request.messages.push_back(Message::Assistant{"", reply->tool_calls});
    for (const ToolCall& call : reply->tool_calls) {
      // Each call runs against the document state the previous one returned. Reusing the state
      // from the start of the turn would send an outdated revision once a command has changed the
      // document.
      auto ran = bridge->execute_with_stop(call, *request.active_document, stop);
      ASSERT_TRUE(ran) << call.name << ": " << error_name(ran.error());
      request.active_document = ran->active_document;
      request.context = ran->context;
      request.messages.push_back(Message::Tool{call.id, call.name, ran->result});
    }
  }
  EXPECT_EQ(answer, "Ran layer.add.");
  // The editor ran the command, and the assistant saw its results.
  EXPECT_EQ(editor->items(), std::vector<std::string>{"layer 1"});
  EXPECT_EQ(request.active_document->revision, "2");
  EXPECT_EQ(assistant.turns(), 3u);
  const auto seen = assistant.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Results are pushed last in a round and nothing is added after the answer, so the final request
  // ends with the result of the last tool call.
  const auto& last = seen.back().messages.back();
  ASSERT_TRUE(std::holds_alternative<Message::Tool>(last.value));
  EXPECT_EQ(std::get<Message::Tool>(last.value).name, "command_run");
  EXPECT_EQ(std::get<Message::Tool>(last.value).result["ok"], true);
  // The answering turn leaves the loop before the request changes again, so the local copy still
  // equals what was sent last.
  EXPECT_EQ(seen.back().active_document, request.active_document);
}

}  // namespace
}  // namespace native_auth::local_action
