// The agent's turn loop against the stand-in sign-in, grant and assistant
// services over real TLS, with the world's stand-in tools opening apps and
// stand-in editors answering over the bridge.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "assistant/agent_texts.h"
#include "assistant/hub_tools.h"
#include "assistant_support.h"
#include "host/crypto.h"
#include "native_auth/native_auth.h"
#include "scoped_world.h"
#include "standin/assistant.h"
#include "standin/editor.h"

namespace assistant {
namespace {

using namespace assistant_test;
using scoped_test::wait_until;
namespace action = native_auth::scoped::action;
using action::TurnReply;
using Result = packages::Result<std::string>;

// Holds a turn inside the stand-in assistant until the test lets it go.
class Hold {
 public:
  // A change for AssistantServer::change that waits inside the service. The
  // server's handler may still be waking from the wait after the test has
  // ended (a cancelled client does not wait for it), so the state it uses is
  // shared with the change rather than owned by this object alone.
  standin::AssistantServer::Change change(standin::AssistantServer::Change then = nullptr) {
    return [state = state_, then](TurnReply& r) {
      std::unique_lock lock(state->mutex);
      state->held = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      if (then) then(r);
    };
  }
  bool wait_held() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->held; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  ~Hold() { release(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A reply that asks for `count` calls of `name` with `arguments`.
standin::AssistantServer::Change calls(std::size_t count, std::string name = "command_run",
                                       std::string_view arguments = R"({"id":"hub.nothing","params":{}})") {
  const Json args = *host::json::parse(arguments);
  return [=](TurnReply& r) {
    r.answer.clear();
    r.execution = action::Execution::Pending;
    r.tool_calls.clear();
    for (std::size_t i = 0; i < count; ++i) r.tool_calls.push_back(ToolCall{action::call_id(r.turn_id, i), name, args});
  };
}

std::string kind(const Event& e) {
  static const char* names[] = {"status", "workspace", "step", "finished"};
  return names[e.value.index()];
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    service.install(world.server);
    ASSERT_TRUE(scoped_test::sign_in(world));
    auto signal = std::make_shared<window::RepaintHandle::Signal>();
    signal->wake = [this] { ++repaints; };
    repaint_signal = signal;
    repaint = window::RepaintHandle(signal);
  }

  Result run(JobKind::Message m, std::uint8_t target) { return run(JobKind{std::move(m)}, target); }
  Result run(JobKind kind, std::uint8_t target, std::shared_ptr<std::atomic<bool>> stop = nullptr) {
    Job job{std::move(kind), stop ? stop : std::make_shared<std::atomic<bool>>(false), ++serial, target};
    events.clear();
    Result r = agent.inner(job, tx, repaint, slot);
    for (auto got = rx.try_recv(); got; got = rx.try_recv()) events.push_back(std::move(*got.value));
    return r;
  }
  Result ask(std::string text, std::uint8_t target) { return run(JobKind{JobKind::Message{std::move(text)}}, target); }

  std::string kinds() const {
    std::string out;
    for (const Event& e : events) out += (out.empty() ? "" : " ") + kind(e);
    return out;
  }
  std::vector<Step> steps() const {
    std::vector<Step> out;
    for (const Event& e : events) {
      if (const auto* s = std::get_if<Event::Step>(&e.value)) out.push_back(s->step);
    }
    return out;
  }
  std::vector<Workspace> workspaces() const {
    std::vector<Workspace> out;
    for (const Event& e : events) {
      if (const auto* w = std::get_if<Event::Workspace>(&e.value)) out.push_back(w->workspace);
    }
    return out;
  }

  std::unique_ptr<standin::Editor> editor(const std::string& id, const std::string& installed = "1.0.0",
                                          const std::string& reported = "1.0.0") {
    const fs::path executable = apps.install(id, installed);
    std::string error;
    auto e = standin::Editor::start(
        {.app = id, .home = apps.home().string(), .executable = executable.string(), .app_version = reported}, &error);
    EXPECT_TRUE(e) << error;
    return e;
  }

  std::vector<action::TurnRequest> sent() const { return service.requests(); }

  // Signs the employee out and waits until the stored session has been
  // looked at `looks` more times (by the running job's session monitor,
  // the only reader while the job waits), so that the monitor has seen it.
  void sign_out_seen(std::size_t looks) {
    native_auth::NativeAuth auth(world.settings);
    ASSERT_TRUE(auth.logout());
    const auto loads = [&] { return world.store->calls(host::MemoryCredentialStore::Operation::load); };
    const std::size_t before = loads();
    ASSERT_TRUE(wait_until([&] { return loads() >= before + looks; }, std::chrono::seconds(60)));
  }

  Apps apps;
  standin::AssistantServer service{standin::AssistantServer::Options{.authorize = [this](const standin::Received& r) {
    return world.grants.authorize(standin::GrantKind::assistant, r).has_value();
  }}};
  signin_test::World world;
  Agent agent{"emp-0001", Services{world.settings, apps.setup()}};
  host::Sender<Event> tx;
  host::Receiver<Event> rx;
  CancellationSlot slot;
  std::vector<Event> events;
  std::uint64_t serial = 0;
  std::atomic<int> repaints{0};
  std::shared_ptr<window::RepaintHandle::Signal> repaint_signal;
  window::RepaintHandle repaint;

  Loop() {
    auto [s, r] = host::channel<Event>();
    tx = std::move(s);
    rx = std::move(r);
  }
};

Message user(std::string text) { return Message::User{std::move(text)}; }
Message answer(std::string text) { return Message::Assistant{std::move(text), {}}; }

TEST_F(Loop, HubRequestsAnsweredAfterToolCalls) {
  apps.install("photo", "1.0.0");
  apps.install("film", "1.2.0");
  const std::string photo(app("photo").name), film(app("film").name), word(app("word").name);

  Result r = ask("which apps are installed?", 0);
  ASSERT_TRUE(r) << r.error();
  const std::string listed = "16 apps, 2 installed: " + photo + " 1.0.0, " + film + " 1.2.0.";
  EXPECT_EQ(r.value(), listed);
  EXPECT_EQ(kinds(), "workspace status workspace step status");
  const Workspace first = workspaces().front();
  EXPECT_EQ(first.title, "Tovana Desktop · ศูนย์รวมแอป");
  EXPECT_EQ(first.version, "0.1.15");
  EXPECT_EQ(first.target, 0);
  EXPECT_EQ(first.has_document, std::nullopt);
  EXPECT_EQ(steps(), (std::vector<Step>{Step{"แอปดำเนินการคำสั่งแล้ว", true}}));
  EXPECT_EQ(repaints.load(), 3);  // two status lines and one step
  EXPECT_EQ(agent.history(), (std::vector<Message>{user("which apps are installed?"), answer(listed)}));
  EXPECT_FALSE(agent.retry_request());
  EXPECT_FALSE(agent.undo_available());

  r = ask("open photo", 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "I asked the system to open Photo.");
  EXPECT_EQ(steps(), (std::vector<Step>{Step{std::string(texts::LABEL_LAUNCH), true}}));
  EXPECT_EQ(apps.opened(), std::vector<std::string>{apps.bundle("photo").string()});

  r = ask("open word", 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "That did not work: ยังไม่ได้ติดตั้ง " + word);
  EXPECT_EQ(steps(), (std::vector<Step>{Step{"ยังไม่ได้ติดตั้ง " + word, false}}));
  EXPECT_EQ(apps.opened().size(), 1u);

  r = ask("status of vector", 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "Vector is not installed.");

  // The next request carries the whole conversation: each request once,
  // with its final answer and without its tool exchanges.
  const std::string conversation = agent.conversation_id();
  r = ask("thanks", 0);
  ASSERT_TRUE(r) << r.error();
  const action::TurnRequest last = sent().back();
  EXPECT_EQ(last.conversation_id, conversation);
  EXPECT_EQ(last.app, "desktop");
  EXPECT_EQ(last.version, "0.1.15");
  EXPECT_FALSE(last.active_document);
  EXPECT_EQ(last.context, manager_context(inventory(apps.setup().folders)));
  EXPECT_EQ(last.messages,
            (std::vector<Message>{user("which apps are installed?"), answer(listed), user("open photo"),
                                  answer("I asked the system to open Photo."), user("open word"),
                                  answer("That did not work: ยังไม่ได้ติดตั้ง " + word), user("status of vector"),
                                  answer("Vector is not installed."), user("thanks")}));
  // Every turn of the conversation had its own turn id.
  std::set<std::string> turns;
  for (const auto& q : sent()) turns.insert(q.turn_id);
  EXPECT_EQ(turns.size(), sent().size());
}

TEST_F(Loop, EditorRequestsForEachTarget) {
  struct Case {
    std::uint8_t target;
    std::string app;
    std::string command;
    std::string label;
    std::string item;
    std::string title;
  };
  const Case cases[] = {
      {1, "film", "timeline.addMarker", "เพิ่มมาร์กเกอร์แล้ว", "marker 1", "ตัวอย่างหนังสั้น.prproj"},
      {2, "photo", "layer.add", "เพิ่มเลเยอร์แล้ว", "layer 1", "ภาพปก.psd"},
      {3, "vector", "shape.addRectangle", "เพิ่มสี่เหลี่ยมแล้ว", "rectangle 1", "โลโก้.ai"},
  };
  std::string previous_conversation = agent.conversation_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    auto e = editor(c.app);
    ASSERT_TRUE(e);
    const std::string question = "please run " + c.command;
    Result r = ask(question, c.target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), "Ran " + c.command + ".");
    EXPECT_EQ(kinds(), "workspace status workspace workspace step step status workspace step status");
    EXPECT_EQ(steps(), (std::vector<Step>{{"อ่านงานที่เปิดอยู่แล้ว", true}, {"อ่านรายการคำสั่งแล้ว", true}, {c.label, true}}));
    const Workspace hello = workspaces().front();
    EXPECT_EQ(hello.title, c.title);
    EXPECT_EQ(hello.version, "1.0.0");
    EXPECT_EQ(hello.target, c.target);
    EXPECT_EQ(hello.has_document, true);
    EXPECT_EQ(e->items(), std::vector<std::string>{c.item});
    EXPECT_TRUE(agent.undo_available());
    EXPECT_EQ(agent.history(), (std::vector<Message>{user(question), answer("Ran " + c.command + ".")}));
    // A new target is a new conversation.
    EXPECT_NE(agent.conversation_id(), previous_conversation);
    previous_conversation = agent.conversation_id();
    ASSERT_TRUE(agent.document());
    EXPECT_EQ(agent.document()->revision, e->revision());

    // The same editor run and document: the conversation goes on, with the
    // document as the command left it.
    const std::size_t before = sent().size();
    r = ask("what is open?", c.target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().rfind("The open document is \"" + c.title + "\".", 0), 0u) << r.value();
    const action::TurnRequest next = sent()[before];
    EXPECT_EQ(next.conversation_id, previous_conversation);
    EXPECT_EQ(next.app, c.app);
    EXPECT_EQ(next.version, "1.0.0");
    EXPECT_EQ(next.active_document->revision, "2");
    EXPECT_EQ(next.context.title, c.title);
    EXPECT_EQ(next.messages, (std::vector<Message>{user(question), answer("Ran " + c.command + "."), user("what is open?")}));
    EXPECT_EQ(agent.conversation_id(), previous_conversation);
  }
}

TEST_F(Loop, UndoThenASecondUndoIsRefused) {
  auto e = editor("photo");
  ASSERT_TRUE(e);
  EXPECT_EQ(run(JobKind{JobKind::Undo{}}, 2).error(), texts::NOTHING_TO_UNDO);  // nothing done yet
  ASSERT_TRUE(ask("please run layer.add", 2));
  EXPECT_EQ(run(JobKind{JobKind::Undo{}}, 0).error(), texts::NOTHING_TO_UNDO);  // another target
  EXPECT_EQ(e->items().size(), 1u);

  Result r = run(JobKind{JobKind::Undo{}}, 2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value(), "เลิกทำการแก้ไขล่าสุดใน Photo แล้ว");
  EXPECT_EQ(kinds(), "workspace");
  EXPECT_TRUE(e->items().empty());
  EXPECT_FALSE(agent.undo_available());
  EXPECT_EQ(agent.history().back(), answer("Ran layer.add.\nผู้ใช้เลิกทำการแก้ไขล่าสุดใน Photo แล้ว"));
  EXPECT_EQ(agent.document()->revision, e->revision());

  const std::size_t requests = e->requests().size();
  EXPECT_EQ(run(JobKind{JobKind::Undo{}}, 2).error(), texts::NOTHING_TO_UNDO);
  EXPECT_EQ(e->requests().size(), requests);  // nothing reached the editor

  // An editor that refuses the undo: its error text, and undo stays offered.
  ASSERT_TRUE(ask("please run layer.add", 2));
  e->edit_replies([](host::json::Value& reply, const host::json::Value& request) {
    if (request["method"] == "execute") reply["result"] = Json{{"error", ""}, {"ok", false}};
  });
  r = run(JobKind{JobKind::Undo{}}, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "");
  EXPECT_TRUE(agent.undo_available());
}

TEST_F(Loop, ARetryAfterAServerErrorSendsTheSameRequest) {
  EXPECT_EQ(run(JobKind{JobKind::Retry{}}, 0).error(), texts::NOTHING_TO_RETRY);
  service.queue(standin::AssistantServer::json(503, R"({"error":"busy"})"));
  Result r = ask("list the apps", 0);
  EXPECT_EQ(r.error(), texts::SERVICE_FAILED);
  ASSERT_TRUE(agent.retry_request());
  const auto failed = native_auth::scoped::action::to_json(*agent.retry_request());

  // The page's target moved on: refused, and the retry stays offered.
  EXPECT_EQ(run(JobKind{JobKind::Retry{}}, 1).error(), texts::CONTEXT_CHANGED);
  EXPECT_TRUE(agent.retry_request());

  r = run(JobKind{JobKind::Retry{}}, 0);
  ASSERT_TRUE(r) << r.error();
  const auto seen = sent();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::string_view(*failed), std::string_view(*native_auth::scoped::action::to_json(seen[0])));
  EXPECT_EQ(std::string_view(*failed), std::string_view(*native_auth::scoped::action::to_json(seen[1])));
  EXPECT_NE(seen[2].turn_id, seen[1].turn_id);
  EXPECT_FALSE(agent.retry_request());
  EXPECT_EQ(agent.history().size(), 2u);
}

TEST_F(Loop, EightServiceCallsPerJob) {
  // Seven tool steps, then the answer: allowed.
  for (int i = 0; i < 7; ++i) service.change(calls(1));
  Result r = ask("list the apps", 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sent().size(), 8u);
  // Eight tool steps: the eighth step's calls are carried out, then the job ends.
  for (int i = 0; i < 8; ++i) service.change(calls(1));
  r = ask("list the apps", 0);
  EXPECT_EQ(r.error(), texts::STEP_LIMIT);
  EXPECT_EQ(sent().size(), 16u);
  EXPECT_EQ(steps().size(), 8u);
  EXPECT_FALSE(agent.retry_request());
  EXPECT_EQ(agent.calls().size(), 8u);
}

TEST_F(Loop, FourCallsPerReply) {
  service.change(calls(4));
  Result r = ask("list the apps", 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(steps().size(), 4u);
  for (const Step& s : steps()) EXPECT_EQ(s, (Step{std::string(HUB_REFUSAL), false}));

  service.change(calls(5));
  r = ask("list the apps", 0);
  EXPECT_EQ(r.error(), texts::SERVICE_FAILED);
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(agent.retry_request());
}

TEST_F(Loop, TwentyEightMessages) {
  // Twelve earlier exchanges, the request and a step of two calls: 28
  // messages, all sent.
  std::vector<Message> earlier;
  for (int i = 0; i < 12; ++i) {
    earlier.push_back(user("q" + std::to_string(i)));
    earlier.push_back(answer("a" + std::to_string(i)));
  }
  agent.history() = earlier;
  service.change(calls(2));
  ASSERT_TRUE(ask("list the apps", 0));
  auto seen = sent();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].messages.size(), 28u);
  EXPECT_EQ(seen[1].messages.front(), user("q0"));

