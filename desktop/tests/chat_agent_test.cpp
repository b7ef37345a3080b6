// The Assistant page end to end in the headless harness: its worker runs the
// agent against the stand-in sign-in, grant and assistant services over real
// TLS, with the world's stand-in tools opening apps and stand-in editors
// answering over the bridge. Asking in Thai or English which apps are
// installed, opening one, a Photo command with its undo, stop during the
// service call, and a retry after a service failure.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "assistant/agent_texts.h"
#include "assistant/chat_page.h"
#include "assistant/chat_texts.h"
#include "assistant_support.h"
#include "chat_support.h"
#include "scoped_world.h"
#include "standin/assistant.h"
#include "standin/editor.h"
#include "window/headless.h"

namespace {

using namespace assistant_test;
using chat_test::wait_for;
namespace texts = assistant::page_texts;

class ChatAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    // Workers are counted outside the page, so one left over from an earlier test would disturb
    // this one.
    ASSERT_TRUE(chat_test::workers_idle());
    service.install(world.server);
    ASSERT_TRUE(scoped_test::sign_in(world));
    // Set before any request can start a worker, which needs the runner.
    page.runner = assistant::agent_runner(assistant::Services{world.settings, apps.setup()});
    page.account_changed("emp-0001");
    frame();
  }
  void TearDown() override {
    // Signing out ends the conversation, and the idle check then makes sure that no thread
    // outlives the fixture's members.
    page.account_changed(std::nullopt);
    EXPECT_TRUE(chat_test::workers_idle());
  }

  void frame() { harness.frame(draw); }
  // Draws one more frame after the click, so that the recorder holds what the click changed. False
  // means the widget could not be clicked.
  bool click(std::string_view label, std::string_view kind = {}) {
    if (!harness.click(draw, label, kind)) return false;
    frame();
    return true;
  }
  // Sends `text` with Enter in the focused composer and waits for the answer.
  void ask(const std::string& text) {
    harness.request_focus(assistant::COMPOSER_ID);
    // Two frames let the focus request take effect before any text is typed.
    frame();
    frame();
    harness.type(text);
    frame();
    harness.inject(window::InputEvent{window::InputEvent::Kind::Key, {}, ImGuiKey_Enter, window::MOD_NONE});
    frame();
    // Checked first, because the wait below would succeed at once if Enter had sent nothing.
    ASSERT_TRUE(page.busy);
    // The wait has to draw frames itself: without them busy would never be cleared.
    ASSERT_TRUE(wait_for([&] {
      frame();
      return !page.busy;
    }, std::chrono::seconds(120)));
    frame();
  }
  // Needs at least one bubble, so call it only after something was sent.
  const Bubble& last() const { return page.bubbles.back(); }

  Apps apps;
  // The callback reads world, which is declared further down, so it must not run before the whole
  // fixture is built. It runs for a received request.
  standin::AssistantServer service{standin::AssistantServer::Options{.authorize = [this](const standin::Received& r) {
    return world.grants.authorize(standin::GrantKind::assistant, r).has_value();
  }}};
  signin_test::World world;
  window::Harness harness{window::Harness::Config{1280, 850, true}};
  ChatPage page;
  std::function<void()> draw = [this] { page.show(harness); };
};

TEST_F(ChatAgent, InstalledAppsAndOpeningOneInThaiAndEnglish) {
  apps.install("photo", "1.0.0");
  apps.install("film", "1.2.0");
  const std::string photo(app("photo").name), film(app("film").name);

  ask("มีโปรแกรม Tovana อะไรติดตั้งในเครื่องนี้แล้วบ้าง");
  // The question and its answer.
  ASSERT_EQ(page.bubbles.size(), 2u);
  EXPECT_FALSE(last().failed) << last().text;
  // rfind with position 0 tests for a prefix: 16 apps in all, of which the two installed above are
  // counted.
  EXPECT_EQ(last().text.rfind("มีแอปทั้งหมด 16 แอป ติดตั้งแล้ว 2", 0), 0u) << last().text;
  ASSERT_EQ(last().steps.size(), 1u);
  EXPECT_TRUE(last().steps[0].done);
  ASSERT_TRUE(page.snapshot);
  EXPECT_EQ(page.snapshot->title, "Tovana Desktop · ศูนย์รวมแอป");
  EXPECT_NE(harness.find("Tovana Desktop · ศูนย์รวมแอป"), nullptr);
  EXPECT_NE(harness.find(std::string(texts::DONE_TITLE(false)) + " · 1", "header"), nullptr);

  // The switch comes in the middle of a conversation, and the next answer must already be in
  // English.
  ASSERT_TRUE(click("EN", "selectable"));
  ask("open photo");
  EXPECT_EQ(last().text, "I asked the system to open Photo.");
  ASSERT_EQ(last().steps.size(), 1u);
  EXPECT_EQ(last().steps[0].label, assistant::texts::LABEL_LAUNCH);
  // Comparing the whole list also shows that the app was opened only once.
  EXPECT_EQ(apps.opened(), std::vector<std::string>{apps.bundle("photo").string()});
  EXPECT_NE(harness.find(std::string(texts::DONE_TITLE(true)) + " · 1", "header"), nullptr);
  EXPECT_FALSE(page.can_undo);
}

