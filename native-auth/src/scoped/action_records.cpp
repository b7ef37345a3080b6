// Writing and strict reading of the assistant turn records.
#include "native_auth/action.h"

namespace native_auth::scoped::action {

namespace {

// Turns turn requests, replies and their parts into JSON through a streaming writer, and reads
// replies back field by field. The write overloads nest: a request writes its document, context
// and messages, and a message writes its tool calls. Reading goes from TurnReply::parse to read,
// which passes the nested records to their own readers. These functions deal with shape and types
// alone; lengths, ids and message order are left to the validate methods.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An empty list gives [], not null. The caller must have written the key already.
void write_calls(host::json::Writer& out, const std::vector<ToolCall>& calls) {
  out.begin_array();
  for (const ToolCall& call : calls) {
    write(out, call);
  }
  out.end_array();
}

// Writes null for no document, so the key its caller has just written always gets a value.
void write_document(host::json::Writer& out, const std::optional<ActiveDocument>& document) {
  if (document) {
    write(out, *document);
  } else {
    out.null();
  }
}

}  // namespace

// ---- writing ----

void write(host::json::Writer& out, const ActiveDocument& document) {
  // Epoch and revision go out as JSON strings, with their digits unchanged, and not as numbers.
  out.begin_object();
  out.key("id").text(document.id);
  out.key("epoch").text(document.epoch);
  out.key("revision").text(document.revision);
  out.end_object();
}

// Absent fields are left out altogether, so a context with nothing set becomes {}. A field that is
// set but empty or false is still written: dirty = false gives {"dirty":false}.
void write(host::json::Writer& out, const Context& context) {
  out.begin_object();
  if (context.title) {
    out.key("title").text(*context.title);
  }
  if (context.selection) {
    out.key("selection").value(*context.selection);
  }
  if (context.playhead) {
    out.key("playhead").value(*context.playhead);
  }
  if (context.dirty) {
    out.key("dirty").boolean(*context.dirty);
  }
  out.end_object();
}

void write(host::json::Writer& out, const ToolCall& call) {
  out.begin_object();
  out.key("id").text(call.id);
  out.key("name").text(call.name);
  out.key("arguments").value(call.arguments);
  out.end_object();
}

void write(host::json::Writer& out, const Message& message) {
  out.begin_object();
  // std::visit needs a handler for every kind of message, so a new kind added to the variant does
  // not compile until it gets its own lambda here.
  std::visit(Overloaded{
                 [&](const Message::User& m) {
                   out.key("role").text("user");
                   out.key("content").text(m.content);
                 },
                 [&](const Message::Assistant& m) {
                   out.key("role").text("assistant");
                   out.key("content").text(m.content);
                   // The key appears only when there are calls, whereas a TurnReply writes
                   // toolCalls even when the list is empty.
                   if (!m.tool_calls.empty()) {
                     out.key("toolCalls");
                     write_calls(out, m.tool_calls);
                   }
                 },
                 [&](const Message::Tool& m) {
                   out.key("role").text("tool");
                   out.key("callId").text(m.call_id);
                   out.key("name").text(m.name);
                   out.key("result").value(m.result);
                 },
             },
             message.value);
  out.end_object();
}

void write(host::json::Writer& out, const std::vector<Message>& messages) {
  out.begin_array();
  for (const Message& message : messages) {
    write(out, message);
  }
  out.end_array();
}

void write(host::json::Writer& out, const TurnRequest& request) {
  // The writer emits keys in the order of these calls, and each key must be followed by exactly
  // one value. That is why the nested writes come directly after their key.
  out.begin_object();
  out.key("protocolVersion").uint(request.protocol_version);
  out.key("app").text(request.app);
  out.key("version").text(request.version);
  out.key("conversationId").text(request.conversation_id);
  out.key("turnId").text(request.turn_id);
  out.key("activeDocument");
  write_document(out, request.active_document);
  out.key("context");
  write(out, request.context);
  out.key("messages");
  write(out, request.messages);
  out.end_object();
}

void write(host::json::Writer& out, const TurnReply& reply) {
  out.begin_object();
  out.key("protocolVersion").uint(reply.protocol_version);
  out.key("provider").text(reply.provider);
  out.key("conversationId").text(reply.conversation_id);
  out.key("turnId").text(reply.turn_id);
  out.key("activeDocument");
  write_document(out, reply.active_document);
  out.key("answer").text(reply.answer);
  // Written even when empty, as TurnReply::read asks for this key with get and not opt.
  out.key("toolCalls");
  write_calls(out, reply.tool_calls);
  out.key("execution");
  write(out, reply.execution);
  out.end_object();
}

void write(host::json::Writer& out, Execution execution) {
  // The word is looked up before anything is written, so an enum value outside the known states
  // never reaches the text branch as "".
  const std::string_view word = execution_text(execution);
  if (word.empty()) {
    out.value(Json::binary({}));  // not a known state: the writer fails
    return;
  }
  out.text(word);
}

// The switch has no default, which lets a compiler warn about a state that was added but not
// handled. A value cast from outside the enum falls through to the empty result. read_execution
// must know the same words.
std::string_view execution_text(Execution execution) {
  switch (execution) {
    case Execution::Pending:
      return "pending";
    case Execution::None:
      return "none";
  }
  return {};
}

// ---- reading ----

bool read_execution(const Json& value, Execution& out) {
  // This test has to come first: get_ref throws when the value is not of the type asked for.
  if (!value.is_string()) {
    return false;
  }
  const auto& word = value.get_ref<const Json::string_t&>();
  const std::string_view w(word.data(), word.size());
  if (w == "pending") {
    out = Execution::Pending;
    return true;
  }
  if (w == "none") {
    out = Execution::None;
    return true;
  }
  // The match is exact, so "Pending" or "" is refused, and out is left untouched.
  return false;
}

// All three fields are required. Whether the counters hold digits is not looked at here.
bool ActiveDocument::read(const Json& value, ActiveDocument& out) {
  return host::json::Fields(value).get("id", out.id).get("epoch", out.epoch).get("revision", out.revision).ok();
}

// Every field is optional, so {} reads as a context with nothing set.
bool Context::read(const Json& value, Context& out) {
  return host::json::Fields(value)
      .opt("title", out.title)
      .opt("selection", out.selection)
      .opt("playhead", out.playhead)
      .opt("dirty", out.dirty)
      .ok();
}

// The arguments are taken as any JSON value; ToolCall::valid later insists on an object.
bool ToolCall::read(const Json& value, ToolCall& out) {
  return host::json::Fields(value).get("id", out.id).get("name", out.name).get("arguments", out.arguments).ok();
}

// The document is optional here, while the answer, the tool calls and the execution state are
// required even when they say nothing, as in "" and []. The list and the document are read through
// the readers named in their lines.
bool TurnReply::read(const Json& value, TurnReply& out) {
  return host::json::Fields(value)
      .get("protocolVersion", out.protocol_version)
      .get("provider", out.provider)
      .get("conversationId", out.conversation_id)
      .get("turnId", out.turn_id)
      .opt("activeDocument", out.active_document, ActiveDocument::read)
      .get("answer", out.answer)
      .get("toolCalls", out.tool_calls, ToolCall::read)
      .get("execution", out.execution, read_execution)
      .ok();
}

std::optional<TurnReply> TurnReply::parse(std::span<const std::uint8_t> body) {
  // The reply's size is checked by its caller; the depth limit is the
  // record's own.
  const host::json::Limits limits{.max_bytes = body.size(), .max_depth = kRefusedDepth - 1};
  // With the limit set to the body's own size, the parser can refuse it for its depth or its
  // syntax but not for its length.
  std::optional<Json> value = host::json::parse(body, limits);
  if (!value) {
    return std::nullopt;
  }
  TurnReply reply;
  // A failed read may have filled some fields already; the local reply is dropped so that no
  // half-read record gets out.
  if (!read(*value, reply)) {
    return std::nullopt;
  }
  return reply;
}

std::optional<TurnReply> TurnReply::parse(std::string_view body) { return parse(host::bytes_of(body)); }

}  // namespace native_auth::scoped::action