  // Three calls make 29: the oldest exchange goes.
  agent.history() = earlier;
  service.change(calls(3));
  ASSERT_TRUE(ask("list the apps", 0));
  seen = sent();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].messages.size(), 27u);
  EXPECT_EQ(seen[3].messages.front(), user("q1"));

  // The request's own messages are never removed: a job whose tool steps
  // pass 28 messages fails.
  for (int i = 0; i < 6; ++i) service.change(calls(4));
  EXPECT_EQ(ask("list the apps", 0).error(), texts::JOB_TOO_LARGE);
  EXPECT_EQ(sent().size(), 4u + 6u);
}

TEST_F(Loop, TwelveThousandBytesOfHistory) {
  const auto sized = [](std::size_t pad) {
    return std::vector<Message>{user(std::string(8000, 'q')), answer(std::string(pad, 'a'))};
  };
  std::vector<Message> probe = sized(1);
  probe.push_back(user("hello"));
  const std::size_t base = native_auth::scoped::action::to_json(probe)->size();
  ASSERT_LT(base, 12288u);
  const std::size_t exact = 1 + (12288 - base);

  agent.history() = sized(exact);
  ASSERT_TRUE(ask("hello", 0));
  EXPECT_EQ(native_auth::scoped::action::to_json(sent().back().messages)->size(), 12288u);
  EXPECT_EQ(sent().back().messages.size(), 3u);

  agent.history() = sized(exact + 1);
  ASSERT_TRUE(ask("hello", 0));
  EXPECT_EQ(sent().back().messages, std::vector<Message>{user("hello")});
}

