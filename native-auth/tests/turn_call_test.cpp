// The assistant turn call over real TLS: a signed-in employee's assistant
// client posts checked requests to the stand-in assistant and gets back only
// replies that answer them; every other reply becomes one error code.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "native_auth/action.h"
#include "native_auth/monitor.h"
#include "native_auth/native_auth.h"
#include "native_auth/scoped.h"
#include "scoped_world.h"
#include "standin/assistant.h"
#include "standin/grants.h"
#include "turn_fixtures.h"

namespace native_auth::scoped::action {
namespace {

using namespace testing;  // NOLINT: the test builders
using namespace std::chrono_literals;
using standin::AssistantServer;
using standin::GrantKind;

// The sign-in world (with its grant service) and the stand-in assistant on
// the same server, reached as https://services.test.
struct TurnWorld {
  // The authorize lambda captures this, so the world must stay at one address for as long as the
  // assistant can call it. Members are constructed in declaration order, so base exists before
  // assistant is given the lambda.
  TurnWorld()
      : assistant(AssistantServer::Options{.authorize = [this](const standin::Received& r) {
          return base.grants.authorize(GrantKind::assistant, r).has_value();
        }}) {
    assistant.install(base.server);
  }

  // A client of `kind` for a freshly signed-in employee.
  std::optional<ScopedClient> client(std::uint8_t kind = kAssistant) {
    // Sign-in comes first, then the monitor, then the client made from that monitor. A failure is
    // recorded with ADD_FAILURE and an empty result, because the ASSERT macros return void and
    // cannot be used in a function that returns a value.
    if (!scoped_test::sign_in(base)) {
      ADD_FAILURE() << "sign-in failed";
      return std::nullopt;
    }
    auto monitor = scoped_test::start_monitor(base);
    if (!monitor) return std::nullopt;
    auto made = ScopedClient::create(monitor, kind, base.settings);
    EXPECT_TRUE(made) << error_name(made.error());
    if (!made) return std::nullopt;
    return std::move(*made);
  }

