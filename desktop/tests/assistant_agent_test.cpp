// The agent's state without the service: identifiers, clipping, closing the
// history, the workspace snapshot, the app inventory and the hub tools over
// real bundles and the world's stand-in tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "assistant/hub_tools.h"
#include "assistant_support.h"

namespace assistant {
namespace {

using namespace assistant_test;
namespace action = native_auth::scoped::action;

// Reads the counter, the part after the last dash: "hub-undo-7-0-1" gives 1. With no dash, npos +
// 1 wraps to 0 and the whole text is parsed; std::stoull throws when no digits come first.
std::uint64_t last_number(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

TEST(AgentIds, PartsCounterAndTheLongestIdentifier) {
  const std::string a = id("hub-turn");
  const std::string b = id("hub-turn");
  // Exactly one apart: nothing else may advance the counter between the two calls, so keep them
  // next to each other.
  EXPECT_EQ(last_number(b), last_number(a) + 1);
  EXPECT_TRUE(a.starts_with("hub-turn-" + std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(action::identifier(a));

  // The longest identifier any process can make: the longest prefix, a
  // process id of 64 bits, the largest clock reading and the largest
  // counter; the call ids made from it still pass the identifier rule.
  const std::string longest = id_from("hub-chat", std::numeric_limits<std::uint64_t>::max(),
                                      ~static_cast<unsigned __int128>(0), std::numeric_limits<std::uint64_t>::max());
  // 90 characters: the 8 of the prefix, 20 digits, 39 digits for 2^128 - 1, 20 digits and three
  // dashes. The text is spelled out because std::to_string has no overload for a 128-bit integer.
  EXPECT_EQ(longest,
            "hub-chat-18446744073709551615-340282366920938463463374607431768211455-18446744073709551615");
  EXPECT_TRUE(action::identifier(longest));
  EXPECT_TRUE(action::identifier(action::call_id(longest, 3)));
  EXPECT_LE(action::call_id(longest, 3).size(), action::kMaxIdentifier);
  // A clock reading of zero must still print as "0". A digit loop that stops as soon as the value
  // is zero would leave that part empty.
  EXPECT_EQ(id_from("hub-undo", 7, 0, 1), "hub-undo-7-0-1");
}

TEST(AgentText, ClippedKeepsTheFirst256Characters) {
  std::string thai;
  for (int i = 0; i < 300; ++i) thai += "ก";
  // Each of these letters takes 3 bytes in UTF-8, so 900 bytes go in and 768 come out. The limit
  // counts characters, not bytes.
  EXPECT_EQ(clipped(thai).size(), 256u * 3);
  EXPECT_EQ(clipped("0123456789"), "0123456789");
  // 257 characters in 261 bytes. The first Thai letter is character 256 and is kept whole, which
  // gives 258 bytes; a cut at byte 256 would split it and leave invalid UTF-8.
  std::string mixed(255, 'a');
  mixed += "ขค";
  EXPECT_EQ(clipped(mixed), std::string(255, 'a') + "ข");
}

TEST(AgentText, FinalizeClosesOnlyAnOpenHistory) {
  std::vector<Message> history;
  finalize(history, "x");
  EXPECT_TRUE(history.empty());
  // The history is open because it ends with a tool result that no answer follows.
  history = {Message::User{"q"}, Message::Assistant{"", {ToolCall{"t/0", "doc_inspect", Json::object()}}},
             Message::Tool{"t/0", "doc_inspect", Json::object()}};
  finalize(history, "closed");
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history.back(), Message(Message::Assistant{"closed", {}}));
  // The last message is now an answer without tool calls, so a second close adds nothing and the
  // first closing text stays.
  finalize(history, "again");
  EXPECT_EQ(history.size(), 4u);
}

TEST(AgentState, AFreshAgent) {
  Apps apps;
  // The settings may be null here because nothing in this test signs in or calls a service.
  Agent agent("emp-0001", Services{nullptr, apps.setup()});
  EXPECT_EQ(agent.version(), "0.1.15");
  EXPECT_EQ(agent.target(), 0);
  // 2 is the unknown state; a workspace event shows it as an empty optional.
  EXPECT_EQ(agent.has_document(), 2);
  EXPECT_FALSE(agent.document());
  EXPECT_FALSE(agent.connected());
  EXPECT_TRUE(agent.conversation_id().starts_with("hub-chat-"));
  EXPECT_TRUE(action::identifier(agent.conversation_id()));
  EXPECT_TRUE(agent.history().empty());
}


Workspace emitted(Agent& agent, const Json& value) {
  // A new channel for each call, so an event left by an earlier call can't be taken for this one.
  // The event is already queued when emit_workspace returns, which is why try_recv needs no wait.
  auto [tx, rx] = host::channel<Event>();
  agent.emit_workspace(42, tx, value);
  auto got = rx.try_recv();
  EXPECT_TRUE(got);
  // The checks here are EXPECT with a plain return, since gtest's ASSERT macros work only in
  // functions that return void. A failure gives the caller an empty Workspace.
  if (!got) return {};
  const auto* w = std::get_if<Event::Workspace>(&got.value->value);
  EXPECT_TRUE(w);
  EXPECT_EQ(w ? w->serial : 0, 42u);
  return w ? w->workspace : Workspace{};
}

TEST(AgentState, WorkspaceSelectionCounts) {
  struct Case {
    const char* selection;
    std::uint8_t has_document;
    std::optional<std::uint64_t> count;
  };
  // selectedCount is used when it is a whole number, not negative and not too large: 1000000
  // passes, 2000000 does not. Otherwise the length of an array under layers, objects or clips
  // counts, so 2.0 with three clips gives 3. A value there that is not an array is passed over,
  // and an empty array gives 0, not unknown. There is no count when has_document is 0 or the
  // selection is not an object; an unknown document (2) still gets one.
  const Case cases[] = {
      {R"({"selectedCount":3,"layers":[1,2]})", 1, 3},
      {R"({"selectedCount":2000000,"layers":[1,2]})", 1, 2},
      {R"({"selectedCount":1000000})", 2, 1000000},
      {R"({"selectedCount":-1,"objects":[1]})", 1, 1},
      {R"({"selectedCount":2.0,"clips":[1,2,3]})", 1, 3},
      {R"({"selectedCount":"3"})", 1, std::nullopt},
      {R"({"objects":5,"clips":[]})", 1, 0},
      {R"({"layers":{},"objects":[1,2]})", 1, 2},
      {R"({"selectedCount":3,"layers":[1,2]})", 0, std::nullopt},
      {R"([1,2,3])", 1, std::nullopt},
  };
  Apps apps;
  Agent agent("emp-0001", Services{nullptr, apps.setup()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    Context context;
    context.selection = host::json::parse(std::string_view(c.selection));
    ASSERT_TRUE(context.selection);
    AgentProbe::set(agent, 1, context, c.has_document);
    EXPECT_EQ(emitted(agent, Json(nullptr)).selection_count, c.count);
  }
}

TEST(AgentState, WorkspaceTextsAndDocumentState) {
  Apps apps;
  Agent agent("emp-0001", Services{nullptr, apps.setup()});
  Context context;
  // The literal is split because a hex escape takes every hex digit after it, so "\x7fC" would be
  // one escape. The newline, the delete character and U+0085, which is two bytes in UTF-8, are all
  // dropped.
  context.title = "A\nB\x7f" "C\u0085D";
  context.dirty = true;
  AgentProbe::set(agent, 2, context, 2);
  // The version is stripped like the title: the tab is removed, not replaced by a space.
  AgentProbe::set_version(agent, "2.0\t.1");
  Workspace w = emitted(agent, Json(nullptr));
  EXPECT_EQ(w.title, "ABCD");
  EXPECT_EQ(w.version, "2.0.1");
  EXPECT_EQ(w.dirty, true);
  EXPECT_EQ(w.has_document, std::nullopt);
  EXPECT_EQ(w.target, 2);

  // An editor result's "hasDocument" decides, when it is a boolean.
  Json result = Json::object();
  result["hasDocument"] = false;
  EXPECT_EQ(emitted(agent, result).has_document, false);
  result["hasDocument"] = "yes";
  // Text does not decide, so the false from the result before it stands, although the probe had
  // set unknown. These checks depend on their order.
  EXPECT_EQ(emitted(agent, result).has_document, false);
  result["hasDocument"] = true;
  EXPECT_EQ(emitted(agent, result).has_document, true);

  // The hub has no document: always unknown.
  AgentProbe::set(agent, 0, context, 1);
  // The stored state and the result both say a document is open here; target 0 overrides both.
  EXPECT_EQ(emitted(agent, result).has_document, std::nullopt);

  std::string long_title;
  for (int i = 0; i < 250; ++i) long_title += "ก";
  context.title = long_title;
  AgentProbe::set(agent, 1, context, 1);
  // 250 letters are cut to 200, which is 600 bytes. This limit is separate from the 256 characters
  // of clipped.
  EXPECT_EQ(emitted(agent, Json(nullptr)).title.size(), 200u * 3);

  // A page that has gone does not stop the agent.
  auto [tx, rx] = host::channel<Event>();
  { auto gone = std::move(rx); }
  // The receiver was moved into the inner scope and destroyed there, so this send has no other
  // end. The test passes if the call simply returns.
  agent.emit_workspace(1, tx, Json(nullptr));
}

TEST(AgentState, InventoryListsEveryAppInCatalogOrder) {
  Apps apps;
  apps.install("photo", "1.0.0");
  apps.install("film", "1.2.0");
  // install returns the path of the executable, and Info.plist lies two directories above it.
  // Overwriting only that file leaves the bundle in place, so discovery finds it but cannot read
  // it.
  const fs::path broken = apps.install("word", "1.0.0").parent_path().parent_path() / "Info.plist";
  host_test::write_file(broken, "not a property list");
  const std::vector<AppSnapshot> inv = inventory(apps.setup().folders);
  ASSERT_EQ(inv.size(), 16u);
  // The tests read entries by position, such as 0 for photo and 11 for word, so a change in
  // catalog order means updating those indexes.
  for (std::size_t i = 0; i < inv.size(); ++i) EXPECT_EQ(inv[i].app.id, catalog::APPS[i].id);
  EXPECT_EQ(inv[0].installed->version, "1.0.0");
  EXPECT_EQ(inv[1].installed->version, "1.2.0");
  // A bundle that fails discovery counts as not installed.
  EXPECT_EQ(catalog::APPS[11].id, "word");
  EXPECT_FALSE(inv[11].installed);
  EXPECT_FALSE(inv[2].installed);
}

// What a hub tool gave, as the table below writes it: "error: <text>" for a
// refusal, the ids of a command list, else the compact JSON.
std::string outcome(const packages::Result<Json>& r) {
  if (!r) return "error: " + r.error();
  const Json& v = r.value();
  if (v.is_object() && v.contains("commands")) {
    std::string ids = "ids:";
    // Each id brings its own leading space, so an empty list is "ids:" with nothing after it, as
    // the filter without a match expects.
    for (const Json& c : v["commands"]) ids += " " + std::string(c["id"].get_ref<const Json::string_t&>());
    return ids;
  }
  // The whole text is compared, so the expected strings must list their keys in alphabetical
  // order, as the serializer writes them.
  return json_text(v);
}

ToolCall call(std::string name, std::string_view arguments) {
  auto args = host::json::parse(arguments);
  EXPECT_TRUE(args) << arguments;
  // The null fallback only keeps the function going after a failed parse; the EXPECT above has
  // already marked the test as failed.
  return ToolCall{"turn/0", std::move(name), args ? *args : Json()};
}

TEST(HubTools, CallsAndTheirResultsOrRefusals) {
  Apps apps;
  apps.install("photo", "1.0.0");
  apps.install("film", "1.2.0");
  // Unsealed, but still counted as installed: opening it gets past the installed check and fails
  // at the system helper, where word is refused before that.
  apps.install("light", "1.0.0", /*sealed=*/false);
  const std::vector<AppSnapshot> inv = inventory(apps.setup().folders);
  // Built by the function under test, so the table proves only that the list is embedded
  // unchanged. InventoryAndContext checks what an entry holds.
  const std::string list = json_text(inventory_json(inv));
  const std::string word(app("word").name);
  const std::string refusal(HUB_REFUSAL);
  const std::string launched =
      R"({"appId":"photo","edited":false,"editorReady":false,"launchRequested":true,"message":"ส่งคำขอเปิดแอปให้ระบบแล้ว ยังไม่ได้ยืนยันว่าหน้าโปรแกรมพร้อมใช้งาน และไม่ได้แก้ไขเอกสาร","ok":true})";
  struct Case {
    const char* tool;
    const char* arguments;
    // A std::string, unlike the other two fields, because many rows are joined at run time from
    // the list, the refusal text or a catalog name.
    std::string expected;
  };
  // Filters ignore case, but app ids must match exactly, so "OPEN" finds a command and "PHOTO"
  // finds no app. Params must hold exactly one key: none or two give one error, while a single key
  // that is not appId, or an appId that is not text, gives another. Params on hub.apps.list draw
  // the same refusal as an unknown command.
  const std::vector<Case> cases = {
      {"doc_inspect", "{}",
       R"({"activeDocument":null,"apps":)" + list +
           R"(,"editing":"Only a connected Film, Photo or Vector peer can edit its actual open document; other apps support launch only.","ok":true,"scope":"desktop"})"},
      {"doc_inspect", R"({"x":1})", "error: คำสั่งมีข้อมูลที่ไม่อนุญาต"},
      {"command_list", "{}", "ids: hub.apps.list hub.apps.status hub.openApp"},
      {"command_list", R"({"filter":"OPEN"})", "ids: hub.openApp"},
      {"command_list", R"({"filter":"app"})", "ids: hub.apps.list hub.apps.status hub.openApp"},
      {"command_list", R"({"filter":"แอป"})", "ids: hub.apps.list hub.apps.status hub.openApp"},
      {"command_list", R"({"filter":"tovana"})", "ids:"},
      {"command_list", R"({"filter":"status","enabled_only":true})", "ids: hub.apps.status"},
      {"command_list", R"({"enabled_only":false})", "ids: hub.apps.list hub.apps.status hub.openApp"},
      {"command_list", R"({"enabled_only":"yes"})", "error: enabled_only ต้องเป็น boolean"},
      {"command_list", R"({"filter":1})", "error: ตัวกรองต้องเป็นข้อความ"},
      {"command_list", R"({"verbose":true})", "error: คำสั่งมีข้อมูลที่ไม่อนุญาต"},
      {"command_run", R"({"id":"hub.apps.list","params":{}})", R"({"apps":)" + list + R"(,"ok":true})"},
      {"command_run", R"({"id":"hub.apps.list"})", "error: ไม่พบข้อมูลคำสั่ง"},
      {"command_run", R"({"params":{}})", "error: ไม่พบคำสั่ง"},
      {"command_run", R"({"id":3,"params":{}})", "error: ไม่พบคำสั่ง"},
      {"command_run", R"({"id":"hub.apps.list","params":{"a":1}})", "error: " + refusal},
      {"command_run", R"({"id":"edit.undo","params":{}})", "error: " + refusal},
      {"command_run", R"({"id":"hub.apps.list","params":{},"x":1})", "error: คำสั่งมีข้อมูลที่ไม่อนุญาต"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"photo"}})",
       R"({"appId":"photo","editorBridge":"requires a verified connected Photo peer","installed":true,"ok":true,"version":"1.0.0"})"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"film"}})",
       R"({"appId":"film","editorBridge":"requires a verified connected Film peer","installed":true,"ok":true,"version":"1.2.0"})"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"vector"}})",
       R"({"appId":"vector","editorBridge":"requires a verified connected Vector peer","installed":false,"ok":true,"version":null})"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"word"}})",
       R"({"appId":"word","editorBridge":"unavailable; launch only","installed":false,"ok":true,"version":null})"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"Film"}})", "error: ไม่พบแอปนี้ใน Tovana"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"desktop"}})", "error: ไม่พบแอปนี้ใน Tovana"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"../photo"}})", "error: ไม่พบแอปนี้ใน Tovana"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":"film","extra":1}})",
       "error: ระบุได้เฉพาะรหัสแอป Tovana"},
      {"command_run", R"({"id":"hub.apps.status","params":{}})", "error: ระบุได้เฉพาะรหัสแอป Tovana"},
      {"command_run", R"({"id":"hub.apps.status","params":{"appId":3}})", "error: ต้องระบุรหัสแอป"},
      {"command_run", R"({"id":"hub.apps.status","params":{"app":"film"}})", "error: ต้องระบุรหัสแอป"},
      {"command_run", R"({"id":"hub.apps.status","params":"film"})", "error: ต้องระบุชื่อแอป"},
      {"command_run", R"({"id":"hub.openApp","params":{"appId":"word"}})", "error: ยังไม่ได้ติดตั้ง " + word},
      {"command_run", R"({"id":"hub.openApp","params":{"appId":"light"}})",
       "error: OS helper refused the operation (exit Some(1))"},
      {"command_run", R"({"id":"hub.openApp","params":{"appId":"PHOTO"}})", "error: ไม่พบแอปนี้ใน Tovana"},
      {"command_run", R"({"id":"hub.openApp","params":{"appId":"photo"}})", launched},
      {"command_run", R"([])", "error: ข้อมูลคำสั่งไม่ถูกต้อง"},
      {"file_delete", R"({})", "error: ไม่รองรับเครื่องมือนี้"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(outcome(manager(call(c.tool, c.arguments), inv, apps.setup())), c.expected);
  }
  // Only the one successful open reached the open tool.
  EXPECT_EQ(apps.opened(), std::vector<std::string>{apps.bundle("photo").string()});
}