TEST_F(Loop, ThirtyTwoCallsPerMessageJobAndItsRetries) {
  service.change(calls(1));
  service.queue(standin::AssistantServer::json(503, "{}"));
  EXPECT_EQ(ask("list the apps", 0).error(), texts::SERVICE_FAILED);
  ASSERT_EQ(agent.calls().size(), 1u);
  AgentProbe::record_calls(agent, 30);  // as if earlier steps had carried them out

  service.change(calls(2));
  Result r = run(JobKind{JobKind::Retry{}}, 0);
  EXPECT_EQ(r.error(), texts::CALL_LIMIT);
  EXPECT_EQ(agent.calls().size(), 32u);
  EXPECT_EQ(steps(), (std::vector<Step>{{std::string(HUB_REFUSAL), false}, {std::string(texts::CALL_LIMIT), false}}));
  // The failed call is answered as a failure in the history.
  const auto& tool = std::get<Message::Tool>(agent.history().back().value);
  EXPECT_EQ(json_text(tool.result), R"({"error":"ครบจำนวนคำสั่งในรอบนี้แล้ว","ok":false})");
  EXPECT_FALSE(agent.retry_request());
}

TEST_F(Loop, ACallIdAlreadyCarriedOutIsAnsweredFromTheRecord) {
  apps.install("photo", "1.0.0");
  const Json args = *host::json::parse(R"({"id":"hub.openApp","params":{"appId":"photo"}})");
  Json pair = Json::array();
  pair.push_back("command_run");
  pair.push_back(args);
  const std::string pair_json = json_text(pair);
  const std::string digest = host::crypto::to_hex(*host::crypto::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(pair_json.data()), pair_json.size())));
  const Json kept = Json{{"appId", "photo"}, {"launchRequested", true}, {"ok", true}};

  // The turn that asks to open Photo fails; before the retry the call that
  // turn will ask for is already on record with the same arguments.
  service.queue(standin::AssistantServer::json(503, "{}"));
  ASSERT_EQ(ask("open photo", 0).error(), texts::SERVICE_FAILED);
  AgentProbe::record(agent, action::call_id(agent.retry_request()->turn_id, 0), digest, kept);
  Result r = run(JobKind{JobKind::Retry{}}, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(apps.opened().empty());  // not carried out again
  EXPECT_EQ(kinds(), "status workspace step status");
  EXPECT_EQ(steps(), (std::vector<Step>{Step{std::string(texts::LABEL_LAUNCH), true}}));
  EXPECT_EQ(std::get<Message::Tool>(sent().back().messages.back().value).result, kept);

  // The same id with other arguments ends the job.
  service.queue(standin::AssistantServer::json(503, "{}"));
  ASSERT_EQ(ask("open photo", 0).error(), texts::SERVICE_FAILED);
  AgentProbe::record(agent, action::call_id(agent.retry_request()->turn_id, 0), std::string(64, 'f'), kept);
  EXPECT_EQ(run(JobKind{JobKind::Retry{}}, 0).error(), texts::CALL_ID_REUSED);
  EXPECT_EQ(steps(), (std::vector<Step>{Step{std::string(texts::CALL_ID_REUSED), false}}));
  EXPECT_TRUE(apps.opened().empty());
}

