// The checks of turn requests and replies, one table per rule, with the
// limits at n and n + 1.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "native_auth/action.h"
#include "turn_fixtures.h"

namespace native_auth::scoped::action {
namespace {

using namespace testing;  // NOLINT: the test builders

std::string bytes(std::size_t n, char c = 'a') { return std::string(n, c); }

// An identifier is 1 to 128 bytes of valid UTF-8 without white space or control characters, and
// that includes the Unicode spaces outside ASCII. Letters of other scripts and the slash are
// allowed.
TEST(TurnRules, Identifier) {
  struct Case {
    std::string value;
    bool ok;
  };
  // The limit counts bytes, not letters: 126 + 2 passes and 127 + 2 does not. Literals are split
  // before b because a hex escape would take b as one more digit. The row with a zero byte gives
  // its length, since a plain literal would end at the zero and leave the valid text a.
  const Case cases[] = {
      {"a", true},
      {bytes(128), true},
      {bytes(129), false},
      {"", false},
      {"turn/0", true},
      {"ABCDEF0123456789", true},
      {"9F3A7C1E-52B4-4E0D-8A16-0C2E7B3D9F41", true},
      {"\xe0\xb8\x81\xe0\xb8\xb2", true},             // Thai letters
      {bytes(126) + "\xc3\xa9", true},                  // 128 bytes ending in a two-byte letter
      {bytes(127) + "\xc3\xa9", false},                 // 129 bytes
      {"a b", false},
      {" a", false},
      {"a ", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\xc2\xa0" "b", false},                         // no-break space
      {"a\xc2\x85" "b", false},                         // next line
      {"a\xe3\x80\x80" "b", false},                     // ideographic space
      {"a\xe2\x80\xa8" "b", false},                     // line separator
      {"a\x7f" "b", false},
      {"a\x01" "b", false},
      {std::string("a\0b", 3), false},
      {"a\xc3", false},                                 // cut UTF-8
      {"a\xed\xa0\x80", false},                         // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(identifier(c.value), c.ok) << '"' << c.value << '"';
}

// The blank flag only lifts the demand for some visible character. The length limit and the
// refusal of control characters and broken UTF-8 stay in force with it.
TEST(TurnRules, Text) {
  struct Case {
    std::string value;
    std::size_t max;
    bool blank;
    bool ok;
  };
  // TAB, LF and CR are control characters that pass; DEL, U+0085 and U+009F are refused like the
  // low ones. The Thai word has six characters of three bytes, 18 in all, so it fits a maximum of
  // 18 and not one of 17.
  const Case cases[] = {
      {"x", 8192, false, true},
      {bytes(8192), 8192, false, true},
      {bytes(8193), 8192, false, false},
      {bytes(8193), 8192, true, false},
      {"", 8192, false, false},
      {"", 8192, true, true},
      {"   ", 512, true, true},
      {"   ", 512, false, false},
      {"\t\n\r \xe3\x80\x80", 512, false, false},       // only white space
      {" a ", 512, false, true},
      {"a\tb\nc\rd", 8192, false, true},
      {"a\x7f", 8192, true, false},
      {"a\xc2\x85", 8192, true, false},                 // U+0085 is a control character
      {"a\xc2\x9f", 8192, true, false},
      {"a\x0b", 8192, true, false},
      {"a\x1f", 8192, true, false},
      {"\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5", 18, false, true},
      {"\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5", 17, false, false},
      {"a\xff", 8192, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.value, c.max, c.blank), c.ok) << '"' << c.value << "\" max " << c.max << " blank " << c.blank;
  }
}

// A counter is 1 to 20 ASCII digits whose value fits 64 bits. Both limits are needed:
// 99999999999999999999 has 20 digits but is too large, while 21 digits with the value 1 are too
// long.
TEST(TurnRules, Counter) {
  struct Case {
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"99999999999999999999", false},
      {"00000000000000000001", true},   // 20 digits with leading zeros
      {"000000000000000000001", false}, // 21 digits
      {"", false},
      {"+1", false},
      {"-1", false},
      {" 1", false},
      {"1 ", false},
      {"1.0", false},
      {"1e3", false},
      {"0x1F", false},
      {"\xd9\xa1", false},              // ARABIC-INDIC DIGIT ONE
  };
  for (const Case& c : cases) EXPECT_EQ(counter(c.value), c.ok) << c.value;
}

// An object whose compact JSON is exactly `n` bytes: {"k":"xxx..."}.
Json object_of_size(std::size_t n) { return object({{"k", bytes(n - 8, 'x')}}); }

TEST(TurnRules, ToolCall) {
  struct Case {
    const char* what;
    ToolCall call;
    bool ok;
  };
  // The tool name is matched letter for letter, so a capital is enough to refuse it. The arguments
  // must be a JSON object, and the string {} is refused although its text looks like one.
  const Case cases[] = {
      {"doc_inspect", call("c", "doc_inspect"), true},
      {"command_run", call("c", "command_run", object({{"id", "cut"}})), true},
      {"command_list", call("c", "command_list"), true},
      {"unknown tool", call("c", "open_app"), false},
      {"tool with a capital", call("c", "Doc_inspect"), false},
      {"id with a space", call("c 1"), false},
      {"empty id", call(""), false},
      {"arguments an array", call("c", "doc_inspect", Json::array()), false},
      {"arguments a string", call("c", "doc_inspect", "{}"), false},
      {"arguments null", call("c", "doc_inspect", nullptr), false},
      {"arguments of 8,192 bytes", call("c", "doc_inspect", object_of_size(8192)), true},
      {"arguments of 8,193 bytes", call("c", "doc_inspect", object_of_size(8193)), false},
  };
  // The frame {"k":""} takes 8 bytes, so 8,184 letters make 8,192. The check ties the helper to
  // the real writer, as the limit rows are only right if the size is.
  ASSERT_EQ(to_json(object_of_size(8192))->size(), 8192u);
  for (const Case& c : cases) EXPECT_EQ(c.call.valid(), c.ok) << c.what;
}

// One edit of a valid request and whether the result should still pass.
struct Change {
  const char* what;
  std::function<void(TurnRequest&)> change;
  bool ok;
};

// Applies each change to a fresh copy of base and validates that copy, so the rows do not affect
// each other.
void check_requests(const TurnRequest& base, const std::vector<Change>& changes) {
  // Without a valid base the rows that expect a refusal would pass for the wrong reason. ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_TRUE(base.validate().ok());
  for (const Change& c : changes) {
    TurnRequest r = base;
    c.change(r);
    // Taken after the change, to show that validate only looks: it does not trim or rewrite a
    // field, for example a revision of 0041.
    const TurnRequest before = r;
    const Status s = r.validate();
    EXPECT_EQ(s.ok(), c.ok) << c.what;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), Error::InvalidRequest) << c.what;
    }
    EXPECT_EQ(r, before) << c.what;
  }
}