  // Must stay declared above assistant: the assistant's authorize callback reads base, and members
  // are destroyed in reverse order, so the grant service outlives the assistant server.
  signin_test::World base;
  AssistantServer assistant;
};

std::string text_of(const std::optional<host::SecureString>& s) { return s ? std::string(s->data(), s->size()) : ""; }

TEST(TurnCall, AHubQuestionGoesOutAsWrittenAndItsToolResultsComeBackAsAnAnswer) {
  TurnWorld world;
  auto client = world.client();
  ASSERT_TRUE(client);

  const TurnRequest first = request({user("Which apps do I have?")});
  const auto asked = client->action_turn(first);
  ASSERT_TRUE(asked) << error_name(asked.error());
  ASSERT_EQ(asked->tool_calls.size(), 1u);
  // A call id is the turn id, a slash and the position of the call counted from 0; the tool
  // message below must repeat it.
  EXPECT_EQ(asked->tool_calls[0].id, "turn-1/0");
  EXPECT_EQ(asked->tool_calls[0].arguments, object({{"id", "hub.apps.list"}, {"params", Json::object()}}));
  EXPECT_EQ(asked->execution, Execution::Pending);

  // The request went out once, as its compact JSON, with the grant's bearer.
  const auto sent = world.base.server.requests();
  ASSERT_FALSE(sent.empty());
  const standin::Received& post = sent.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/api/native-assistant/v2/turn");
  EXPECT_EQ(post.body, text_of(to_json(first)));
  EXPECT_EQ(post.header("content-type"), "application/json");
  const auto granted = world.base.grants.granted(GrantKind::assistant);
  ASSERT_EQ(granted.size(), 1u);
  EXPECT_EQ(post.header("authorization"), "Bearer " + granted[0]);

  // The next turn carries the call and its result; the answer uses it.
  TurnRequest second = first;
  second.turn_id = "turn-2";
  // The call goes into the history before its result. Request validation refuses a tool message
  // whose id or tool name does not match a pending call, and a call that is left unanswered.
  second.messages.push_back(calls(asked->tool_calls));
  Json apps = Json::array({object({{"id", "photo"}, {"name", "Photo"}, {"installed", true}, {"version", "1.0.0"}})});
  second.messages.push_back(tool("turn-1/0", "command_run", object({{"ok", true}, {"apps", apps}})));
  const auto answered = client->action_turn(second);
  ASSERT_TRUE(answered) << error_name(answered.error());
  EXPECT_TRUE(answered->tool_calls.empty());
  EXPECT_EQ(answered->execution, Execution::None);
  // The name and version come from the tool result the test made up, so finding them shows that
  // the answer was built from it.
  EXPECT_NE(answered->answer.find("Photo 1.0.0"), std::string::npos) << answered->answer;
  EXPECT_EQ(answered->turn_id, "turn-2");
  // One grant served both turns.
  EXPECT_EQ(world.base.grants.count(GrantKind::assistant), 1u);
  EXPECT_EQ(world.assistant.turns(), 2u);
}

// Covers both reasons for refusal before sending: a client of the wrong kind with a valid request,
// and a client of the right kind with requests that break a rule.
TEST(TurnCall, RefusedBeforeAnythingIsSent) {
  TurnWorld world;
  auto cloud = world.client(kCloud);
  ASSERT_TRUE(cloud);
  const auto by_cloud = cloud->action_turn(request());
  ASSERT_FALSE(by_cloud);
  EXPECT_EQ(by_cloud.error(), Error::InvalidRequest);

  auto client = ScopedClient::create(cloud->monitor(), kAssistant, world.base.settings);
  ASSERT_TRUE(client);
  // Three broken rules: 33 messages where 32 is the limit, two user messages in a row, and an app
  // name with a capital letter.
  for (const TurnRequest& bad : {request(conversation(33)), request({user("a"), user("b")}), [] {
         TurnRequest r = request();
         r.app = "Desktop";
         return r;
       }()}) {
    const auto result = client->action_turn(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::InvalidRequest);
  }
  EXPECT_EQ(world.assistant.turns(), 0u);
  // No grant was fetched either, so the checks run before the client asks for a bearer.
  EXPECT_EQ(world.base.grants.count(GrantKind::assistant), 0u);
}

// The body of a valid final answer to request(), padded with white space
// after it to exactly `size` bytes.
std::string padded_answer(std::size_t size) {
  // The added new line and the JSON must fit in size, since resize would otherwise cut the body
  // instead of padding it.
  std::string body = text_of(to_json(answer(request())));
  body.insert(0, "\n");
  body.resize(size, '\n');
  return body;
}

TEST(TurnCall, EveryReplyThatDoesNotAnswerTheRequestIsAnError) {
  struct Case {
    const char* what;
    std::optional<standin::Reply> reply;         // sent as it is
    AssistantServer::Change change;               // or: the scripted reply, changed
    std::optional<Error> expected;                // none: the reply is returned
  };
  const std::string valid = text_of(to_json(answer(request())));
  // The limits are tried at n and n + 1: 65,536 bytes for a 200 body and 16,384 for a 500 body. An
  // error body past its limit turns Unavailable into InvalidReply. A 429 needs its reason to
  // become SlowDown, while a 503 and a 401 need no body at all.
  const Case cases[] = {
      {"65,536 bytes with new lines around", AssistantServer::json(200, padded_answer(65536)), {}, std::nullopt},
      {"65,537 bytes", AssistantServer::json(200, padded_answer(65537)), {}, Error::InvalidReply},
      {"a second value after it", AssistantServer::json(200, valid + "{}"), {}, Error::InvalidReply},
      {"a ninth member", AssistantServer::json(200, valid.substr(0, valid.size() - 1) + R"(,"x":1})"), {},
       Error::InvalidReply},
      {"not JSON", AssistantServer::json(200, "ok"), {}, Error::InvalidReply},
      {"an empty body", AssistantServer::json(200, ""), {}, Error::InvalidReply},
      {"201 with a valid reply", AssistantServer::json(201, valid), {}, Error::InvalidReply},
      {"another turn", {}, [](TurnReply& r) { r.turn_id = "turn-9"; }, Error::InvalidReply},
      {"another conversation", {}, [](TurnReply& r) { r.conversation_id = "conv-9"; }, Error::InvalidReply},
      {"a capitalised provider", {}, [](TurnReply& r) { r.provider = "DeepSeek"; }, Error::InvalidReply},
      {"a final answer still pending", {}, [](TurnReply& r) { r.execution = Execution::Pending; },
       Error::InvalidReply},
      {"a document the request had not", {}, [](TurnReply& r) { r.active_document = ActiveDocument{"d", "1", "1"}; },
       Error::InvalidReply},
      {"503 with an empty body", AssistantServer::json(503, ""), {}, Error::Unavailable},
      {"500 with 16,384 bytes", AssistantServer::json(500, std::string(16384, 'x')), {}, Error::Unavailable},
      {"500 with 16,385 bytes", AssistantServer::json(500, std::string(16385, 'x')), {}, Error::InvalidReply},
      {"401", AssistantServer::json(401, ""), {}, Error::Unauthorized},
      {"403", AssistantServer::json(403, R"({"error":"forbidden"})"), {}, Error::Unauthorized},
      {"404", AssistantServer::json(404, ""), {}, Error::InvalidReply},
      {"429 slow_down", AssistantServer::json(429, R"({"error":"slow_down"})"), {}, Error::SlowDown},
      {"429 without a reason", AssistantServer::json(429, ""), {}, Error::InvalidReply},
      {"400 expired_token", AssistantServer::json(400, R"({"error":"expired_token"})"), {}, Error::Expired},
  };
  TurnWorld world;
  auto client = world.client();
  ASSERT_TRUE(client);
  const TurnRequest hello = request();
  for (const Case& c : cases) {
    // Each row programs one reply for the next turn, either a whole reply or an edit of the one
    // the script would give.
    if (c.reply) {
      world.assistant.queue(*c.reply);
    } else {
      world.assistant.change(c.change);
    }
    const auto result = client->action_turn(hello);
    if (c.expected) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.expected) << c.what << ": " << error_name(result.error());
    } else {
      ASSERT_TRUE(result) << c.what << ": " << error_name(result.error());
      // Holds for the raw bodies too, because they were built from request() with the same default
      // values as hello.
      EXPECT_EQ(*result, answer(hello)) << c.what;
    }
  }
  // One arrival for each row, so the client repeats no request by itself, not even after a 503 or
  // a 401.
  EXPECT_EQ(world.assistant.turns(), std::size(cases));
  // With nothing programmed the script answers again.
  const auto after = client->action_turn(hello);
  ASSERT_TRUE(after) << error_name(after.error());
  EXPECT_FALSE(after->answer.empty());
}