TEST(HubTools, InventoryAndContext) {
  Apps apps;
  apps.install("photo", "1.0.0");
  const std::vector<AppSnapshot> inv = inventory(apps.setup().folders);
  const Json list = inventory_json(inv);
  ASSERT_EQ(list.size(), 16u);
  const std::string photo(app("photo").name);
  // The name and description are pasted in unescaped, so this holds only while they contain no
  // quote, backslash or control character.
  EXPECT_EQ(json_text(list[0]), R"({"category":"ภาพถ่าย","description":")" + std::string(app("photo").description) +
                                    R"(","editorBridge":"requires a verified same-account editor peer","id":"photo","installed":true,"name":")" +
                                    photo + R"(","version":"1.0.0"})");
  // Vector is not installed here, so this text depends on the app and not on whether a bundle was
  // found.
  EXPECT_EQ(list[2]["editorBridge"], "requires a verified same-account editor peer");  // vector
  EXPECT_EQ(list[2]["version"], nullptr);
  EXPECT_EQ(list[3]["editorBridge"], "unavailable; launch only");  // light
  EXPECT_EQ(list[15]["category"], std::string(catalog::label(app("anything").category)));

  const Context context = manager_context(inv);
  EXPECT_EQ(context.title, "Tovana Desktop · ศูนย์รวมแอป");
  // With no document to describe, the hub sends the app list as its selection, the same array that
  // doc_inspect and hub.apps.list return.
  EXPECT_EQ(json_text(*context.selection),
            R"({"apps":)" + json_text(list) + R"(,"scope":"app inventory and launch only; no editor document"})");
  EXPECT_FALSE(context.playhead);
  EXPECT_FALSE(context.dirty);
}

}  // namespace
}  // namespace assistant