TEST(TurnRules, RequestFields) {
  // App names are compared whole and with their case: photo passes, photos and Film do not. Blank
  // is fine for the title and refused for the hub version. A counter may have leading zeros, and
  // zero is a valid epoch.
  std::vector<Change> changes = {
      {"version 1", [](TurnRequest& r) { r.protocol_version = 1; }, false},
      {"version 3", [](TurnRequest& r) { r.protocol_version = 3; }, false},
      {"app photo", [](TurnRequest& r) { r.app = "photo"; }, true},
      {"app anything", [](TurnRequest& r) { r.app = "anything"; }, true},
      {"app Desktop", [](TurnRequest& r) { r.app = "Desktop"; }, false},
      {"app Film", [](TurnRequest& r) { r.app = "Film"; }, false},
      {"app photos", [](TurnRequest& r) { r.app = "photos"; }, false},
      {"app empty", [](TurnRequest& r) { r.app = ""; }, false},
      {"hub version of 32 bytes", [](TurnRequest& r) { r.version = bytes(32); }, true},
      {"hub version of 33 bytes", [](TurnRequest& r) { r.version = bytes(33); }, false},
      {"hub version blank", [](TurnRequest& r) { r.version = "  "; }, false},
      {"hub version empty", [](TurnRequest& r) { r.version = ""; }, false},
      {"conversation of 128 bytes", [](TurnRequest& r) { r.conversation_id = bytes(128); }, true},
      {"conversation of 129 bytes", [](TurnRequest& r) { r.conversation_id = bytes(129); }, false},
      {"conversation with a space", [](TurnRequest& r) { r.conversation_id = "conv 1"; }, false},
      {"turn of 128 bytes", [](TurnRequest& r) { r.turn_id = bytes(128); }, true},
      {"turn of 129 bytes", [](TurnRequest& r) { r.turn_id = bytes(129); }, false},
      {"turn with a TAB", [](TurnRequest& r) { r.turn_id = "turn\t1"; }, false},
      {"turn empty", [](TurnRequest& r) { r.turn_id = ""; }, false},
      {"largest epoch", [](TurnRequest& r) { r.active_document->epoch = "18446744073709551615"; }, true},
      {"epoch past 64 bits", [](TurnRequest& r) { r.active_document->epoch = "18446744073709551616"; }, false},
      {"epoch zero", [](TurnRequest& r) { r.active_document->epoch = "0"; }, true},
      {"epoch empty", [](TurnRequest& r) { r.active_document->epoch = ""; }, false},
      {"epoch with a plus", [](TurnRequest& r) { r.active_document->epoch = "+1"; }, false},
      {"epoch with a minus", [](TurnRequest& r) { r.active_document->epoch = "-1"; }, false},
      {"revision with leading zeros", [](TurnRequest& r) { r.active_document->revision = "0041"; }, true},
      {"revision past 64 bits", [](TurnRequest& r) { r.active_document->revision = "99999999999999999999"; }, false},
      {"document id of 129 bytes", [](TurnRequest& r) { r.active_document->id = bytes(129); }, false},
      {"document id blank", [](TurnRequest& r) { r.active_document->id = " "; }, false},
      {"no document", [](TurnRequest& r) { r.active_document.reset(); }, true},
      {"title of spaces", [](TurnRequest& r) { r.context.title = "     "; }, true},
      {"empty title", [](TurnRequest& r) { r.context.title = ""; }, true},
      {"title of 512 bytes", [](TurnRequest& r) { r.context.title = bytes(512); }, true},
      {"title of 513 bytes", [](TurnRequest& r) { r.context.title = bytes(513); }, false},
      {"title with a control", [](TurnRequest& r) { r.context.title = "a\x1b"; }, false},
      {"context of 8,192 bytes",
       [](TurnRequest& r) {
         // Leaves selection as the only member, so the frame {"selection":""} is 16 bytes and
         // 8,176 letters fill the context to 8,192. An x needs no escape, so each one adds a
         // single byte.
         r.context = {};
         r.context.selection = "";
         const std::size_t base = size_of_json(r.context);
         r.context.selection = bytes(8192 - base, 'x');
       },
       true},
      {"context of 8,193 bytes",
       [](TurnRequest& r) {
         r.context = {};
         r.context.selection = "";
         const std::size_t base = size_of_json(r.context);
         r.context.selection = bytes(8193 - base, 'x');
       },
       false},
  };
  // editor_request is needed as the base: the rows for epoch, revision and document id write
  // through active_document, which a plain request leaves empty.
  check_requests(editor_request(), changes);
}

