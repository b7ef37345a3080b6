// The turn records' JSON: exact compact text of what the hub writes, and the
// strict reading of replies and of the parts the editor bridge carries.
#include <gtest/gtest.h>

#include <string>

#include "native_auth/action.h"
#include "turn_fixtures.h"

namespace native_auth::scoped::action {
namespace {

using namespace testing;  // NOLINT: the test builders

// Takes any record that to_json accepts. A failed write is reported without ending the test and
// gives an empty string, so the comparison that follows fails as well.
std::string json_of(const auto& value) {
  const auto text = to_json(value);
  EXPECT_TRUE(text.has_value());
  return text ? std::string(text->data(), text->size()) : std::string();
}

// Changes the first match only. A fragment that does not occur is reported, since the row would
// otherwise test the unchanged text without anyone noticing.
std::string replace(std::string s, std::string_view from, std::string_view to) {
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A missing document is written as null, while unset context members are left out altogether.
TEST(TurnWriter, PlainRequestHasNullDocumentAndEmptyContext) {
  EXPECT_EQ(json_of(request()),
            R"({"protocolVersion":2,"app":"desktop","version":"2.4.0","conversationId":"conv-1","turnId":"turn-1",)"
            R"("activeDocument":null,"context":{},"messages":[{"role":"user","content":"hello"}]})");
}

TEST(TurnWriter, FullRequestInDeclarationOrderWithSortedFreeFormObjects) {
  TurnRequest r = editor_request();
  // Set with b before a, and written with a first: free-form objects come out sorted by key.
  r.context.selection = object({{"b", 1}, {"a", Json::array({true, nullptr, "x"})}});
  r.context.playhead = 1.5;
  r.context.dirty = false;
  // The writer does not apply the request rules: DEL would fail validation but is written here as
  // a raw byte. Control characters get the short escape where JSON has one and the numeric escape
  // otherwise, as for byte 1, and the Thai letter stays as its UTF-8 bytes.
  r.messages = {
      user("q\"b\\\b\f\n\r\t\x01\x7f\xe0\xb9\x84"),
      calls({call("c0", "command_run", object({{"z", 1}, {"A", 2}, {"\xc3\xa9", 0}}))}),
      tool("c0", "command_run", Json::array({1, "r"})),
      say("fine"),
      user("next"),
  };
  // Ordinary literals are mixed in for the raw bytes, because a raw string literal would keep an
  // escape such as \x7f as four characters. The argument keys sort by bytes: A (0x41), z (0x7a),
  // then 0xc3. An assistant message without calls has no toolCalls member.
  EXPECT_EQ(json_of(r),
            R"({"protocolVersion":2,"app":"film","version":"2.4.0","conversationId":"conv-1","turnId":"turn-1",)"
            R"("activeDocument":{"id":"doc-7","epoch":"3","revision":"41"},)"
            R"("context":{"title":"Trailer","selection":{"a":[true,null,"x"],"b":1},"playhead":1.5,"dirty":false},)"
            R"("messages":[{"role":"user","content":"q\"b\\\b\f\n\r\t\u0001)"
            "\x7f\xe0\xb9\x84"
            R"("},{"role":"assistant","content":"","toolCalls":[{"id":"c0","name":"command_run",)"
            R"("arguments":{"A":2,"z":1,)"
            "\"\xc3\xa9\""
            R"(:0}}]},{"role":"tool","callId":"c0","name":"command_run","result":[1,"r"]},)"
            R"({"role":"assistant","content":"fine"},{"role":"user","content":"next"}]})");
}

TEST(TurnWriter, RepliesAlwaysCarryToolCallsAndExecution) {
  EXPECT_EQ(json_of(answer(request())),
            R"({"protocolVersion":2,"provider":"deepseek","conversationId":"conv-1","turnId":"turn-1",)"
            R"("activeDocument":null,"answer":"done","toolCalls":[],"execution":"none"})");
  EXPECT_EQ(json_of(ask(editor_request(), 2)),
            R"({"protocolVersion":2,"provider":"deepseek","conversationId":"conv-1","turnId":"turn-1",)"
            R"("activeDocument":{"id":"doc-7","epoch":"3","revision":"41"},"answer":"",)"
            R"("toolCalls":[{"id":"turn-1/0","name":"doc_inspect","arguments":{}},)"
            R"({"id":"turn-1/1","name":"doc_inspect","arguments":{}}],"execution":"pending"})");
}

TEST(TurnWriter, TextThatIsNotUtf8CannotBeWritten) {
  TurnRequest r = request({user("bad \xc3(")});
  EXPECT_FALSE(to_json(r).has_value());
  // The size query fails too instead of giving a result, though the request is far below the
  // limit.
  EXPECT_FALSE(json_size(r, kMaxRequest));
  ToolCall c = call("c\xff");
  EXPECT_FALSE(to_json(c).has_value());
}

// The base for the rows below. It must stay compact and in the writer's member order, as one test
// compares it with the written text, and the rows find their fragments in it by exact match.
const std::string kReply =
    R"({"protocolVersion":2,"provider":"deepseek","conversationId":"c","turnId":"t",)"
    R"("activeDocument":{"id":"d","epoch":"1","revision":"2"},"answer":"",)"
    R"("toolCalls":[{"id":"t/0","name":"doc_inspect","arguments":{"k":[1,2]}}],"execution":"pending"})";

TEST(TurnReader, ReadsEveryMemberOfAReply) {
  const auto reply = TurnReply::parse(kReply);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->protocol_version, 2u);
  EXPECT_EQ(reply->provider, "deepseek");
  EXPECT_EQ(reply->conversation_id, "c");
  EXPECT_EQ(reply->turn_id, "t");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(reply->active_document, (ActiveDocument{"d", "1", "2"}));
  EXPECT_EQ(reply->answer, "");
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0], call("t/0", "doc_inspect", object({{"k", Json::array({1, 2})}})));
  EXPECT_EQ(reply->execution, Execution::Pending);
  // What is read writes back to the same text.
  EXPECT_EQ(json_of(*reply), kReply);
}

// The reply object, the toolCalls array and the call object are three levels already, so 124
// arrays give 127 levels, the deepest that is read, and 125 give 128. The arguments become an
// array here, which parse accepts and the call's own check refuses.
std::string nested_arguments(std::size_t levels) {
  return replace(kReply, R"({"k":[1,2]})", std::string(levels, '[') + std::string(levels, ']'));
}

TEST(TurnReader, AcceptsOnlyTheStrictForm) {
  struct Case {
    const char* what;
    std::string body;
    bool read;
  };
  // activeDocument may be left out or null, but answer, execution, toolCalls and provider must be
  // there. The version must be a plain integer that fits 32 bits: 4294967295 is read, while
  // 4294967296 and 2.0 are not. That the value has to be 2 is a matter for validate.
  const Case cases[] = {
      {"as written", kReply, true},
      {"white space around", " \n\t\r" + kReply + "\n\n", true},
      {"members in another order",
       replace(replace(kReply, R"("provider":"deepseek",)", ""), R"("execution":"pending")",
               R"("execution":"pending","provider":"deepseek")"),
       true},
      {"document left out", replace(kReply, R"("activeDocument":{"id":"d","epoch":"1","revision":"2"},)", ""), true},
      {"document null", replace(kReply, R"({"id":"d","epoch":"1","revision":"2"})", "null"), true},
      {"largest 32-bit version", replace(kReply, R"("protocolVersion":2)", R"("protocolVersion":4294967295)"), true},
      {"126 levels of nesting", nested_arguments(123), true},
      {"127 levels of nesting", nested_arguments(124), true},
      {"128 levels of nesting", nested_arguments(125), false},
      {"a ninth member", replace(kReply, R"("answer":"")", R"("answer":"","extra":1)"), false},
      {"a repeated member", replace(kReply, R"("answer":"")", R"("answer":"","answer":"")"), false},
      {"no answer", replace(kReply, R"("answer":"",)", ""), false},
      {"no execution", replace(kReply, R"(,"execution":"pending")", ""), false},
      {"no toolCalls", replace(kReply, R"("toolCalls":[{"id":"t/0","name":"doc_inspect","arguments":{"k":[1,2]}}],)", ""),
       false},
      {"no provider", replace(kReply, R"("provider":"deepseek",)", ""), false},
      {"toolCalls null", replace(kReply, R"([{"id":"t/0","name":"doc_inspect","arguments":{"k":[1,2]}}])", "null"),
       false},
      {"a second value after it", kReply + "{}", false},
      {"a stray byte after it", kReply + " x", false},
      {"empty", "", false},
      {"only white space", " \n ", false},
      {"a byte order mark", "\xef\xbb\xbf" + kReply, false},
      {"an array of the members",
       R"([2,"deepseek","c","t",null,"",[],"none"])", false},
      {"execution with a capital", replace(kReply, R"("pending")", R"("Pending")"), false},
      {"execution as an object", replace(kReply, R"("pending")", R"({"pending":{}})"), false},
      {"execution unknown", replace(kReply, R"("pending")", R"("done")"), false},
      {"epoch as a number", replace(kReply, R"("epoch":"1")", R"("epoch":1)"), false},
      {"document with a fourth member", replace(kReply, R"("revision":"2")", R"("revision":"2","x":"y")"), false},
      {"document without revision", replace(kReply, R"(,"revision":"2")", ""), false},
      {"call without arguments", replace(kReply, R"(,"arguments":{"k":[1,2]})", ""), false},
      {"call with a fourth member", replace(kReply, R"("name":"doc_inspect")", R"("name":"doc_inspect","x":1)"), false},
      {"call id as a number", replace(kReply, R"("id":"t/0")", R"("id":0)"), false},
      {"answer as a number", replace(kReply, R"("answer":"")", R"("answer":0)"), false},
      {"negative version", replace(kReply, R"("protocolVersion":2)", R"("protocolVersion":-2)"), false},
      {"fractional version", replace(kReply, R"("protocolVersion":2)", R"("protocolVersion":2.0)"), false},
      {"version past 32 bits", replace(kReply, R"("protocolVersion":2)", R"("protocolVersion":4294967296)"), false},
      {"version as a string", replace(kReply, R"("protocolVersion":2)", R"("protocolVersion":"2")"), false},
      {"invalid UTF-8 in a string", replace(kReply, R"("answer":"")", "\"answer\":\"\xc3(\""), false},
      {"a lone surrogate escape", replace(kReply, R"("answer":"")", R"("answer":"\ud800")"), false},
  };
  for (const Case& c : cases) {
    // Only success or failure is compared, and a failed row does not stop the others.
    EXPECT_EQ(TurnReply::parse(c.body).has_value(), c.read) << c.what;
  }
}

TEST(TurnReader, ContextMembersAreOptionalAndNullIsAbsent) {
  struct Case {
    const char* json;
    bool read;
    Context expected;
  };
  Context full;
  full.title = "T";
  full.selection = object({{"ids", Json::array({"a"})}});
  full.playhead = 12;
  full.dirty = true;
  // Sets dirty to false and nothing else, to tell it apart from a context where dirty is absent.
  Context clean;
  clean.dirty = false;
  // Null counts as absent for all four members, but a wrong type, an unknown member or an array in
  // place of the object refuses the whole context.
  const Case cases[] = {
      {"{}", true, {}},
      {R"({"dirty":false})", true, clean},
      {R"({"dirty":null,"selection":null,"playhead":null,"title":null})", true, {}},
      {R"({"playhead":12,"dirty":true,"title":"T","selection":{"ids":["a"]}})", true, full},
      {R"({"dirty":0})", false, {}},
      {R"({"title":5})", false, {}},
      {R"({"zoom":1})", false, {}},
      {R"([])", false, {}},
  };
  for (const Case& c : cases) {
    // Context::read takes a parsed value, so the row's text must parse first; otherwise a refusal
    // would say nothing about the reader.
    const auto value = host::json::parse(std::string_view(c.json));
    ASSERT_TRUE(value.has_value()) << c.json;
    Context got;
    ASSERT_EQ(Context::read(*value, got), c.read) << c.json;
    if (c.read) {
      EXPECT_EQ(got, c.expected) << c.json;
      EXPECT_EQ(json_of(got), json_of(c.expected)) << c.json;
    }
  }
  // The row lists playhead first, yet writing puts title first: the order comes from the record,
  // not from the input.
  EXPECT_EQ(json_of(full), R"({"title":"T","selection":{"ids":["a"]},"playhead":12,"dirty":true})");
}

// 07 and 7 are the same number but make different documents, and letter case counts in the id. The
// reset to a before each further change leaves one differing member at a time.
TEST(TurnRecords, DocumentsCompareAsTexts) {
  const ActiveDocument a{"doc", "1", "7"};
  ActiveDocument b = a;
  EXPECT_EQ(a, b);
  b.revision = "07";
  EXPECT_NE(a, b);
  b = a;
  b.epoch = "2";
  EXPECT_NE(a, b);
  b = a;
  b.id = "Doc";
  EXPECT_NE(a, b);
}

TEST(TurnRecords, CopiesAreDeep) {
  TurnRequest original = editor_request();
  original.messages.push_back(calls({call("c0", "command_run", object({{"k", "v"}}))}));
  original.messages.push_back(tool("c0", "command_run", object({{"ok", true}})));
  TurnRequest copy = original;
  // messages[1] is the call, after the default hello message. The edit reaches through the variant
  // and the call list into the JSON, the place where a shallow copy would share data with the
  // original.
  std::get<Message::Assistant>(copy.messages[1].value).tool_calls[0].arguments["k"] = "changed";
  copy.active_document->revision = "42";
  EXPECT_EQ(std::get<Message::Assistant>(original.messages[1].value).tool_calls[0].arguments["k"], "v");
  EXPECT_EQ(original.active_document->revision, "41");
}

}  // namespace
}  // namespace native_auth::scoped::action
