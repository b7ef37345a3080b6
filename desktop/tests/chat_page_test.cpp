// The Assistant page in the headless harness with the widget recorder, over
// its real worker thread driven by a scripted runner: sending with Enter and
// the Send button, Shift+Enter, the 4,096-byte limit, stop, retry, undo, the
// target and language switches, the suggestions, the workspace panel and
// strip, the event pump's rules, and Thai drawn shaped in the composer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "assistant/chat_page.h"
#include "assistant/chat_texts.h"
#include "chat_support.h"
#include "window/fonts.h"
#include "window/headless.h"
#include "window/text.h"

namespace {

using namespace chat_test;
namespace texts = assistant::page_texts;
using assistant::Outcome;

// Runs the real page and worker, with a Script in the place of the agent. The script records the
// jobs it is given and hands out prepared answers, so a test decides when a request ends.
class ChatPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(workers_idle());
    page.runner = scripted(script);
    page.account_changed("emp-1");
  }
  void TearDown() override {
    // Comes before the answer below, so that nothing from the last job can reach the page any
    // more.
    page.account_changed(std::nullopt);
    script->answer({});  // a job still waiting ends
    EXPECT_TRUE(workers_idle());
  }

  void frame() { harness.frame(draw); }
  // Frames until `done`, at most 30 s.
  template <class F>
  bool frames_until(F done) {
    // Each attempt draws a frame before it asks done, because the page takes in the worker's
    // events while it is drawn.
    return wait_for([&] {
      frame();
      return done();
    });
  }
  // Clicks, then draws one more frame so that the recorder sees what the
  // click changed.
  bool click(std::string_view label, std::string_view kind = {}) {
    if (!harness.click(draw, label, kind)) return false;
    frame();
    return true;
  }
  // Gives the composer the keyboard focus.
  void focus_composer() {
    harness.request_focus(assistant::COMPOSER_ID);
    frame();
    frame();
  }
  // repeat marks the event as one produced by a held key.
  void press(ImGuiKey key, std::uint8_t mods = window::MOD_NONE, bool repeat = false) {
    harness.inject(window::InputEvent{window::InputEvent::Kind::Key, {}, key, mods, repeat});
    frame();
  }
  // Sends a message through the composer and waits for the worker to get it.
  void send(std::string text) {
    const std::size_t before = script->jobs();
    page.input = std::move(text);
    // The Send button must see the new text first, as it is disabled while the field is blank.
    frame();
    ASSERT_TRUE(click(texts::SEND(page.english), "button"));
    // The job count rises on the worker's side, so it has to be waited for; after this the script
    // is known to hold the job.
    ASSERT_TRUE(wait_for([&] { return script->jobs() == before + 1; }));
  }
  std::vector<std::string> bubble_texts() const {
    std::vector<std::string> out;
    for (const Bubble& b : page.bubbles) out.push_back(b.text);
    return out;
  }

  window::Harness harness{window::Harness::Config{1280, 850, true}};
  // Shared with the runner, because a worker that was stopped can still use the script after the
  // page has let go of it.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ChatPage page;
  std::function<void()> draw = [this] { page.show(harness); };
};