TEST(TurnRules, MessageCountAndSize) {
  // The messages of a request can only reach their limit through large tool
  // results: two assistant messages with four calls each.
  const auto big = [](std::size_t total) {
    // Returns a lambda that holds total by value, because the row runs it after this call has
    // returned.
    return [total](TurnRequest& r) {
      // One question and two rounds of one call message and four results make 11 messages, well
      // under 32, so the size alone decides.
      r.messages = {user("go")};
      for (int round = 0; round < 2; ++round) {
        std::vector<ToolCall> list;
        // The ids run from r0c0 to r1c3; the round is part of them because a call id may not
        // return later in the same request.
        for (int i = 0; i < 4; ++i) list.push_back(call("r" + std::to_string(round) + "c" + std::to_string(i)));
        r.messages.push_back(calls(list));
        // Each result is 24,002 bytes with its quotes, below the 32,768 allowed for one result.
        for (const ToolCall& c : list) r.messages.push_back(tool(c.id, c.name, bytes(24000, 'x')));
      }
      // Refers into the vector, so no message may be added after this line.
      auto& last = std::get<Message::Tool>(r.messages.back().value).result;
      last = "";
      // Measured with the last result empty; the difference to total is then filled with letters.
      // Seven full results take 168,000 bytes of the 196,608, so the last one gets less than
      // 28,700 and keeps within its own limit. total must not be below base, as the subtraction is
      // unsigned.
      const std::size_t base = size_of_json(r.messages);
      last = bytes(total - base, 'x');
    };
  };
  // conversation gives even counts a tool exchange and odd counts plain talk: 32 is 1 + 3 + 28 and
  // 33 is 1 + 32. The 33 messages break no rule but the one on their number.
  std::vector<Change> changes = {
      {"1 message", [](TurnRequest& r) { r.messages = conversation(1); }, true},
      {"31 messages", [](TurnRequest& r) { r.messages = conversation(31); }, true},
      {"32 messages", [](TurnRequest& r) { r.messages = conversation(32); }, true},
      {"33 messages", [](TurnRequest& r) { r.messages = conversation(33); }, false},
      {"no messages", [](TurnRequest& r) { r.messages.clear(); }, false},
      {"messages of 196,608 bytes", big(196608), true},
      {"messages of 196,609 bytes", big(196609), false},
  };
  check_requests(request(), changes);
  // The builders above really are at the sizes they claim.
  TurnRequest r = request();
  // Index 5 is the 196,608-byte row; a row added above it means changing the index.
  changes[5].change(r);
  EXPECT_EQ(size_of_json(r.messages), 196608u);
  EXPECT_EQ(conversation(32).size(), 32u);
  EXPECT_EQ(conversation(33).size(), 33u);
}

