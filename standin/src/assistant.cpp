// The stand-in assistant service: the scripted turn route.
#include "standin/assistant.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

namespace standin {

namespace action = native_auth::scoped::action;
using action::Json;
using action::Message;
using action::ToolCall;
using action::TurnReply;
using action::TurnRequest;

namespace {

// Answers assistant turns from a fixed script, chosen by keywords in the last user message, in
// Thai when that message has Thai letters and in English otherwise. No conversation is remembered
// between requests: the script works out how far a turn has got from the messages the request
// carries, asking for tool calls first and wording their results once they come back. A request
// passes authorization, then parsing, then the queue of programmed entries, and reaches the script
// only if no programmed reply takes its place. Handlers run on the server's threads, so the
// counters, the log and that queue sit in one State behind one mutex.
constexpr std::string_view kTurnRoute = "/api/native-assistant/v2/turn";
// The service reads at most this much of a request.
constexpr std::size_t kMaxRequestBody = 1024 * 1024;

// Table order decides when a question names several apps: app_in returns the first key found here,
// so "film or photo" gives "photo".
constexpr std::string_view kAppKeys[] = {"photo", "film", "vector", "light", "motion", "audio", "design", "pdf",
                                         "fig", "texture", "material", "word", "deck", "cad", "grid", "anything"};

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 Thai text pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Matches substrings, not words, so "versions" counts as "version". Thai needs this because its
// words are written without spaces between them.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(haystack, n); });
}

// Thai script: U+0E00 to U+0E7F, encoded E0 B8 80 to E0 B9 BF.
bool has_thai(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    // The lead byte E0 is shared by other scripts, so the second byte must settle it: U+0E01 is E0
    // B8 81.
    if (static_cast<unsigned char>(s[i]) == 0xE0) {
      const auto b = static_cast<unsigned char>(s[i + 1]);
      if (b == 0xB8 || b == 0xB9) return true;
    }
  }
  return false;
}

// Expects lower-case text. An underscore joins words, while bytes of Thai letters do not, so a key
// written directly after Thai text is still found.
bool is_word_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Whether `word` occurs in the lower-case `text` with no ASCII letter or
// digit right before or after it.
bool has_word(std::string_view text, std::string_view word) {
  // A rejected hit moves the search on by one byte instead of ending it: in "config fig" the hit
  // at 3 fails because of the "n" before it, and the one at 7 succeeds.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool start = at == 0 || !is_word_byte(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool finish = end == text.size() || !is_word_byte(text[end]);
    if (start && finish) return true;
  }
  return false;
}

std::optional<std::string> app_in(std::string_view lowered) {
  for (const std::string_view key : kAppKeys) {
    if (has_word(lowered, key)) return std::string(key);
  }
  return std::nullopt;
}