TEST_F(Loop, SessionChecks) {
  // Another account than the agent's: ended at the start, nothing sent.
  Agent other("emp-0002", Services{world.settings, apps.setup()});
  Job job{JobKind{JobKind::Message{"hello"}}, std::make_shared<std::atomic<bool>>(false), 1, 0};
  EXPECT_EQ(other.inner(job, tx, repaint, slot).error(), ACCOUNT_CHANGED);
  // A stop wins over everything.
  job.stop->store(true);
  EXPECT_EQ(other.inner(job, tx, repaint, slot).error(), STOPPED);
  EXPECT_EQ(service.turns(), 0u);

  // Signed out while the service works on the turn: the client finds the
  // session gone when the reply is back; the request can be retried.
  Hold hold;
  service.change(hold.change());
  auto running = std::async(std::launch::async, [&] { return ask("list the apps", 0); });
  ASSERT_TRUE(hold.wait_held());
  ASSERT_NO_FATAL_FAILURE(sign_out_seen(2));
  hold.release();
  Result r = running.get();
  EXPECT_EQ(r.error(), texts::SERVICE_FAILED);
  EXPECT_TRUE(agent.retry_request());

  // Nobody signed in now.
  EXPECT_EQ(ask("hello", 0).error(), texts::NOT_SIGNED_IN);
}

