// The Assistant page inside the Desktop, headless, over a scripted runner:
// the Home card leads there and draws nothing more in that frame, a request
// runs while the page is shown and is stopped when another page is shown,
// and sign-out or another account clears the conversation.
#include <gtest/gtest.h>

#include "assistant/chat_texts.h"
#include "chat_support.h"
#include "kit/pages.h"
#include "shell_fixture.h"

namespace {

using namespace chat_test;
using shell_test::Shell;
namespace texts = assistant::page_texts;

struct ChatShell : Shell {
  ChatShell() : Shell(shell_test::ShellOptions{}) { d().chat.runner = scripted(script); }
  ~ChatShell() {
    d().chat.account_changed(std::nullopt);
    script->answer({});
  }
  bool click(std::string_view label, std::string_view kind = {}) {
    if (!harness.click(d(), label, kind)) return false;
    frame();
    return true;
  }
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST(ChatDesktop, TheHomeCardLeadsToTheAssistantPage) {
  ASSERT_TRUE(workers_idle());
  ChatShell s;
  s.sign_in();
  s.frame();
  ASSERT_NE(s.harness.find("เริ่มจากสิ่งที่อยากสร้าง"), nullptr);
  ASSERT_NE(s.harness.find("ทั้งหมด"), nullptr) << "the Home chips under the card";
  ASSERT_TRUE(s.harness.click(s.d(), "เปิดผู้ช่วย", "button"));
  EXPECT_EQ(s.d().page, Page::Assistant);
  EXPECT_EQ(s.harness.find("ทั้งหมด"), nullptr) << "nothing more in the frame of the click";
  EXPECT_FALSE(s.d().chat.worker) << "the card starts nothing";
  s.frame();
  EXPECT_NE(s.harness.find(texts::EMPTY_TITLE(false)), nullptr);
  EXPECT_NE(s.harness.find(texts::SEND(false), "button"), nullptr);
  // The card is drawn on Home only.
  for (Page p : {Page::AllApps, Page::Installed, Page::Updates}) {
    s.d().page = p;
    s.frame();
    EXPECT_EQ(s.harness.find("เริ่มจากสิ่งที่อยากสร้าง"), nullptr);
  }
}

TEST(ChatDesktop, ARequestRunsWhileShownAndStopsWhenLeft) {
  ASSERT_TRUE(workers_idle());
  ChatShell s;
  s.sign_in();
  s.d().page = Page::Assistant;
  s.frame();
  s.d().chat.input = "สวัสดี";
  s.frame();
  ASSERT_TRUE(s.click(texts::SEND(false), "button"));
  ASSERT_TRUE(wait_for([&] { return s.script->jobs() == 1; }));
  EXPECT_EQ(s.script->job(0).account, "emp-1");
  EXPECT_TRUE(s.d().chat.busy);
  EXPECT_LE(s.harness.next_frame_ms(), 100) << "a repaint within 100 ms while busy";
  s.script->answer({{step("อ่านรายการคำสั่งแล้ว", true)}, ok("ตอบแล้ว")});
  ASSERT_TRUE(s.frames_until([&] { return !s.d().chat.busy; }));
  EXPECT_EQ(s.d().chat.bubbles.back().text, "ตอบแล้ว");

  // Another request, then the Installed page: the request stops.
  s.d().chat.input = "อีกครั้ง";
  s.frame();
  ASSERT_TRUE(s.click(texts::SEND(false), "button"));
  ASSERT_TRUE(s.d().chat.busy);
  s.d().page = Page::Installed;
  s.frame();
  EXPECT_FALSE(s.d().chat.busy);
  EXPECT_EQ(s.d().chat.bubbles.back().text, texts::STOPPED(false));
  // Back on the page, the conversation is as it was left.
  s.d().page = Page::Assistant;
  s.frame();
  EXPECT_EQ(s.d().chat.bubbles.size(), 4u);
}

TEST(ChatDesktop, SignOutAndAnotherAccountClearTheConversation) {
  ASSERT_TRUE(workers_idle());
  ChatShell s;
  s.sign_in();
  s.d().page = Page::Assistant;
  s.frame();
  s.d().chat.input = "hello";
  s.frame();
  ASSERT_TRUE(s.click(texts::SEND(false), "button"));
  s.script->answer({{}, ok("hi")});
  ASSERT_TRUE(s.frames_until([&] { return !s.d().chat.busy; }));
  ASSERT_EQ(s.d().chat.bubbles.size(), 2u);

  s.signin.report(s.signin.generation->load(), shell_test::signed_in_state("emp-2", "Kanya"));
  ASSERT_TRUE(s.frames_until([&] { return s.d().chat.account == "emp-2"; }));
  EXPECT_TRUE(s.d().chat.bubbles.empty());

  s.d().chat.input = "again";
  s.frame();
  ASSERT_TRUE(s.click(texts::SEND(false), "button"));
  ASSERT_TRUE(wait_for([&] { return s.script->jobs() == 2; }));
  EXPECT_EQ(s.script->job(1).account, "emp-2");
  s.signin.report(s.signin.generation->load(), shell_test::signed_out_state());
  ASSERT_TRUE(s.frames_until([&] { return !s.d().signed_in(); }));
  EXPECT_TRUE(s.d().chat.bubbles.empty());
  EXPECT_FALSE(s.d().chat.busy);
  EXPECT_EQ(s.d().chat.account, "");
}

}  // namespace