// Only the first letter changes: "photo" gives "Photo" and "pdf" gives "Pdf".
std::string display(std::string_view key) {
  std::string name(key);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

std::string text_of(const Json& v) {
  if (!v.is_string()) return {};
  const auto& s = v.get_ref<const Json::string_t&>();
  return {s.data(), s.size()};
}

// The pointer refers into `v` and is good only while `v` lives unchanged. A value that is not an
// object gives null like a missing key, so callers need no type check first.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto& members = v.get_ref<const Json::object_t&>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// A missing member, a member that is not a string and an empty string all come back as empty text.
std::string member_text(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m != nullptr ? text_of(*m) : std::string();
}

// An answer that passes the text rule: control characters other than TAB,
// LF and CR become spaces, and it is cut to the answer limit on a character
// boundary.
std::string clean_answer(std::string text) {
  for (char& c : text) {
    // The unsigned cast matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
    // pass the `< 0x20` test and be overwritten.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') || b == 0x7F) c = ' ';
  }
  // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // Both bytes are replaced, since a lone continuation byte would leave invalid UTF-8. U+0085
    // (C2 85) becomes two spaces, while the no-break space (C2 A0) stays.
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      text[i] = ' ';
      text[i + 1] = ' ';
    }
  }
  if (text.size() > action::kMaxAnswer) {
    // If the first byte to be dropped is a continuation byte, the cut moves back to its lead byte.
    // A three-byte Thai letter that starts one byte before the limit is therefore dropped whole.
    std::size_t cut = action::kMaxAnswer;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// ---- reading a request ----

bool read_message(const Json& v, std::vector<Message>& out) {
  // The role is read ahead of the other fields because it decides which of them the message must
  // have. `out` grows only after a message has been read completely; a missing or unknown role
  // returns false.
  const std::string role = member_text(v, "role");
  std::string ignored;
  if (role == "user") {
    Message::User m;
    if (!host::json::Fields(v).get("role", ignored).get("content", m.content).ok()) return false;
    out.emplace_back(std::move(m));
    return true;
  }
  if (role == "assistant") {
    Message::Assistant m;
    std::optional<std::vector<ToolCall>> calls;
    if (!host::json::Fields(v).get("role", ignored).get("content", m.content).opt("toolCalls", calls, ToolCall::read).ok()) {
      return false;
    }
    if (calls) m.tool_calls = std::move(*calls);
    out.emplace_back(std::move(m));
    return true;
  }
  if (role == "tool") {
    Message::Tool m;
    if (!host::json::Fields(v)
             .get("role", ignored)
             .get("callId", m.call_id)
             .get("name", m.name)
             .get("result", m.result)
             .ok()) {
      return false;
    }
    out.emplace_back(std::move(m));
    return true;
  }
  return false;
}

// ---- the script ----

const Message::User* last_user(const TurnRequest& r) {
  // The result points into `r.messages`, and is null when the employee has said nothing.
  for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it) {
    if (const auto* u = std::get_if<Message::User>(&it->value)) return u;
  }
  return nullptr;
}

// The tool calls of this turn's question so far, each with its result when
// one came back: every call made after the employee's last message.
struct Done {
  ToolCall call;
  // Borrowed from the request's messages, so a Done must not outlive the request. Null means that
  // no result has arrived.
  const Json* result = nullptr;
};

std::vector<Done> done_since_question(const TurnRequest& r) {
  std::vector<Done> done;
  std::size_t start = 0;
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    // Ends one past the last user message, so a new question starts with an empty list. With no
    // user message it stays 0 and the whole history counts.
    if (std::holds_alternative<Message::User>(r.messages[i].value)) start = i + 1;
  }
  for (std::size_t i = start; i < r.messages.size(); ++i) {
    if (const auto* a = std::get_if<Message::Assistant>(&r.messages[i].value)) {
      for (const ToolCall& c : a->tool_calls) done.push_back({c, nullptr});
    } else if (const auto* t = std::get_if<Message::Tool>(&r.messages[i].value)) {
      // Results are paired by call id, not by position: calls A and B followed by a result for B
      // leave A null. A later result for the same id replaces the earlier one, and one that
      // matches no call is dropped.
      for (Done& d : done) {
        if (d.call.id == t->call_id) d.result = &t->result;
      }
    }
  }
  return done;
}

TurnReply reply_to(const TurnRequest& r) {
  TurnReply reply;
  reply.protocol_version = action::kProtocolVersion;
  reply.provider = std::string(action::kProvider);
  reply.conversation_id = r.conversation_id;
  reply.turn_id = r.turn_id;
  reply.active_document = r.active_document;
  return reply;
}

TurnReply final_answer(const TurnRequest& r, std::string text) {
  TurnReply reply = reply_to(r);
  reply.answer = clean_answer(std::move(text));
  // Text that still fails the rule after cleaning gives way to a fixed answer, so the turn can
  // end.
  if (!action::text(reply.answer, action::kMaxAnswer, false)) reply.answer = "OK";
  reply.execution = action::Execution::None;
  return reply;
}