TEST_F(Loop, SignOutWhileACallIsCarriedOut) {
  // An open tool that waits until the test lets it finish.
  const fs::path control = apps.scratch / "open-control";
  fs::create_directories(control);
  const fs::path tool = apps.scratch / "slow-open";
  host_test::write_file(tool, "#!/bin/sh\ntouch '" + (control / "started").string() + "'\nwhile [ ! -f '" +
                                  (control / "go").string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(tool, fs::perms(0755));
  platform::LaunchSetup setup = apps.setup();
  setup.open_tool = tool.string();
  apps.install("photo", "1.0.0");
  Agent slow("emp-0001", Services{world.settings, setup});

  // One reply asks to open Photo, then for the app list.
  service.change([](TurnReply& r) {
    r.answer.clear();
    r.execution = action::Execution::Pending;
    r.tool_calls = {
        ToolCall{action::call_id(r.turn_id, 0), "command_run", *host::json::parse(R"({"id":"hub.openApp","params":{"appId":"photo"}})")},
        ToolCall{action::call_id(r.turn_id, 1), "command_run", *host::json::parse(R"({"id":"hub.apps.list","params":{}})")}};
  });
  Job job{JobKind{JobKind::Message{"open photo"}}, std::make_shared<std::atomic<bool>>(false), 7, 0};
  auto running = std::async(std::launch::async, [&] { return slow.inner(job, tx, repaint, slot); });
  ASSERT_TRUE(wait_until([&] { return fs::exists(control / "started"); }, std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(sign_out_seen(1));
  host_test::write_file(control / "go", "");
  Result r = running.get();
  EXPECT_EQ(r.error(), ACCOUNT_CHANGED);
  for (auto got = rx.try_recv(); got; got = rx.try_recv()) events.push_back(std::move(*got.value));
  EXPECT_EQ(steps(), (std::vector<Step>{{std::string(texts::LABEL_LAUNCH), true}, {std::string(ACCOUNT_CHANGED), false}}));
  EXPECT_FALSE(slow.retry_request());
  EXPECT_EQ(service.turns(), 1u);
}

TEST_F(Loop, StopDuringTheServiceCall) {
  Hold hold;
  service.change(hold.change());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto running = std::async(std::launch::async, [&] { return run(JobKind{JobKind::Message{"list the apps"}}, 0, stop); });
  ASSERT_TRUE(hold.wait_held());
  stop->store(true);
  hold.release();
  EXPECT_EQ(running.get().error(), STOPPED);
  EXPECT_TRUE(agent.retry_request());
  EXPECT_TRUE(steps().empty());

  // The page's stop action cancels the client held in the slot.
  Hold second;
  service.change(second.change());
  running = std::async(std::launch::async, [&] { return ask("list the apps", 0); });
  ASSERT_TRUE(second.wait_held());
  {
    std::lock_guard lock(slot.mutex);
    ASSERT_TRUE(slot.cancellation);
    slot.cancellation->cancel();
  }
  second.release();
  EXPECT_EQ(running.get().error(), texts::SERVICE_FAILED);
}

TEST_F(Loop, StopDuringABridgeExchange) {
  auto e = editor("photo");
  ASSERT_TRUE(e);
  // The editor stops answering once the assistant has asked for its first calls.
  standin::Editor* editor_ptr = e.get();
  service.change([editor_ptr](TurnReply&) { editor_ptr->set_fault(standin::EditorFault::no_answer); });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto running = std::async(std::launch::async, [&] { return run(JobKind{JobKind::Message{"run layer.add"}}, 2, stop); });
  ASSERT_TRUE(wait_until([&] { return e->requests().size() >= 2; }, std::chrono::seconds(60)));  // the hello and the first call
  const auto stopped_at = Clock::now();
  stop->store(true);
  Result r = running.get();
  // Noticed while waiting for the reply, well before the exchange's own limit.
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(5));
  EXPECT_EQ(r.error(), texts::EDITOR_NO_ANSWER);
  EXPECT_EQ(steps(), (std::vector<Step>{{std::string(texts::EDITOR_NO_ANSWER), false},
                                        {std::string(texts::EDITOR_NO_ANSWER), false}}));
  const auto& skipped = std::get<Message::Tool>(agent.history().back().value);
  EXPECT_EQ(json_text(skipped.result),
            R"({"error":")" + std::string(texts::EDITOR_NO_ANSWER) + R"(","ok":false,"skipped":true})");
  EXPECT_FALSE(agent.retry_request());
}

TEST_F(Loop, EditorRestartAndNewEpoch) {
  auto e = editor("photo");
  ASSERT_TRUE(e);
  ASSERT_TRUE(ask("please run layer.add", 2));
  const std::string first = agent.conversation_id();
  const std::string peer = agent.peer_instance();

  // A new epoch alone (the document reopened): a new conversation.
  e->edit_replies([](host::json::Value& reply, const host::json::Value& request) {
    if (request["method"] == "context") reply["activeDocument"]["epoch"] = "7";
  });
  std::size_t before = sent().size();
  ASSERT_TRUE(ask("what is open?", 2));
  EXPECT_NE(agent.conversation_id(), first);
  EXPECT_EQ(agent.peer_instance(), peer);
  EXPECT_EQ(sent()[before].messages, std::vector<Message>{user("what is open?")});
  e->edit_replies([](host::json::Value&, const host::json::Value&) {});

  // The editor restarts (new port, token and instance): the kept connection
  // no longer reaches it, so undo fails and stays offered.
  ASSERT_TRUE(ask("please run layer.add", 2));
  const std::string second = agent.conversation_id();
  ASSERT_TRUE(e->restart());
  EXPECT_EQ(run(JobKind{JobKind::Undo{}}, 2).error(), texts::UNDO_EXCHANGE_FAILED);
  EXPECT_TRUE(agent.undo_available());
  // The next request connects to the new run and starts a new conversation.
  before = sent().size();
  ASSERT_TRUE(ask("what is open?", 2));
  EXPECT_NE(agent.conversation_id(), second);
  EXPECT_EQ(agent.peer_instance(), e->peer_instance());
  EXPECT_EQ(sent()[before].messages, std::vector<Message>{user("what is open?")});
}

TEST_F(Loop, EditorChecksBeforeAnyServiceCall) {
  // The running editor reports another version than the installed one.
  auto e = editor("photo", "2.0.0", "2.0.1");
  ASSERT_TRUE(e);
  EXPECT_EQ(ask("hello", 2).error(), texts::VERSION_MISMATCH);
  // No editor running for Film, and Vector not installed.
  apps.install("film", "1.0.0");
  EXPECT_EQ(ask("hello", 1).error(), std::string("Film") + std::string(texts::CONNECT_FAILED));
  EXPECT_EQ(ask("hello", 3).error(), "ยังไม่ได้ติดตั้งแอปนี้");
  EXPECT_EQ(service.turns(), 0u);
  EXPECT_FALSE(agent.connected());
}

}  // namespace
}  // namespace assistant