TEST_F(ChatPageTest, EnterSendsAndShiftEnterMakesANewLine) {
  frame();
  focus_composer();
  harness.type("สวัสดี");
  frame();
  press(ImGuiKey_Enter, window::MOD_SHIFT);
  EXPECT_EQ(page.input, "สวัสดี\n") << "Shift+Enter is a line break";
  EXPECT_EQ(script->jobs(), 0u);
  harness.type("hello");
  frame();
  // The last argument makes this a repeated key press, so holding Enter down cannot send.
  press(ImGuiKey_Enter, window::MOD_NONE, true);
  EXPECT_EQ(script->jobs(), 0u) << "a repeat does not send";
  press(ImGuiKey_Enter, window::MOD_ALT);
  EXPECT_EQ(script->jobs(), 0u) << "Alt+Enter does not send";
  press(ImGuiKey_Enter, window::MOD_COMMAND);
  EXPECT_EQ(script->jobs(), 0u) << "Ctrl+Enter does not send";
  focus_composer();
  // Read back from the field and not spelled out, so the checks compare with what the composer
  // really held. Only the ends are trimmed; the line break between the two words stays in the
  // message.
  const std::string typed = page.input;
  press(ImGuiKey_Enter);
  ASSERT_TRUE(wait_for([&] { return script->jobs() == 1; }));
  EXPECT_EQ(script->job(0).kind, "message");
  EXPECT_EQ(script->job(0).text, assistant::trim_message(typed));
  EXPECT_EQ(page.input, "") << "no line break reached the field";
  EXPECT_TRUE(page.busy);
  ASSERT_EQ(page.bubbles.size(), 1u);
  EXPECT_TRUE(page.bubbles[0].from_user);
  EXPECT_EQ(page.status, assistant::PREPARING_TEXT);
  // While the request runs the composer takes text, and Enter sends nothing.
  harness.type("next");
  frame();
  EXPECT_EQ(page.input, "next");
  press(ImGuiKey_Enter);
  EXPECT_EQ(page.input, "next");
  EXPECT_EQ(script->jobs(), 1u);
  EXPECT_NE(harness.find(texts::STOP(false), "button"), nullptr);

  script->answer({{status("DeepSeek กำลังคิด…"), step("อ่านรายการคำสั่งแล้ว", true)}, ok("คำตอบ"), false, false});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  EXPECT_EQ(bubble_texts(), (std::vector<std::string>{assistant::trim_message(typed), "คำตอบ"}));
  // The steps that were live during the request now belong to the answer's bubble.
  ASSERT_EQ(page.bubbles[1].steps.size(), 1u);
  EXPECT_EQ(page.bubbles[1].steps[0].label, "อ่านรายการคำสั่งแล้ว");
  EXPECT_TRUE(page.status.empty());
}

TEST_F(ChatPageTest, EnterWithoutFocusDoesNotSend) {
  // Text is there and could be sent, so only the lack of focus can stop Enter.
  page.input = "hello";
  frame();
  press(ImGuiKey_Enter);
  EXPECT_EQ(script->jobs(), 0u);
  EXPECT_EQ(page.input, "hello");
}

TEST_F(ChatPageTest, TheComposerTakesAtMost4096Bytes) {
  struct Row {
    std::string text;
    bool sent;
  };
  // Thai letters are three bytes; white space around the text is not counted.
  const std::string thai_4095 = [] {
    // 1365 letters of three bytes make 4095 bytes, so adding x gives exactly 4096 and adding xy
    // gives 4097.
    std::string s;
    for (int i = 0; i < 1365; ++i) s += "ก";
    return s;
  }();
  // The second row is 4102 bytes long as typed, with three bytes of white space on each side, and
  // passes because the limit applies after trimming.
  const std::vector<Row> rows = {
      {std::string(4096, 'a'), true},
      {"  \n" + std::string(4096, 'b') + "\n\t ", true},
      {thai_4095 + "x", true},
      {std::string(4097, 'c'), false},
      {thai_4095 + "xy", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.size());
    // Each row starts without bubbles, so that the empty list in the refused case means something.
    page.new_chat();
    const std::size_t before = script->jobs();
    page.input = row.text;
    frame();
    ASSERT_TRUE(click(texts::SEND(false), "button"));
    if (row.sent) {
      ASSERT_TRUE(wait_for([&] { return script->jobs() == before + 1; }));
      EXPECT_EQ(script->job(before).text, assistant::trim_message(row.text));
      EXPECT_EQ(page.input, "");
      script->answer({{}, ok("ok")});
      ASSERT_TRUE(frames_until([&] { return !page.busy; }));
    } else {
      // The refusal is shown as a status and not as a bubble, and no job is made.
      EXPECT_EQ(page.status, texts::TOO_LONG(false));
      EXPECT_EQ(page.input, row.text) << "kept to be shortened";
      EXPECT_TRUE(page.bubbles.empty());
      frame();
      EXPECT_NE(harness.find(texts::TOO_LONG(false), "label"), nullptr);
      EXPECT_EQ(script->jobs(), before);
    }
  }
  // Only white space: Send stays disabled and nothing happens.
  page.input = " \n\u3000";
  page.input = " \n\xE3\x80\x80";
  frame();
  // The bytes E3 80 80 are U+3000, the ideographic space, so more than ASCII blanks counts as
  // white space. The button is still drawn, only disabled.
  const window::WidgetRecord* send = harness.find(texts::SEND(false), "button");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->enabled);
}