TEST(TurnCall, A401DropsTheGrantAndTheNextTurnFetchesANewOne) {
  TurnWorld world;
  auto client = world.client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->action_turn(request()));
  world.base.grants.revoke_capabilities();
  // The client still holds the revoked grant and sends it; the server refuses it and the error
  // goes to the caller without a second try.
  const auto refused = client->action_turn(request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::Unauthorized);
  const auto again = client->action_turn(request());
  ASSERT_TRUE(again) << error_name(again.error());
  EXPECT_EQ(world.base.grants.count(GrantKind::assistant), 2u);
}

TEST(TurnCall, ACancelDuringAStalledTurnEndsItAsCancelled) {
  TurnWorld world;
  auto client = world.client();
  ASSERT_TRUE(client);
  // Shared, because the queued reply holds the gate as well as the test.
  auto gate = std::make_shared<standin::Gate>();
  standin::Reply stalled = AssistantServer::ok(answer(request()));
  stalled.stall = standin::Stall{.gate = gate};
  world.assistant.queue(stalled);

  // action_turn blocks, so it needs its own thread. With the async policy spelled out the call
  // cannot be deferred, and a deferred call would never start under wait_for.
  auto running = std::async(std::launch::async, [&] { return client->action_turn(request()); });
  // Waits until the request has reached the server and hangs there. A cancel sent earlier could
  // end the turn before anything went out, and the count of one turn at the end would fail.
  ASSERT_TRUE(world.base.server.wait_for_stalled(1, 30s));
  client->cancellation().cancel();
  // Whether the client stops the exchange at once or waits for the reply,
  // the turn ends as cancelled and no reply is returned.
  if (running.wait_for(5s) != std::future_status::ready) gate->open();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::Cancelled);
  // Later turns end at once.
  const auto later = client->action_turn(request());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), Error::Cancelled);
  // Still one: the later turn was ended in the client.
  EXPECT_EQ(world.assistant.turns(), 1u);
}

TEST(TurnCall, AnEditorTurnEchoesTheDocument) {
  TurnWorld world;
  auto client = world.client();
  ASSERT_TRUE(client);
  TurnRequest r = editor_request();
  r.messages = {user("run edit.undo")};
  const auto reply = client->action_turn(r);
  ASSERT_TRUE(reply) << error_name(reply.error());
  EXPECT_EQ(reply->active_document, r.active_document);
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  EXPECT_EQ(reply->tool_calls[0].name, "doc_inspect");
  // A reply that drops the document does not answer the request.
  world.assistant.change([](TurnReply& p) { p.active_document.reset(); });
  // The request is the same as before; the missing document alone makes the reply fail.
  const auto dropped = client->action_turn(r);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), Error::InvalidReply);
}

}  // namespace
}  // namespace native_auth::scoped::action
