// The assistant end to end: the Assistant page's worker runs the agent of the
// real Desktop against the stand-in grant and assistant services on the
// world's port; apps open through the world's stand-in open tool, and a
// stand-in Photo editor answers over the bridge from the private home.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/agent_texts.h"
#include "assistant/chat_texts.h"
#include "e2e/fixture.h"
#include "e2e/releases.h"
#include "standin/assistant.h"
#include "standin/editor.h"

namespace e2e {
namespace {

namespace texts = assistant::page_texts;

constexpr std::string_view HOME = "พื้นที่ของคุณ";
constexpr std::string_view ALL_APPS = "ทุกโปรแกรม";
constexpr std::string_view CARD_BUTTON = "เปิดผู้ช่วย";
constexpr std::string_view INSTALL = "ติดตั้ง";
constexpr std::string_view INSTALLED = "ติดตั้งสำเร็จแล้ว";
constexpr std::string_view HUB_PICKER = "Tovana · ทุกแอป";
constexpr std::string_view PHOTO_PICKER = "Photo · งานที่เปิดอยู่";
constexpr std::string_view PHOTO_DOCUMENT = "ภาพปก.psd";  // the stand-in Photo editor's document

const catalog::AppSpec& photo() { return *catalog::find("photo"); }

// The bundle's executable in the Applications folder, as an install leaves it.
std::filesystem::path photo_executable() {
  return Machine::applications() / (std::string(photo().name) + ".app") / "Contents" / "MacOS" /
         std::string(photo().code_name);
}

// The header of a bubble's steps, `count` of them.
std::string steps_header(std::size_t count) { return std::string(texts::DONE_TITLE(false)) + " · " + std::to_string(count); }

// The composer: the page's text field at the bottom of the window (the page
// has no other field there).
bool composer(const window::WidgetRecord& w) { return in_page(w) && w.min.y > 500; }

// A turn the stand-in service holds until the test lets it go (a slow
// service); shared with the service's thread, which may still hold it when
// the scenario ends.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;

  void wait_for_release() {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait_for(lock, 90s, [&] { return released; });
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return held; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class Assistant : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    // The assistant service lets in the calls with a live assistant
    // capability of the stand-in grant service.
    standin::GrantServer& grants = world_->grants();
    service_ = std::make_unique<standin::AssistantServer>(standin::AssistantServer::Options{
        .authorize = [&grants](const standin::Received& r) {
          return grants.authorize(standin::GrantKind::assistant, r).has_value();
        }});
    service_->install(world_->server());
  }
  void TearDown() override {
    // A held turn goes before the server stops.
    if (hold_) hold_->release();
    EndToEnd::TearDown();
  }

  // From Home, the assistant card's button leads to the empty page.
  static void open_from_home(Driver& driver) {
    ASSERT_TRUE(driver.click_where(HOME, "button", in_sidebar)) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Home; }));
    ASSERT_TRUE(driver.click(CARD_BUTTON, "button")) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Assistant; }));
    EXPECT_TRUE(driver.shown(texts::EMPTY_TITLE(false), {}, 30s)) << driver.describe_widgets();
  }

  // Types `text` into the composer, which has to take it.
  static void compose(Driver& driver, std::string_view text) {
    ASSERT_TRUE(driver.click_where("", "input", composer)) << driver.describe_widgets();
    driver.type_text(text);
    ASSERT_TRUE(driver.wait([&](View& v) { return v.desktop.chat.input == text; }))
        << "the composer did not take the text\n" << driver.describe_widgets();
  }

  // Waits until no request runs and the conversation holds `bubbles`.
  static void answered(Driver& driver, std::size_t bubbles) {
    std::size_t now = 0;
    ASSERT_TRUE(driver.wait(
        [&](View& v) {
          now = v.desktop.chat.bubbles.size();
          return !v.desktop.chat.busy && now >= bubbles;
        },
        120s))
        << "bubbles: " << now << "\n" << driver.describe_widgets();
  }

  // Sends `text` with the Send button and waits for its answer; the answer
  // bubble.
  static Bubble ask(Driver& driver, std::string_view text) {
    std::size_t before = 0;
    driver.on_frame([&](View& v) { before = v.desktop.chat.bubbles.size(); });
    compose(driver, text);
    if (::testing::Test::HasFatalFailure()) return {};
    EXPECT_TRUE(driver.click(texts::SEND(false), "button")) << driver.describe_widgets();
    answered(driver, before + 2);
    return last_bubble(driver);
  }

  static Bubble last_bubble(Driver& driver) {
    Bubble last;
    driver.on_frame([&](View& v) {
      if (!v.desktop.chat.bubbles.empty()) last = v.desktop.chat.bubbles.back();
    });
    return last;
  }

  // Installs Photo from its card on All Apps, as the employee does.
  void install_photo(Driver& driver) {
    ASSERT_TRUE(driver.wait(
        [](View& v) {
          return v.desktop.refreshed && v.desktop.pending_checks == 0 && v.desktop.apps[0].release &&
                 v.desktop.apps[0].release->version == "1.0.0";
        },
        20s))
        << "photo's release was not offered";
    ASSERT_TRUE(driver.click_where(ALL_APPS, "button", in_sidebar)) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::AllApps; }));
    ASSERT_TRUE(driver.click_where(INSTALL, "button", in_page)) << driver.describe_widgets();
    std::string notice;
    ASSERT_TRUE(driver.wait(
        [&](View& v) {
          notice = v.desktop.notice.value_or("");
          return !v.desktop.job && v.desktop.apps[0].installed;
        },
        60s))
        << notice << "\n" << driver.describe_widgets();
    EXPECT_EQ(notice, INSTALLED);
    EXPECT_EQ(installed_version(photo()), "1.0.0");
  }

  // Chooses the target in the workspace panel's picker.
  static void choose_target(Driver& driver, std::string_view shown, std::string_view entry, std::uint8_t target) {
    ASSERT_TRUE(driver.click(shown, "picker")) << driver.describe_widgets();
    ASSERT_TRUE(driver.click(entry, "selectable")) << driver.describe_widgets();
    ASSERT_TRUE(driver.wait([&](View& v) { return v.desktop.chat.target == target; })) << driver.describe_widgets();
  }

  std::unique_ptr<standin::AssistantServer> service_;
  std::shared_ptr<Hold> hold_;
};