TEST_F(ChatPageTest, StopLeavesThePageUsableAtOnce) {
  frame();
  script->finish_on_stop = false;  // the old job keeps running after the stop
  send("ขั้นแรก");
  frame();
  ASSERT_TRUE(click(texts::STOP(false), "button"));
  EXPECT_FALSE(page.busy);
  // The flag is how the worker learns of the stop; the page does not wait for it to react.
  EXPECT_TRUE(page.stop->load());
  EXPECT_EQ(bubble_texts(), (std::vector<std::string>{"ขั้นแรก", std::string(texts::STOPPED(false))}));
  // Send again at once: the job waits behind the stopped one.
  page.input = "ขั้นสอง";
  frame();
  ASSERT_TRUE(click(texts::SEND(false), "button"));
  // The page is busy at once, although the worker cannot take this job before the first one ends.
  EXPECT_TRUE(page.busy);
  // A third one while both are there is refused, not queued.
  ASSERT_TRUE(click(texts::STOP(false), "button"));
  page.input = "ขั้นสาม";
  frame();
  ASSERT_TRUE(click(texts::SEND(false), "button"));
  EXPECT_FALSE(page.busy);
  EXPECT_EQ(page.bubbles.back().text, assistant::STOPPING_TEXT);
  EXPECT_TRUE(page.bubbles.back().failed);
  // The stopped job's late events are dropped by serial.
  script->answer({{step("late", true)}, ok("late answer")});
  // Answers are used in order: the first ends the stopped job, and this one goes to the second
  // job, which has been stopped as well.
  script->answer({{}, ok("second answer")});
  ASSERT_TRUE(wait_for([&] { return script->jobs() == 2; }));
  // A fixed number of frames gives late events the chance to appear, since there is nothing to
  // wait for when they are dropped.
  for (int i = 0; i < 20; ++i) frame();
  for (const Bubble& b : page.bubbles) EXPECT_NE(b.text, "late answer");
  EXPECT_TRUE(page.steps.empty());
}