TurnReply calling(const TurnRequest& r, std::vector<std::pair<std::string_view, Json>> calls) {
  TurnReply reply = reply_to(r);
  reply.execution = action::Execution::Pending;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Each id is made from the turn id and the call's position, counted from 0. The tool message
    // must carry it back as its call id for done_since_question to pair the two.
    reply.tool_calls.push_back(ToolCall{action::call_id(r.turn_id, i), std::string(calls[i].first), calls[i].second});
  }
  return reply;
}

// Builds arguments such as {"id": "hub.openApp", "params": {"appId": "photo"}}. hub_results and
// editor_turn later read "id" back from the call to learn which command ran.
Json run(std::string_view command, Json params) {
  Json args = Json::object();
  args["id"] = std::string(command);
  args["params"] = std::move(params);
  return args;
}

Json app_params(const std::string& app) {
  Json params = Json::object();
  params["appId"] = app;
  return params;
}

// The text of a failed tool result ({"ok": false, "error": text}), if it
// is one.
std::optional<std::string> failure(const Json* result) {
  // A missing result counts as a failure, which is why callers may dereference the result once
  // this returns nothing.
  if (result == nullptr) return "no result";
  const Json* ok = member(*result, "ok");
  // Only an explicit false is a failure; a result with no "ok", or with one that is not a boolean,
  // is taken as success.
  if (ok != nullptr && ok->is_boolean() && !ok->get<bool>()) {
    std::string error = member_text(*result, "error");
    return error.empty() ? std::string("failed") : error;
  }
  return std::nullopt;
}

// ---- the hub ----

TurnReply hub_question(const TurnRequest& r, std::string_view question) {
  const bool thai = has_thai(question);
  const std::string lowered = lower(question);
  const std::optional<std::string> app = app_in(lowered);
  // Opening is tested first and wins over the status words. "open" must stand as a word, so
  // "reopen" does not trigger it.
  if (has_word(lowered, "open") || contains(question, "เปิด")) {
    if (app) return calling(r, {{action::kToolCommandRun, run("hub.openApp", app_params(*app))}});
    return final_answer(r, thai ? "ต้องการเปิดแอปไหน ระบุชื่อแอป เช่น Photo หรือ Film"
                                : "Which app should I open? Name one, for example Photo or Film.");
  }
  const bool status = contains_any(lowered, {"status", "installed", "version"}) ||
                      contains_any(question, {"สถานะ", "ติดตั้ง", "เวอร์ชัน"});
  if (status && app) return calling(r, {{action::kToolCommandRun, run("hub.apps.status", app_params(*app))}});
  // A status question that names no app falls through to the list: "Which versions are installed?"
  // runs hub.apps.list, while "Is Photo installed?" has already left for hub.apps.status.
  if (status || contains_any(lowered, {"app", "list", "inventory"}) || contains_any(question, {"แอป", "รายการ"})) {
    return calling(r, {{action::kToolCommandRun, run("hub.apps.list", Json::object())}});
  }
  return final_answer(r, thai ? "ฉันช่วยดูรายการแอป สถานะการติดตั้ง และเปิดแอปที่ติดตั้งแล้วได้"
                              : "I can list the apps, tell you whether one is installed, and open an installed app.");
}

std::string describe_list(const Json& result, bool thai) {
  std::vector<std::string> installed;
  std::size_t total = 0;
  if (const Json* apps = member(result, "apps"); apps != nullptr && apps->is_array()) {
    for (const Json& a : *apps) {
      // Every entry counts towards the total, whatever it holds. One installed app with id
      // "photo", no name and version "2.1", beside one not installed, gives "2 apps, 1 installed:
      // Photo 2.1."
      ++total;
      const Json* yes = member(a, "installed");
      if (yes != nullptr && yes->is_boolean() && yes->get<bool>()) {
        std::string entry = member_text(a, "name");
        if (entry.empty()) entry = display(member_text(a, "id"));
        const std::string version = member_text(a, "version");
        if (!version.empty()) entry += " " + version;
        installed.push_back(entry);
      }
    }
  }
  std::string list;
  for (const std::string& e : installed) list += (list.empty() ? "" : ", ") + e;
  if (thai) {
    return "มีแอปทั้งหมด " + std::to_string(total) + " แอป ติดตั้งแล้ว " + std::to_string(installed.size()) +
           " แอป" + (list.empty() ? "" : ": " + list);
  }
  return std::to_string(total) + " apps, " + std::to_string(installed.size()) + " installed" +
         (list.empty() ? "." : ": " + list + ".");
}