// 5. The hub: Home's card leads to the page; the question of which apps are
// installed is answered from the inventory (Photo, installed from its card
// before), with its step shown when the employee opens the list; "open
// Photo" opens it through the world's stand-in open tool.
TEST_F(Assistant, HubTargetAnswersFromTheInventoryAndOpensPhoto) {
  offer(*world_, photo(), "1.0.0", build_package(photo(), "1.0.0"));
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in(driver);
    if (HasFatalFailure()) return;
    install_photo(driver);
    if (HasFatalFailure()) return;
    open_from_home(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown(HUB_PICKER, "picker", 30s)) << driver.describe_widgets();

    const Bubble inventory = ask(driver, "แอปไหนติดตั้งแล้วบ้าง");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(inventory.failed) << inventory.text;
    EXPECT_EQ(inventory.text, "มีแอปทั้งหมด 16 แอป ติดตั้งแล้ว 1 แอป: Tovana Photo 1.0.0");
    EXPECT_TRUE(driver.shown(inventory.text, "label", 30s)) << driver.describe_widgets();
    // The hub's own snapshot in the workspace panel.
    EXPECT_TRUE(driver.shown("Tovana Desktop · ศูนย์รวมแอป", "label", 30s)) << driver.describe_widgets();
    // One step, done; its list opens under the answer.
    ASSERT_EQ(inventory.steps.size(), 1u);
    EXPECT_TRUE(inventory.steps[0].done);
    EXPECT_EQ(inventory.steps[0].label, assistant::texts::LABEL_RAN);
    ASSERT_TRUE(driver.click(steps_header(1), "header")) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(inventory.steps[0].label, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(texts::DONE_BADGE(false), "label", 30s)) << driver.describe_widgets();
    // The service was asked in the hub's name, with the inventory's result.
    const std::vector<native_auth::scoped::action::TurnRequest> turns = service_->requests();
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0].app, native_auth::scoped::action::kDesktopApp);
    EXPECT_EQ(turns[1].conversation_id, turns[0].conversation_id);
    keep_frame(driver, "inventory");

    const std::size_t launches = Machine::launches().size();
    const Bubble opened = ask(driver, "open Photo");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(opened.failed) << opened.text;
    EXPECT_EQ(opened.text, "I asked the system to open Photo.");
    ASSERT_EQ(opened.steps.size(), 1u);
    EXPECT_EQ(opened.steps[0].label, assistant::texts::LABEL_LAUNCH);
    EXPECT_TRUE(driver.shown(opened.text, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(eventually([&] { return Machine::launches().size() == launches + 1; }, 30s)) << "no launch recorded";
    const std::vector<std::string> recorded = Machine::launches();
    if (recorded.size() == launches + 1) {
      EXPECT_NE(recorded.back().find((Machine::applications() / "Tovana Photo.app").string()), std::string::npos)
          << recorded.back();
    }
    // Both answers keep their steps' headers.
    EXPECT_TRUE(driver.wait([](View& v) { return v.widgets.find_all(steps_header(1), "header").size() == 2; }, 30s))
        << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 6. Photo: with a stand-in Photo editor running, a request runs its command
// and the workspace panel shows its document; undo takes the command back.
// The editor restarts mid-conversation: the undo still offered from before
// says the app no longer answers and undoes nothing, and the next request
// reaches the new run in a conversation of its own.
TEST_F(Assistant, PhotoEditorCommandsUndoAndARestartMidConversation) {
  preinstall(photo(), "1.0.0");
  std::string error;
  std::unique_ptr<standin::Editor> editor = standin::Editor::start(
      {.app = "photo", .home = Machine::home().string(), .executable = photo_executable().string(),
       .app_version = "1.0.0"},
      &error);
  ASSERT_TRUE(editor) << error;
  const std::string undo_button = std::string(texts::UNDO(false)) + " · Photo";

  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in(driver);
    if (HasFatalFailure()) return;
    open_from_home(driver);
    if (HasFatalFailure()) return;
    choose_target(driver, HUB_PICKER, PHOTO_PICKER, 2);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.shown(texts::NOT_INSPECTED(false), "label", 30s)) << driver.describe_widgets();

    // A command: the editor holds its item, the panel shows the document.
    const Bubble ran = ask(driver, "please run layer.add");
    if (HasFatalFailure()) return;
    EXPECT_EQ(ran.text, "Ran layer.add.");
    EXPECT_EQ(editor->items().size(), 1u);
    EXPECT_TRUE(driver.shown(PHOTO_DOCUMENT, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown("Photo 1.0.0", "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(texts::UNSAVED_PANEL(false), {}, 30s)) << driver.describe_widgets();
    EXPECT_FALSE(driver.shown(texts::NOT_INSPECTED(false), "label", 500ms));
    keep_frame(driver, "command");

    // Undo takes it back.
    ASSERT_TRUE(driver.click(undo_button, "button")) << driver.describe_widgets();
    answered(driver, 3);
    if (HasFatalFailure()) return;
    EXPECT_EQ(last_bubble(driver).text, "เลิกทำการแก้ไขล่าสุดใน Photo แล้ว");
    EXPECT_TRUE(editor->items().empty());
    EXPECT_FALSE(driver.shown(undo_button, "button", 500ms)) << "nothing left to undo";

    // Another command, then the editor restarts.
    EXPECT_EQ(ask(driver, "please run layer.add").text, "Ran layer.add.");
    EXPECT_EQ(editor->items().size(), 1u);
    const std::string conversation = service_->requests().back().conversation_id;
    const std::string first_run = editor->peer_instance();
    ASSERT_TRUE(editor->restart());
    ASSERT_NE(editor->peer_instance(), first_run);

    // The undo offered from before reaches no one: it says so and the
    // editor keeps its item.
    const std::size_t turns = service_->turns();
    ASSERT_TRUE(driver.click(undo_button, "button")) << driver.describe_widgets();
    answered(driver, 6);
    if (HasFatalFailure()) return;
    const Bubble undo = last_bubble(driver);
    EXPECT_TRUE(undo.failed);
    EXPECT_EQ(undo.text, assistant::texts::UNDO_EXCHANGE_FAILED);
    EXPECT_TRUE(driver.shown(undo.text, "label", 30s)) << driver.describe_widgets();
    EXPECT_EQ(editor->items().size(), 1u);

    // The next request connects to the new run: a new conversation that
    // holds only this request, answered with the document of the new run.
    const Bubble after = ask(driver, "what is open?");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(after.failed) << after.text;
    EXPECT_EQ(after.text.rfind("The open document is \"" + std::string(PHOTO_DOCUMENT) + "\".", 0), 0u) << after.text;
    const std::vector<native_auth::scoped::action::TurnRequest> requests = service_->requests();
    ASSERT_GT(service_->turns(), turns);
    ASSERT_FALSE(requests.empty());
    const native_auth::scoped::action::TurnRequest& next = requests[requests.size() - 2];
    EXPECT_NE(next.conversation_id, conversation);
    ASSERT_EQ(next.messages.size(), 1u);
    const auto* question = std::get_if<native_auth::scoped::action::Message::User>(&next.messages[0].value);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->content, "what is open?");
    EXPECT_TRUE(driver.shown(PHOTO_DOCUMENT, "label", 30s)) << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 7. Failure: the service answers 503 once; "Try again" sends the very same
// request and its answer takes the failure's place. Then a slow turn: Stop
// ends it at once, and the composer takes and sends the next request.
TEST_F(Assistant, RetryAfterA503AndStopDuringASlowTurn) {
  service_->queue(standin::AssistantServer::json(503, R"({"error":"busy"})"));
  hold_ = std::make_shared<Hold>();
  const RunResult run = Driver::run([&](Driver& driver) {
    signed_in(driver);
    if (HasFatalFailure()) return;
    open_from_home(driver);
    if (HasFatalFailure()) return;

    const Bubble failed = ask(driver, "แอปไหนติดตั้งแล้วบ้าง");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.text, assistant::texts::SERVICE_FAILED);
    EXPECT_TRUE(driver.shown(texts::FAILURE_CAPTION(false), {}, 30s)) << driver.describe_widgets();
    ASSERT_EQ(service_->requests().size(), 1u);
    keep_frame(driver, "503");

    ASSERT_TRUE(driver.click(texts::TRY_AGAIN(false), "button")) << driver.describe_widgets();
    std::size_t bubbles = 0;
    ASSERT_TRUE(driver.wait(
        [&](View& v) {
          bubbles = v.desktop.chat.bubbles.size();
          return !v.desktop.chat.busy && bubbles == 3;
        },
        120s))
        << "bubbles: " << bubbles << "\n" << driver.describe_widgets();
    std::string retried;
    driver.on_frame([&](View& v) {
      const std::vector<Bubble>& b = v.desktop.chat.bubbles;
      EXPECT_TRUE(b[1].failed);
      EXPECT_TRUE(b[1].superseded);
      EXPECT_FALSE(b[2].failed);
      retried = b[2].text;
    });
    EXPECT_EQ(retried.rfind("มีแอปทั้งหมด 16 แอป ติดตั้งแล้ว ", 0), 0u) << retried;
    EXPECT_TRUE(driver.shown(retried, "label", 30s)) << driver.describe_widgets();
    EXPECT_TRUE(driver.shown(texts::SUPERSEDED(false), "header", 30s)) << driver.describe_widgets();
    EXPECT_FALSE(driver.shown(texts::TRY_AGAIN(false), "button", 500ms));
    // The retry sent the request that failed, unchanged, and went on.
    const std::vector<native_auth::scoped::action::TurnRequest> sent = service_->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(service_->turns(), 3u);
    keep_frame(driver, "retried");

    // A slow turn: the service holds it until released.
    std::shared_ptr<Hold> hold = hold_;
    service_->change([hold](native_auth::scoped::action::TurnReply&) { hold->wait_for_release(); });
    compose(driver, "list the apps");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(driver.click(texts::SEND(false), "button")) << driver.describe_widgets();
    ASSERT_TRUE(hold->wait_until_held()) << "the turn did not reach the service";
    ASSERT_TRUE(driver.on_frame([](View& v) { EXPECT_TRUE(v.desktop.chat.busy); }));

    // Stop: by the frame after the click the request has ended.
    ASSERT_TRUE(driver.click(texts::STOP(false), "button")) << driver.describe_widgets();
    EXPECT_TRUE(driver.on_frame([](View& v) {
      EXPECT_FALSE(v.desktop.chat.busy);
      ASSERT_FALSE(v.desktop.chat.bubbles.empty());
      EXPECT_EQ(v.desktop.chat.bubbles.back().text, texts::STOPPED(false));
    }));
    EXPECT_TRUE(driver.shown(texts::STOPPED(false), "label", 30s)) << driver.describe_widgets();

    // The composer takes the next request while the service still holds the
    // stopped one; sent once the service lets it go, it is answered.
    compose(driver, "is vector installed?");
    if (HasFatalFailure()) return;
    hold->release();
    ASSERT_TRUE(driver.click(texts::SEND(false), "button")) << driver.describe_widgets();
    answered(driver, 7);
    if (HasFatalFailure()) return;
    const Bubble answer = last_bubble(driver);
    EXPECT_FALSE(answer.failed) << answer.text;
    EXPECT_EQ(answer.text, "Vector is not installed.");
    // The stopped request's answer is never shown.
    driver.on_frame([](View& v) {
      for (const Bubble& b : v.desktop.chat.bubbles) EXPECT_NE(b.text.rfind("16 apps", 0), 0u) << b.text;
    });
    EXPECT_TRUE(driver.shown(answer.text, "label", 30s)) << driver.describe_widgets();
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

}  // namespace
}  // namespace e2e