TEST_F(ChatPageTest, RetryAfterAFailureSupersedesIt) {
  frame();
  send("เปิด Film");
  // The two flags after the result show up on the page as can_retry and can_undo.
  script->answer({{step("ติดต่อไม่ได้", false)}, err("ติดต่อ DeepSeek ไม่ได้"), true, false});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  ASSERT_EQ(page.bubbles.size(), 2u);
  EXPECT_TRUE(page.bubbles[1].failed);
  EXPECT_TRUE(page.can_retry);
  frame();
  EXPECT_NE(harness.find(texts::FAILURE_CAPTION(false), "label"), nullptr);
  ASSERT_TRUE(click(texts::TRY_AGAIN(false), "button"));
  ASSERT_TRUE(wait_for([&] { return script->jobs() == 2; }));
  EXPECT_EQ(script->job(1).kind, "retry");
  EXPECT_TRUE(page.retrying);
  // Failing again replaces the failure in place.
  script->answer({{}, err("ยังไม่ได้"), true, false});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  // The question and one failure: a second failure does not add a bubble.
  ASSERT_EQ(page.bubbles.size(), 2u);
  EXPECT_EQ(page.bubbles[1].text, "ยังไม่ได้");
  frame();
  ASSERT_TRUE(click(texts::TRY_AGAIN(false), "button"));
  // The answer can be given before the worker has taken the job, as the script keeps it until
  // then.
  script->answer({{step("เปิดแล้ว", true)}, ok("เปิดแล้ว")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  // A success is added as a new bubble, and the old failure stays above it, marked as superseded.
  ASSERT_EQ(page.bubbles.size(), 3u);
  EXPECT_TRUE(page.bubbles[1].superseded);
  EXPECT_EQ(page.bubbles[2].text, "เปิดแล้ว");
  frame();
  EXPECT_EQ(harness.find(texts::TRY_AGAIN(false), "button"), nullptr);
  EXPECT_NE(harness.find(texts::SUPERSEDED(false), "header"), nullptr);
}

TEST_F(ChatPageTest, UndoNamesTheTargetAndRunsAnUndoJob) {
  // The target must be set before sending, because the undo button carries its name: 2 gives
  // Photo.
  page.target = 2;
  frame();
  send("หมุนภาพ");
  script->answer({{}, ok("หมุนแล้ว"), false, true});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  const std::string undo = std::string(texts::UNDO(false)) + " · Photo";
  frame();
  ASSERT_NE(harness.find(undo, "button"), nullptr);
  ASSERT_TRUE(click(undo, "button"));
  ASSERT_TRUE(wait_for([&] { return script->jobs() == 2; }));
  EXPECT_EQ(script->job(1).kind, "undo");
  // The undo goes to the same target as the edit.
  EXPECT_EQ(script->job(1).target, 2);
  EXPECT_EQ(harness.find(undo, "button"), nullptr) << "not while the undo runs";
  // The last flag is false now, so the button must not come back: there is one undo for one edit.
  script->answer({{}, ok("เลิกทำการแก้ไขล่าสุดใน Photo แล้ว"), false, false});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  EXPECT_EQ(page.bubbles.back().text, "เลิกทำการแก้ไขล่าสุดใน Photo แล้ว");
  frame();
  EXPECT_EQ(harness.find(undo, "button"), nullptr);
}

TEST_F(ChatPageTest, CopyPutsOnlyTheAnswerOnTheClipboard) {
  frame();
  send("q1");
  script->answer({{step("s", true)}, ok("ตอบหนึ่ง")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  send("q2");
  script->answer({{}, ok("ตอบสอง")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  frame();
  auto copies = harness.recorder().find_all(texts::COPY(false), "button");
  ASSERT_EQ(copies.size(), 2u);
  // Two buttons share this label, so the pointer is placed on the first answer's button before the
  // click.
  harness.move_mouse(copies[0]->centre());
  ASSERT_TRUE(click(texts::COPY(false), "button"));
  EXPECT_EQ(harness.clipboard, "ตอบหนึ่ง");
  // The index of the copied bubble: 0 is the question q1 and 1 its answer. The step of that answer
  // is not part of the copied text.
  EXPECT_EQ(page.copied, 1u);
  EXPECT_NE(harness.find(texts::COPIED(false), "button"), nullptr);
  send("q3");
  // A new request takes the copied mark away again.
  EXPECT_FALSE(page.copied);
}

TEST_F(ChatPageTest, ChangingTheTargetStopsAndClearsButKeepsTheText) {
  frame();
  send("สวัสดี");
  // Typed while the request runs; a change of target must keep it.
  page.input = "ร่าง";
  frame();
  // Disabled while busy: pick through the state as the combo would.
  const window::WidgetRecord* picker = harness.find("Tovana · ทุกแอป", "picker");
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(picker->enabled);
  // The page's reset for a target picked during a frame.
  page.target = 1;
  page.target_changed();
  EXPECT_FALSE(page.busy);
  // Dropping the worker is not enough: its running job must also be told to stop.
  EXPECT_TRUE(page.stop->load());
  EXPECT_TRUE(page.bubbles.empty());
  EXPECT_FALSE(page.worker);
  EXPECT_EQ(page.input, "ร่าง");
  frame();
  EXPECT_NE(harness.find("Film · งานที่เปิดอยู่", "picker"), nullptr);
  EXPECT_NE(harness.find(texts::suggestions(1, false)[0].title, "card"), nullptr);
}

TEST_F(ChatPageTest, TheTargetPickerChangesTargetAndSuggestions) {
  frame();
  send("hello");
  script->answer({{}, ok("hi")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  page.input = "draft";
  frame();
  ASSERT_TRUE(click("Tovana · ทุกแอป", "picker"));
  ASSERT_TRUE(click("Vector · งานที่เปิดอยู่", "selectable"));
  EXPECT_EQ(page.target, 3);
  EXPECT_TRUE(page.bubbles.empty()) << "a new target starts a new conversation";
  // Without the old worker the next request starts a new one, so no earlier conversation is
  // carried over to the new target.
  EXPECT_FALSE(page.worker);
  EXPECT_EQ(page.input, "draft");
  frame();
  EXPECT_NE(harness.find(texts::suggestions(3, false)[0].title, "card"), nullptr);
  EXPECT_NE(harness.find(texts::command_note(3)(false), "label"), nullptr);
}

TEST_F(ChatPageTest, TheLanguageSwitchChangesEveryText) {
  frame();
  // An answered question is needed first, since several of the texts below, such as the user
  // caption and the copy button, belong to a conversation.
  send("hello");
  script->answer({{}, ok("hi")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  frame();
  EXPECT_NE(harness.find(texts::TASKS_HEADING(false), "label"), nullptr);
  ASSERT_TRUE(click("EN", "selectable"));
  EXPECT_TRUE(page.english);
  frame();
  for (const texts::Pair& p : {texts::TITLE, texts::SUBTITLE, texts::NEW_CHAT, texts::USER_CAPTION, texts::COPY,
                               texts::KEY_HINT, texts::SEND, texts::PANEL_HEADING, texts::TASKS_HEADING,
                               texts::SERVICE_NOTE, texts::NOT_INSPECTED}) {
    // Looks for both languages: the English text must be there and the Thai one gone, so a label
    // that was left behind shows up.
    EXPECT_NE(harness.find(p.en), nullptr) << p.en;
    EXPECT_EQ(harness.find(p.th), nullptr) << p.th;
  }
  // With a conversation open the suggestions are buttons in the side panel; on the empty page they
  // are cards.
  for (const auto& s : texts::suggestions(0, true)) EXPECT_NE(harness.find(s.title, "button"), nullptr) << s.title;
  // The conversation goes on in the other language.
  send("another");
  // Two bubbles from before and the new question, which is still unanswered; TearDown ends its
  // job.
  EXPECT_EQ(page.bubbles.size(), 3u);
  // Works while a request is running, unlike the target picker.
  ASSERT_TRUE(click("TH", "selectable"));
  EXPECT_FALSE(page.english);
}

TEST_F(ChatPageTest, ASuggestionFillsTheComposerAndSendsNothing) {
  // A suggestion replaces a half-typed text and is not added to it.
  page.input = "half typed";
  frame();
  const auto& list = texts::suggestions(0, false);
  ASSERT_TRUE(click(list[3].title, "card"));
  EXPECT_EQ(page.input, list[3].prompt);
  EXPECT_EQ(script->jobs(), 0u);
  frame();
  // Sent without focus_composer(), so the click on the card must have put the focus into the
  // composer.
  press(ImGuiKey_Enter);
  ASSERT_TRUE(wait_for([&] { return script->jobs() == 1; }));
  EXPECT_EQ(script->job(0).text, list[3].prompt);
  // After the first bubble the side panel offers the tasks, disabled while busy.
  frame();
  const window::WidgetRecord* task = harness.find(list[1].title, "button");
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(task->enabled);
  script->answer({{}, ok("ok")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  frame();
  ASSERT_TRUE(click(list[1].title, "button"));
  EXPECT_EQ(page.input, list[1].prompt);
}

TEST_F(ChatPageTest, TheWorkspacePanelShowsEachEditorState) {
  struct Row {
    const char* name;
    assistant::Workspace w;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // An empty optional means unknown and draws nothing: the third row shows neither of the two edit
  // states. A selection of 0 is a known value and is shown, while a missing one is not. The second
  // row has a title, but with no document open it must stay hidden.
  const std::vector<Row> rows = {
      {"open document, dirty, selection",
       {"Poster.psd", "2.0.0", 3, true, true, 2},
       {"Poster.psd", "Photo 2.0.0", "มีการแก้ไขที่ยังไม่บันทึก", "เลือกอยู่ 3", "ข้อมูล ณ คำขอล่าสุด ไม่ใช่สถานะสดของแอป"},
       {"ยังไม่ได้อ่านบริบท"}},
      {"no document", {"Poster.psd", "2.0.0", std::nullopt, false, false, 2},
       {"ยังไม่มีเอกสารเปิดอยู่", "ไม่มีการแก้ไขค้าง"}, {"Poster.psd", "เลือกอยู่ 0"}},
      {"unknown document, no title, zero selected", {"", "2.0.0", 0, std::nullopt, std::nullopt, 2},
       {"แอปไม่ได้ระบุชื่อเอกสาร", "เลือกอยู่ 0"}, {"ไม่มีการแก้ไขค้าง", "มีการแก้ไขที่ยังไม่บันทึก"}},
  };
  // Matches the last field of each workspace in the table; the page drops a workspace of another
  // target.
  page.target = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    page.new_chat();
    send("ดูงาน");
    script->answer({{workspace(row.w)}, ok("ok")});
    ASSERT_TRUE(frames_until([&] { return !page.busy; }));
    ASSERT_TRUE(page.snapshot);
    frame();
    for (const std::string& s : row.shown) EXPECT_NE(harness.find(s), nullptr) << s;
    for (const std::string& s : row.hidden) EXPECT_EQ(harness.find(s), nullptr) << s;
    EXPECT_NE(harness.find(texts::command_note(2)(false)), nullptr);
  }
  // The narrow strip: the summary line and the pill.
  harness.resize(1000, 850);
  frame();
  frame();
  EXPECT_EQ(harness.find(texts::SNAPSHOT_HEADING(false)), nullptr) << "no side panel";
  // The snapshot is still that of the table's last row, whose title is empty, so nothing follows
  // the last separator.
  EXPECT_NE(harness.find("จากคำขอล่าสุด · Photo 2.0.0 · "), nullptr);
  EXPECT_NE(harness.find("เลือกอยู่ 0"), nullptr);
}

TEST_F(ChatPageTest, AWorkspaceOfAnotherTargetIsDropped) {
  page.target = 1;
  frame();
  send("ดูงาน");
  // The last field names target 3, while the page is on target 1.
  assistant::Workspace other{"Doc", "1.0", std::nullopt, std::nullopt, true, 3};
  script->answer({{workspace(other)}, ok("ok")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  // The answer itself is accepted; only the workspace is left out.
  EXPECT_FALSE(page.snapshot);
}

TEST_F(ChatPageTest, AFailureInsideATurnGivesAFreshAgent) {
  frame();
  send("one");
  // The fifth value makes the turn fail inside the runner. The error is empty, so the text checked
  // below must come from the page's side and not from the script.
  script->answer({{}, err(""), false, false, true});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  EXPECT_EQ(page.bubbles.back().text, assistant::CRASHED_TEXT);
  EXPECT_TRUE(page.bubbles.back().failed);
  send("two");
  script->answer({{}, ok("fine")});
  ASSERT_TRUE(frames_until([&] { return !page.busy; }));
  EXPECT_EQ(page.bubbles.back().text, "fine");
  // The worker's thread uses the script too, so its fields are read under the lock.
  std::lock_guard lock(script->mutex);
  // One runner for the first request and a second one made after the failure.
  EXPECT_EQ(script->runners, 2);
}

TEST_F(ChatPageTest, AnotherAccountOrSignOutClearsTheConversation) {
  frame();
  send("hello");
  page.input = "draft";
  // The same account may be reported again at any time and must not disturb a running request.
  page.account_changed("emp-1");
  EXPECT_TRUE(page.busy) << "the same account changes nothing";
  page.account_changed("emp-2");
  EXPECT_FALSE(page.busy);
  EXPECT_TRUE(page.bubbles.empty());
  // The draft goes too, unlike on a change of target, because it belongs to the person who typed
  // it.
  EXPECT_TRUE(page.input.empty());
  EXPECT_FALSE(page.worker);
  EXPECT_EQ(page.account, "emp-2");
  send("again");
  EXPECT_EQ(script->job(1).account, "emp-2") << "a new worker for the new account";
  page.account_changed(std::nullopt);
  EXPECT_TRUE(page.bubbles.empty());
  // An empty string stands for being signed out.
  EXPECT_EQ(page.account, "");
}

TEST(ChatState, DispatchRules) {
  ASSERT_TRUE(workers_idle());
  auto script = std::make_shared<Script>();
  // Workers keep running after a stop, which lets the test pile them up and reach the limit.
  script->finish_on_stop = false;
  ChatPage page;
  page.runner = scripted(script);
  page.account = "emp-1";
  window::RepaintHandle repaint;
  using K = assistant::JobKind;
  // dispatch returns nothing when it accepts a job and the text of the refusal otherwise.
  ASSERT_FALSE(page.dispatch(K{K::Message{"a"}}, repaint));
  EXPECT_EQ(page.serial, 1u);
  // Busy: refused and nothing changes.
  EXPECT_EQ(page.dispatch(K{K::Message{"b"}}, repaint), std::string(assistant::BUSY_TEXT));
  EXPECT_EQ(page.serial, 1u);
  // New chat while the old worker still runs, then a send: a second worker.
  page.busy = false;
  page.new_chat();
  ASSERT_FALSE(page.dispatch(K{K::Message{"c"}}, repaint));
  ASSERT_TRUE(wait_for([&] { return script->jobs() == 2; }));
  EXPECT_EQ(assistant::active_workers(), 2u);
  page.busy = false;
  page.new_chat();
  // Two workers are still running, so a third is refused and not started.
  EXPECT_EQ(page.dispatch(K{K::Message{"d"}}, repaint), std::string(assistant::STOPPING_TEXT));
  // Only the two accepted jobs were counted; the refusals added nothing.
  EXPECT_EQ(page.serial, 2u);
  script->answer({});
  script->answer({});
  EXPECT_TRUE(workers_idle());
  // The serial saturates.
  page.serial = std::numeric_limits<std::uint64_t>::max();
  page.busy = true;
  page.pause();
  EXPECT_EQ(page.serial, std::numeric_limits<std::uint64_t>::max());
}

TEST(ChatState, CompleteResponse) {
  using assistant::Outcome;
  // A question and an open failure, the state in which a retry is made.
  std::vector<Bubble> bubbles{{"q", {}, true, false, false}, {"bad", {}, false, true, false}};
  std::vector<assistant::Step> steps{{"x", true}};
  // The last argument says that this is a retry: the failure is overwritten in place and takes the
  // new steps, so the count stays at 2.
  complete_response(bubbles, steps, err("worse"), true);
  ASSERT_EQ(bubbles.size(), 2u);
  EXPECT_EQ(bubbles[1].text, "worse");
  EXPECT_EQ(bubbles[1].steps.size(), 1u);
  // A retry that succeeds marks the failure and appends the answer, which gives 3.
  complete_response(bubbles, steps, ok("good"), true);
  ASSERT_EQ(bubbles.size(), 3u);
  EXPECT_TRUE(bubbles[1].superseded);
  EXPECT_FALSE(bubbles[2].failed);
  // No open failure: appended.
  complete_response(bubbles, {}, err("new"), true);
  EXPECT_EQ(bubbles.size(), 4u);
  EXPECT_TRUE(bubbles[3].failed);
}

TEST(ChatState, TheWorkerThreadGoneFailsTheRequest) {
  ChatPage page;
  page.busy = true;
  // jobs_rx stays alive to the end of the test, so only the event side is closed.
  auto [jobs_tx, jobs_rx] = host::bounded_channel<assistant::Job>(1);
  auto [events_tx, events_rx] = host::channel<assistant::Event>();
  page.worker = assistant::Worker{std::move(jobs_tx), std::move(events_rx), std::make_shared<assistant::CancellationSlot>()};
  { auto gone = std::move(events_tx); }
  // The block above has destroyed the only event sender. pump() finds the channel closed while a
  // request is open and has to fail that request, or the page would stay busy for ever.
  page.pump();
  EXPECT_FALSE(page.busy);
  EXPECT_FALSE(page.worker);
  ASSERT_EQ(page.bubbles.size(), 1u);
  EXPECT_EQ(page.bubbles[0].text, assistant::GONE_TEXT);
  EXPECT_TRUE(page.bubbles[0].failed);
}

TEST(ChatState, ThePageLayoutFollowsTheWidth) {
  EXPECT_FALSE(chat_wide(1039));
  // The limit itself already counts as wide.
  EXPECT_TRUE(chat_wide(1040));
  EXPECT_EQ(assistant::trim_message("\xE3\x80\x80 ก \n"), "ก");
  EXPECT_EQ(assistant::trim_message(" \t\n"), "");
}


// One glyph corner as a draw list holds it: its place and its atlas spot.
struct Corner {
  ImVec2 pos;
  ImVec2 uv;
};

// Lists the vertices that can be seen. With glyph_corners_only the list must hold nothing but
// glyph quads, because the first corner is found by counting in fours.
std::vector<Corner> visible_corners(const ImDrawList& list, bool glyph_corners_only) {
  std::vector<Corner> out;
  for (int i = 0; i < list.VtxBuffer.Size; ++i) {
    // A glyph quad is four vertices whose first is its top-left corner.
    if (glyph_corners_only && i % 4 != 0) continue;
    const ImDrawVert& v = list.VtxBuffer[i];
    // Vertices with an alpha of zero are left out, since they draw nothing.
    if ((v.col & IM_COL32_A_MASK) != 0) out.push_back({v.pos, v.uv});
  }
  return out;
}

// Positions may differ by rounding, up to 0.01, but atlas spots must be equal: the same glyph of
// the same atlas has the same coordinates.
bool holds(const std::vector<Corner>& corners, ImVec2 pos, ImVec2 uv) {
  return std::any_of(corners.begin(), corners.end(), [&](const Corner& c) {
    return std::abs(c.pos.x - pos.x) < 0.01f && std::abs(c.pos.y - pos.y) < 0.01f && c.uv.x == uv.x && c.uv.y == uv.y;
  });
}

TEST_F(ChatPageTest, TheComposerDrawsThaiShapedAndKeepsItRaw) {
  const std::string typed = "ที่นี่ น้ำ";
  // The glyphs of the typed text in its shaped and raw forms at (0, 0), in
  // the composer's font, and the widths of both forms.
  std::vector<Corner> shaped;
  std::vector<Corner> raw;
  std::string shown;
  float shaped_width = 0;
  float raw_width = 0;
  // The measuring happens inside a frame, after the page, because it needs a current font and
  // ImGui's shared draw data.
  std::function<void()> draw_and_measure = [&] {
    page.show(harness);
    // Must be the font and size of the composer, or no glyph would match what the page draws.
    window::fonts::Use font(window::fonts::Family::Proportional, 14);
    shown = window::text::display(typed);
    ImFont* f = ImGui::GetFont();
    auto corners = [&](const std::string& s) {
      // A list of its own, which is never rendered, so the reference glyphs do not turn up among
      // the drawn ones.
      ImDrawList list(ImGui::GetDrawListSharedData());
      list._ResetForNewFrame();
      // A very large clip area keeps AddText from leaving out glyphs around the origin.
      list.PushClipRect(ImVec2(-1e5f, -1e5f), ImVec2(1e5f, 1e5f));
      list.AddText(f, ImGui::GetFontSize(), ImVec2(0, 0), IM_COL32_WHITE, s.c_str());
      return visible_corners(list, true);
    };
    shaped = corners(shown);
    raw = corners(typed);
    shaped_width = f->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, shown.c_str()).x;
    raw_width = f->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, typed.c_str()).x;
  };
  harness.frame(draw_and_measure);
  focus_composer();
  harness.type(typed);
  // One frame takes in the typed text and the next draws it, with the measurements repeated in
  // each.
  harness.frame(draw_and_measure);
  harness.frame(draw_and_measure);
  EXPECT_EQ(page.input, typed) << "the page keeps the raw text";

  // The shaped form uses placements, and differs from the raw one.
  ASSERT_NE(shown, typed);
  // In UTF-8 the lead bytes EE and EF cover U+E000 to U+FFFF, far from the Thai letters, which
  // begin with E0.
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) == 0xEF ||
                                                                         static_cast<unsigned char>(c) == 0xEE; }));
  // Both forms advance alike, so the cursor ImGui places on the raw text
  // stays at the end of the shaped glyphs.
  EXPECT_NEAR(shaped_width, raw_width, 0.5f);

  std::vector<Corner> drawn;
  // Takes each visible vertex, because the page's lists also hold other shapes and their quads
  // need not begin at multiples of four.
  for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i) {
    const std::vector<Corner> c = visible_corners(*ImGui::GetDrawData()->CmdLists[i], false);
    drawn.insert(drawn.end(), c.begin(), c.end());
  }
  ASSERT_FALSE(shaped.empty());
  // Where the shaped text lies: the offset at which all its glyphs are drawn.
  std::optional<ImVec2> offset;
  // Each drawn vertex with the atlas spot of the first shaped glyph proposes an offset. If that
  // glyph is at (0, 2) and the vertex at (300, 702), the offset is (300, 700), and it counts only
  // if all the other shaped glyphs are found there too.
  for (const Corner& c : drawn) {
    if (c.uv.x != shaped[0].uv.x || c.uv.y != shaped[0].uv.y) continue;
    const ImVec2 at(c.pos.x - shaped[0].pos.x, c.pos.y - shaped[0].pos.y);
    if (std::all_of(shaped.begin(), shaped.end(), [&](const Corner& s) {
          return holds(drawn, ImVec2(s.pos.x + at.x, s.pos.y + at.y), s.uv);
        })) {
      offset = at;
      break;
    }
  }
  ASSERT_TRUE(offset.has_value()) << "the composer draws the shaped glyphs";
  // The raw glyphs that shaping replaces (the unplaced marks) are not drawn.
  int replaced = 0;
  for (const Corner& r : raw) {
    // A glyph with the same place and atlas spot in both forms was not touched by shaping, so it
    // is rightly drawn.
    if (holds(shaped, r.pos, r.uv)) continue;
    ++replaced;
    EXPECT_FALSE(holds(drawn, ImVec2(r.pos.x + offset->x, r.pos.y + offset->y), r.uv))
        << "a raw glyph at x " << r.pos.x;
  }
  // Without a replaced glyph the loop above would pass and prove nothing.
  EXPECT_GT(replaced, 0);
}

}  // namespace