std::string describe_status(const Json& result, bool thai) {
  const std::string name = display(member_text(result, "appId"));
  const Json* yes = member(result, "installed");
  // A missing or non-boolean "installed" reads as not installed, and the version is then left out
  // of the answer.
  const bool installed = yes != nullptr && yes->is_boolean() && yes->get<bool>();
  const std::string version = member_text(result, "version");
  if (thai) {
    return installed ? name + " ติดตั้งแล้ว เวอร์ชัน " + version : name + " ยังไม่ได้ติดตั้ง";
  }
  return installed ? name + " is installed, version " + version + "." : name + " is not installed.";
}

// Writes one line per call, in the order the calls were made, and ends the turn. The hub therefore
// asks for tools at most once per question.
TurnReply hub_results(const TurnRequest& r, std::string_view question, const std::vector<Done>& done) {
  const bool thai = has_thai(question);
  std::string text;
  for (const Done& d : done) {
    if (!text.empty()) text += "\n";
    const Json* command = member(d.call.arguments, "id");
    const std::string id = command != nullptr ? text_of(*command) : std::string();
    // This test must come first: the branches below dereference `d.result`, which is null when no
    // result came.
    if (const std::optional<std::string> error = failure(d.result)) {
      text += (thai ? "ทำคำสั่งไม่สำเร็จ: " : "That did not work: ") + *error;
    } else if (id == "hub.apps.list") {
      text += describe_list(*d.result, thai);
    } else if (id == "hub.apps.status") {
      text += describe_status(*d.result, thai);
    } else if (id == "hub.openApp") {
      const std::string name = display(member_text(*d.result, "appId"));
      text += thai ? "ส่งคำขอเปิด " + name + " แล้ว" : "I asked the system to open " + name + ".";
    } else {
      text += thai ? "ได้ผลลัพธ์แล้ว" : "Done.";
    }
  }
  return final_answer(r, text);
}

// ---- an editor ----

// Every "id" text of the objects inside a command list result.
void command_ids(const Json& v, std::vector<std::string>& out) {
  // Collects ids at any depth, an object's own before those nested in it, so the result need not
  // have a fixed layout. Duplicates are kept. For a body parsed by read_request, the parser's
  // depth limit also bounds this recursion.
  if (v.is_object()) {
    if (const Json* id = member(v, "id"); id != nullptr && id->is_string()) out.push_back(text_of(*id));
    for (const Json& m : v) command_ids(m, out);
  } else if (v.is_array()) {
    for (const Json& e : v) command_ids(e, out);
  }
}

// The command the employee named: its whole id, or its last part as a word.
std::optional<std::string> named_command(std::string_view lowered, const std::vector<std::string>& ids) {
  // All whole ids are tried before any last part. With "layer.add" and "mask.add", the question
  // "run mask.add" must choose the second, yet the word "add" alone would already match the first.
  for (const std::string& id : ids) {
    if (contains(lowered, lower(id))) return id;
  }
  for (const std::string& id : ids) {
    // An id without a dot is its own last part. One that ends in a dot has an empty last part and
    // is skipped.
    const std::string tail = lower(id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1));
    if (!tail.empty() && has_word(lowered, tail)) return id;
  }
  return std::nullopt;
}