TEST(TurnRules, MessageContents) {
  // Text beside calls is refused, and so is a single space: the content must be empty then.
  // Without calls it must have a visible character. A string result counts its two quotes, so
  // 32,766 letters make the 32,768 bytes allowed, and null is a result like any other.
  std::vector<Change> changes = {
      {"user content of 8,192 bytes", [](TurnRequest& r) { r.messages = {user(bytes(8192))}; }, true},
      {"user content of 8,193 bytes", [](TurnRequest& r) { r.messages = {user(bytes(8193))}; }, false},
      {"user content blank", [](TurnRequest& r) { r.messages = {user(" \n ")}; }, false},
      {"user content empty", [](TurnRequest& r) { r.messages = {user("")}; }, false},
      {"user content with TAB, LF and CR", [](TurnRequest& r) { r.messages = {user("a\tb\nc\rd")}; }, true},
      {"user content with DEL", [](TurnRequest& r) { r.messages = {user("a\x7f")}; }, false},
      {"user content with U+0085", [](TurnRequest& r) { r.messages = {user("a\xc2\x85")}; }, false},
      {"assistant content of 8,192 bytes",
       [](TurnRequest& r) { r.messages = {user("a"), say(bytes(8192)), user("b")}; }, true},
      {"assistant content of 8,193 bytes",
       [](TurnRequest& r) { r.messages = {user("a"), say(bytes(8193)), user("b")}; }, false},
      {"assistant without calls blank",
       [](TurnRequest& r) { r.messages = {user("a"), say("  "), user("b")}; }, false},
      {"assistant with calls and empty content",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x")}), tool("x")}; }, true},
      {"assistant with calls and a space",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x")}, " "), tool("x")}; }, false},
      {"assistant with calls and text",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x")}, "let me look"), tool("x")}; }, false},
      {"four calls",
       [](TurnRequest& r) {
         r.messages = {user("a"), calls({call("1"), call("2"), call("3"), call("4")}), tool("1"), tool("2"),
                       tool("3"), tool("4")};
       },
       true},
      {"five calls",
       [](TurnRequest& r) {
         // Every call has its answer, as in the row of four, so the refusal comes from the fifth
         // call alone.
         r.messages = {user("a"), calls({call("1"), call("2"), call("3"), call("4"), call("5")}), tool("1"),
                       tool("2"), tool("3"), tool("4"), tool("5")};
       },
       false},
      {"call with array arguments",
       [](TurnRequest& r) {
         r.messages = {user("a"), calls({call("x", "doc_inspect", Json::array())}), tool("x")};
       },
       false},
      {"call with an unknown tool",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x", "shell")}), tool("x", "shell")}; }, false},
      {"tool result of 32,768 bytes",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x")}), tool("x", "doc_inspect", bytes(32766))}; },
       true},
      {"tool result of 32,769 bytes",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x")}), tool("x", "doc_inspect", bytes(32767))}; },
       false},
      {"tool result of any type",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x")}), tool("x", "doc_inspect", nullptr)}; },
       true},
      {"tool call id with a space",
       [](TurnRequest& r) { r.messages = {user("a"), calls({call("x y")}), tool("x y")}; }, false},
  };
  check_requests(request(), changes);
}

TEST(TurnRules, MessageOrder) {
  // A tool other than doc_inspect, which call and tool use by default, for the rows where the name
  // matters.
  const std::string list(kToolCommandList);
  struct Case {
    const char* what;
    std::vector<Message> messages;
    bool ok;
  };
  // A request starts with the user and ends with the user or with the last awaited result. Calls
  // must be answered at once, in whatever order, each once and under its own tool name; until then
  // no user or assistant message may come between. A call id is used up for the whole request,
  // even after its answer.
  const Case cases[] = {
      {"one user message", {user("a")}, true},
      {"starts with the assistant", {say("hi"), user("a")}, false},
      {"starts with a tool", {tool("x"), user("a")}, false},
      {"ends with a plain assistant message", {user("a"), say("b")}, false},
      {"user, assistant, user", {user("a"), say("b"), user("c")}, true},
      {"user, user", {user("a"), user("b")}, false},
      {"two assistant messages", {user("a"), say("b"), say("c"), user("d")}, false},
      {"calls answered in another order", {user("a"), calls({call("a1"), call("b1")}), tool("b1"), tool("a1")}, true},
      {"calls answered by a user message", {user("a"), calls({call("a1"), call("b1")}), user("x")}, false},
      {"one of two calls left pending", {user("a"), calls({call("a1"), call("b1")}), tool("b1"), user("x")}, false},
      {"ends with a pending call", {user("a"), calls({call("a1"), call("b1")}), tool("a1")}, false},
      {"call id reused after its answer",
       {user("a"), calls({call("a1")}), tool("a1"), calls({call("a1")}), tool("a1")}, false},
      {"call id repeated in one message", {user("a"), calls({call("a1"), call("a1")}), tool("a1"), tool("a1")}, false},
      {"tool answer under another tool name", {user("a"), calls({call("a1")}), tool("a1", list)}, false},
      {"tool answer to an unknown call", {user("a"), calls({call("a1")}), tool("a1"), tool("zz")}, false},
      {"tool answer given twice", {user("a"), calls({call("a1"), call("b1")}), tool("a1"), tool("a1"), tool("b1")},
       false},
      {"assistant message while calls are pending",
       {user("a"), calls({call("a1")}), say("wait"), tool("a1")}, false},
      {"a tool message after a plain assistant message", {user("a"), say("b"), tool("a1")}, false},
      {"a full exchange",
       {user("a"), calls({call("a1", list)}), tool("a1", list), calls({call("a2")}), tool("a2"), say("done"),
        user("again"), calls({call("a3")}), tool("a3")},
       true},
      {"calls answered, then a user message", {user("a"), calls({call("a1")}), tool("a1"), user("b")}, true},
  };
  for (const Case& c : cases) {
    // request() supplies valid fields around the messages, so a refusal can only come from the
    // messages.
    TurnRequest r = request(c.messages);
    const Status s = r.validate();
    EXPECT_EQ(s.ok(), c.ok) << c.what;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), Error::InvalidRequest) << c.what;
    }
  }
}

// Like Change, but the edit starts from a reply that already answers its request.
struct ReplyChange {
  const char* what;
  std::function<void(TurnReply&)> change;
  bool ok;
};

// A reply is checked against the request it answers, so both come in and base must fit request. A
// refusal has to be InvalidReply, where a bad request gives InvalidRequest.
void check_replies(const TurnRequest& request, const TurnReply& base, const std::vector<ReplyChange>& changes) {
  ASSERT_TRUE(base.validate(request).ok());
  for (const ReplyChange& c : changes) {
    TurnReply reply = base;
    c.change(reply);
    const TurnReply before = reply;
    const Status s = reply.validate(request);
    EXPECT_EQ(s.ok(), c.ok) << c.what;
    if (!s.ok()) {
      EXPECT_EQ(s.error(), Error::InvalidReply) << c.what;
    }
    EXPECT_EQ(reply, before) << c.what;
  }
}

TEST(TurnRules, ReplyWithCalls) {
  const TurnRequest r = editor_request();
  // Ids must be exactly turn-1/0, turn-1/1 and so on in list order, so swapped ids fail although
  // both exist. An id of turn-1/00 names the same position but is another text. A reply with calls
  // carries an entirely empty answer and Pending.
  std::vector<ReplyChange> changes = {
      {"four calls", [&](TurnReply& p) { p = ask(r, 4); }, true},
      {"five calls", [&](TurnReply& p) { p = ask(r, 5); }, false},
      {"ids swapped", [](TurnReply& p) { std::swap(p.tool_calls[0].id, p.tool_calls[1].id); }, false},
      {"ids counted from 1",
       [](TurnReply& p) {
         // Consecutive and unique, but counting has to start at 0.
         p.tool_calls[0].id = "turn-1/1";
         p.tool_calls[1].id = "turn-1/2";
       },
       false},
      {"id with a leading zero", [](TurnReply& p) { p.tool_calls[0].id = "turn-1/00"; }, false},
      {"id of another turn", [](TurnReply& p) { p.tool_calls[0].id = "turn-2/0"; }, false},
      {"calls with an answer", [](TurnReply& p) { p.answer = "here"; }, false},
      {"calls with a blank answer", [](TurnReply& p) { p.answer = " "; }, false},
      {"calls with execution none", [](TurnReply& p) { p.execution = Execution::None; }, false},
      {"call to an unknown tool", [](TurnReply& p) { p.tool_calls[1].name = "rm"; }, false},
      {"call with array arguments", [](TurnReply& p) { p.tool_calls[1].arguments = Json::array(); }, false},
      {"call with arguments of 8,192 bytes", [](TurnReply& p) { p.tool_calls[1].arguments = object_of_size(8192); },
       true},
      {"call with arguments of 8,193 bytes", [](TurnReply& p) { p.tool_calls[1].arguments = object_of_size(8193); },
       false},
      {"four calls with arguments past the reply limit",
       [&](TurnReply& p) {
         p = ask(r, 4);
         for (ToolCall& c : p.tool_calls) c.arguments = object_of_size(17000);
       },
       false},
  };
  // Two calls in the base, as the rows edit positions 0 and 1.
  check_replies(r, ask(r, 2), changes);
}

TEST(TurnRules, FinalReply) {
  const TurnRequest r = editor_request();
  // The document is echoed as text: 041 does not answer a request with revision 41. An answer
  // without calls needs visible text, up to 8,192 bytes, where line breaks and TAB pass and the
  // escape character does not. The execution must be None.
  std::vector<ReplyChange> changes = {
      {"version 3", [](TurnReply& p) { p.protocol_version = 3; }, false},
      {"provider with capitals", [](TurnReply& p) { p.provider = "DeepSeek"; }, false},
      {"other provider", [](TurnReply& p) { p.provider = "openai"; }, false},
      {"other conversation", [](TurnReply& p) { p.conversation_id = "conv-2"; }, false},
      {"other turn", [](TurnReply& p) { p.turn_id = "turn-2"; }, false},
      {"turn id with a trailing space", [](TurnReply& p) { p.turn_id = "turn-1 "; }, false},
      {"no document", [](TurnReply& p) { p.active_document.reset(); }, false},
      {"revision with a leading zero", [](TurnReply& p) { p.active_document->revision = "041"; }, false},
      {"other document", [](TurnReply& p) { p.active_document->id = "doc-8"; }, false},
      {"answer of 8,192 bytes", [](TurnReply& p) { p.answer = bytes(8192); }, true},
      {"answer of 8,193 bytes", [](TurnReply& p) { p.answer = bytes(8193); }, false},
      {"answer with line breaks", [](TurnReply& p) { p.answer = "one\r\ntwo\tthree"; }, true},
      {"answer with an escape character", [](TurnReply& p) { p.answer = "a\x1b[0m"; }, false},
      {"blank answer", [](TurnReply& p) { p.answer = " \n"; }, false},
      {"empty answer", [](TurnReply& p) { p.answer = ""; }, false},
      {"final answer pending", [](TurnReply& p) { p.execution = Execution::Pending; }, false},
  };
  check_replies(r, answer(r), changes);

  // A reply with a document to a request without one fails.
  const TurnRequest plain = request();
  TurnReply reply = answer(plain);
  // Passes while neither side has a document, so the failure that follows is due to the document
  // alone.
  EXPECT_TRUE(reply.validate(plain).ok());
  reply.active_document = ActiveDocument{"doc-7", "3", "41"};
  EXPECT_EQ(reply.validate(plain).error(), Error::InvalidReply);
}

}  // namespace
}  // namespace native_auth::scoped::action