TEST_F(ChatAgent, APhotoCommandAndItsUndo) {
  const fs::path executable = apps.install("photo", "1.0.0");
  std::string error;
  auto editor = standin::Editor::start(
      {.app = "photo", .home = apps.home().string(), .executable = executable.string(), .app_version = "1.0.0"},
      &error);
  ASSERT_TRUE(editor) << error;
  ASSERT_TRUE(click("Tovana · ทุกแอป", "picker"));
  ASSERT_TRUE(click("Photo · งานที่เปิดอยู่", "selectable"));
  // The number that the Photo entry of the picker stands for.
  ASSERT_EQ(page.target, 2);

  ask("please run layer.add");
  EXPECT_EQ(last().text, "Ran layer.add.");
  EXPECT_EQ(editor->items().size(), 1u);
  ASSERT_TRUE(page.snapshot);
  EXPECT_EQ(page.snapshot->title, "ภาพปก.psd");
  EXPECT_NE(harness.find("ภาพปก.psd"), nullptr);
  EXPECT_NE(harness.find("Photo 1.0.0"), nullptr);
  EXPECT_TRUE(page.can_undo);

  const std::string undo = std::string(texts::UNDO(false)) + " · Photo";
  ASSERT_TRUE(click(undo, "button"));
  ASSERT_TRUE(wait_for([&] {
    frame();
    return !page.busy;
  }, std::chrono::seconds(120)));
  EXPECT_EQ(last().text, "เลิกทำการแก้ไขล่าสุดใน Photo แล้ว");
  // The undo must reach the editor itself and not just produce a message on the page.
  EXPECT_TRUE(editor->items().empty());
  EXPECT_FALSE(page.can_undo);
}

TEST_F(ChatAgent, StopDuringTheServiceCallLeavesThePageUsable) {
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by mutex: held tells the test that the service is inside the call,
  // released lets the service go on.
  bool held = false, released = false;
  // Blocks the service's reply to keep the request in flight. It captures locals of this test by
  // reference, and the 60 s limit keeps a failed test from blocking the service for ever.
  service.change([&](native_auth::scoped::action::TurnReply&) {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  });
  page.input = "list the apps";
  frame();
  ASSERT_TRUE(click(texts::SEND(false), "button"));
  {
    std::unique_lock lock(mutex);
    // Stopping before this point would test a request that has not yet reached the service.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
  }
  // The service is still blocked here, so the page must become idle without waiting for the reply.
  ASSERT_TRUE(click(texts::STOP(false), "button"));
  EXPECT_FALSE(page.busy);
  EXPECT_EQ(last().text, texts::STOPPED(false));
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // The next request waits behind the stopped one and is answered.
  page.input = "status of vector";
  frame();
  // The blocking callback is still in place, but released stays true, so this request passes
  // straight through it.
  ASSERT_TRUE(click(texts::SEND(false), "button"));
  ASSERT_TRUE(wait_for([&] {
    frame();
    return !page.busy;
  }, std::chrono::seconds(120)));
  EXPECT_EQ(last().text, "Vector is not installed.");
  for (const Bubble& b : page.bubbles) EXPECT_NE(b.text.rfind("16 apps", 0), 0u) << "the stopped answer is dropped";
}

TEST_F(ChatAgent, RetryAfterAServiceFailure) {
  // The queued reply serves a single request; the retry gets the normal answer.
  service.queue(standin::AssistantServer::json(503, R"({"error":"busy"})"));
  ask("list the apps");
  EXPECT_TRUE(last().failed);
  EXPECT_EQ(last().text, assistant::texts::SERVICE_FAILED);
  EXPECT_TRUE(page.can_retry);
  ASSERT_TRUE(click(texts::TRY_AGAIN(false), "button"));
  ASSERT_TRUE(wait_for([&] {
    frame();
    return !page.busy;
  }, std::chrono::seconds(120)));
  // The question, the failure and the new answer: a failure is marked as superseded, not removed.
  ASSERT_EQ(page.bubbles.size(), 3u);
  EXPECT_TRUE(page.bubbles[1].superseded);
  EXPECT_EQ(last().text.rfind("16 apps, 0 installed", 0), 0u) << last().text;
}

}  // namespace