// Parameters written in the question as a JSON object, else {}.
Json params_in(std::string_view question) {
  // Spans the first "{" to the last "}", so nested objects stay whole. Text that does not parse as
  // an object gives empty parameters, not an error.
  const std::size_t open = question.find('{');
  const std::size_t close = question.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    if (std::optional<Json> v = host::json::parse(question.substr(open, close - open + 1)); v && v->is_object()) {
      return std::move(*v);
    }
  }
  return Json::object();
}

TurnReply editor_turn(const TurnRequest& r, std::string_view question, const std::vector<Done>& done) {
  const bool thai = has_thai(question);
  // First of up to three rounds: inspect and list, then run the named command, then report. Each
  // later round recognises itself by the calls already in `done`.
  if (done.empty()) {
    return calling(r, {{action::kToolDocInspect, Json::object()}, {action::kToolCommandList, Json::object()}});
  }
  // Looked for before the command list is used, because the earlier list call is still in `done`.
  // Without this order the question would name the same command again and run it every round.
  const auto ran = std::find_if(done.begin(), done.end(), [](const Done& d) { return d.call.name == action::kToolCommandRun; });
  if (ran != done.end()) {
    const std::string id = member_text(ran->call.arguments, "id");
    if (const std::optional<std::string> error = failure(ran->result)) {
      return final_answer(r, (thai ? "ทำคำสั่ง " + id + " ไม่สำเร็จ: " : "Running " + id + " failed: ") + *error);
    }
    return final_answer(r, thai ? "ทำคำสั่ง " + id + " แล้ว" : "Ran " + id + ".");
  }
  std::vector<std::string> ids;
  std::string title = r.context.title.value_or("");
  for (const Done& d : done) {
    // A failed or unanswered call adds no ids, so a failed listing ends in the answer that shows
    // no commands.
    if (d.result == nullptr || failure(d.result)) continue;
    if (d.call.name == action::kToolCommandList) command_ids(*d.result, ids);
  }
  if (const std::optional<std::string> id = named_command(lower(question), ids)) {
    // Matching uses the lowered question, but the parameters come from the original so that their
    // keys and texts keep their case.
    return calling(r, {{action::kToolCommandRun, run(*id, params_in(question))}});
  }
  std::string list;
  for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + id;
  if (thai) {
    return final_answer(r, "เอกสาร \"" + title + "\" เปิดอยู่ คำสั่งที่ใช้ได้: " + (list.empty() ? "-" : list));
  }
  return final_answer(r, "The open document is \"" + title + "\". Commands: " + (list.empty() ? "none" : list) + ".");
}

}  // namespace

struct AssistantServer::State {
  mutable std::mutex mutex;
  // Replies and changes share one queue, so they are used in the order they were programmed,
  // whichever kind each is.
  std::deque<std::variant<Reply, Change>> programmed;
  std::size_t turns = 0;
  // Holds requests that were authorized and readable, including those that validate() then
  // refuses. `turns` also counts the rest.
  std::vector<TurnRequest> requests;
};

AssistantServer::AssistantServer() : AssistantServer(Options{}) {}
AssistantServer::AssistantServer(Options options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}
AssistantServer::~AssistantServer() = default;

void AssistantServer::install(Server& server) {
  // The route captures `this`, so the object must outlive the server or at least its routes.
  server.add(Route{"POST", std::string(kTurnRoute), [this](const Received& r) { return answer(r); }});
}

void AssistantServer::queue(Reply reply) {
  const std::lock_guard lock(state_->mutex);
  state_->programmed.emplace_back(std::move(reply));
}

void AssistantServer::change(Change change) {
  const std::lock_guard lock(state_->mutex);
  state_->programmed.emplace_back(std::move(change));
}

Reply AssistantServer::json(int status, std::string body) {
  return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

Reply AssistantServer::ok(const TurnReply& reply) {
  const std::optional<host::SecureString> text = action::to_json(reply);
  // If the reply cannot be written as JSON, the body is a lone "{", which a client cannot parse,
  // still with status 200.
  return json(200, text ? std::string(text->data(), text->size()) : std::string("{"));
}

std::optional<TurnRequest> AssistantServer::read_request(std::string_view body) {
  // The depth limit is one below kRefusedDepth, so a body nested that deep is refused here as
  // unreadable.
  const std::optional<Json> value = host::json::parse(
      body, host::json::Limits{.max_bytes = kMaxRequestBody, .max_depth = action::kRefusedDepth - 1});
  if (!value) return std::nullopt;
  TurnRequest r;
  Json messages;
  // Checks shape only; the caller runs validate() on the values. The messages are taken as raw
  // JSON because their fields depend on each one's role, and one bad message refuses the whole
  // request.
  if (!host::json::Fields(*value)
           .get("protocolVersion", r.protocol_version)
           .get("app", r.app)
           .get("version", r.version)
           .get("conversationId", r.conversation_id)
           .get("turnId", r.turn_id)
           .opt("activeDocument", r.active_document, action::ActiveDocument::read)
           .get("context", r.context, action::Context::read)
           .get("messages", messages)
           .ok() ||
      !messages.is_array()) {
    return std::nullopt;
  }
  for (const Json& m : messages) {
    if (!read_message(m, r.messages)) return std::nullopt;
  }
  return r;
}

TurnReply AssistantServer::script(const TurnRequest& request) {
  // Without a user message the question is empty text, which at the hub leads to the English help
  // answer.
  const Message::User* question = last_user(request);
  const std::string_view text = question != nullptr ? std::string_view(question->content) : std::string_view();
  const std::vector<Done> done = done_since_question(request);
  // Editors go to editor_turn even before any call, since it handles its own first round; only the
  // hub has separate functions for question and results.
  if (request.app != action::kDesktopApp) return editor_turn(request, text, done);
  if (done.empty()) return hub_question(request, text);
  return hub_results(request, text, done);
}

Reply AssistantServer::answer(const Received& received) {
  std::optional<std::variant<Reply, Change>> next;
  {
    const std::lock_guard lock(state_->mutex);
    // Counted before authorization, so refused calls are included.
    ++state_->turns;
  }
  // The callback runs outside the lock, so it may take its time or call back into this object. A
  // 401 returns before the queue is touched and leaves the programmed entries for later turns.
  if (options_.authorize && !options_.authorize(received)) {
    return json(401, R"({"error":"unauthorized"})");
  }
  std::optional<TurnRequest> request = read_request(received.body);
  {
    // Logging and taking the next entry share one lock, so concurrent readable turns take entries
    // in the order they are logged. An unreadable request is not logged but still uses up an
    // entry.
    const std::lock_guard lock(state_->mutex);
    if (request) state_->requests.push_back(*request);
    if (!state_->programmed.empty()) {
      next = std::move(state_->programmed.front());
      state_->programmed.pop_front();
    }
  }
  if (next) {
    // A programmed reply goes out even for an unreadable body. A change stays in `next`, and is
    // spent without effect if the request is then refused with 400.
    if (auto* reply = std::get_if<Reply>(&*next)) return std::move(*reply);
  }
  if (!request || !request->validate()) return json(400, R"({"error":"invalid_request"})");
  TurnReply reply = script(*request);
  // Checked before the change is applied, so that a test can send a reply that breaks the
  // protocol; checking afterwards would turn it into this 500.
  if (!reply.validate(*request)) return json(500, R"({"error":"script"})");  // a fault of the script itself
  if (next) std::get<Change>(*next)(reply);
  return ok(reply);
}

std::size_t AssistantServer::turns() const {
  const std::lock_guard lock(state_->mutex);
  return state_->turns;
}

std::vector<TurnRequest> AssistantServer::requests() const {
  const std::lock_guard lock(state_->mutex);
  // Returns a copy made under the lock, so the caller can read it while further turns arrive.
  return state_->requests;
}

}  // namespace standin
