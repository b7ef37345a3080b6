// The tool step: the calls of one assistant reply carried out one after
// another against the hub or the connected editor, recorded, reported as
// steps and answered with tool messages.
#include "assistant/agent.h"
#include "assistant/agent_job.h"
#include "assistant/agent_texts.h"
#include "assistant/hub_tools.h"
#include "host/crypto.h"

namespace assistant {

namespace {

// Only a real JSON boolean counts: a value that is not an object, a missing key, 1 or "true" all
// read as false, so results of any shape can be tested without a throw.
bool flag(const Json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The pointer leads into `object`, so it holds only while that value lives unchanged; nullptr
// covers a missing key and a value that is not a string.
const Json::string_t* member_text(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const Json::string_t&>() : nullptr;
}

// The editor waits for the employee: "pendingUserInput" at the top level or
// inside "result".
bool pending(const Json& result) {
  if (flag(result, "pendingUserInput")) return true;
  if (!result.is_object()) return false;
  auto inner = result.find("result");
  return inner != result.end() && flag(*inner, "pendingUserInput");
}

Json failed(std::string_view text) {
  Json r = Json::object();
  r["error"] = std::string(text);
  r["ok"] = false;
  return r;
}

// SHA-256 of the compact JSON of [name, arguments], in lower-case hex.
std::optional<std::string> digest(const ToolCall& call) {
  // The name is hashed together with the arguments, so the same arguments under another tool name
  // give another digest.
  Json pair = Json::array();
  pair.push_back(Json(std::string(call.name)));
  pair.push_back(call.arguments);
  const std::optional<host::SecureString> json = native_auth::scoped::action::to_json(pair);
  if (!json) return std::nullopt;
  const auto hash = host::crypto::sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(json->data()), json->size()));
  if (!hash) return std::nullopt;
  return host::crypto::to_hex(*hash);
}

// The order of the tests decides: waiting wins over "ok", a launch wins over the editor's own
// label, and the fixed texts come last.
std::string label(const ToolCall& call, const Json& result) {
  if (pending(result)) return std::string(texts::LABEL_WAITING);
  if (flag(result, "ok")) {
    if (flag(result, "launchRequested")) return std::string(texts::LABEL_LAUNCH);
    if (const auto* l = member_text(result, "commandLabel");
        l && native_auth::scoped::action::text(*l, SIZE_MAX, /*allow_blank=*/false)) {
      return std::string(*l);
    }
    if (call.name == native_auth::scoped::action::kToolDocInspect) return std::string(texts::LABEL_INSPECTED);
    if (call.name == native_auth::scoped::action::kToolCommandList) return std::string(texts::LABEL_LISTED);
    // An "id" of "edit.undo" gives LABEL_UNDONE; a missing or unlisted id falls through to
    // LABEL_RAN.
    const Json::string_t* id = member_text(call.arguments, "id");
    if (id && *id == "file.newBin") return std::string(texts::LABEL_NEW_BIN);
    if (id && *id == "edit.undo") return std::string(texts::LABEL_UNDONE);
    if (id && *id == "file.save") return std::string(texts::LABEL_SAVED);
    return std::string(texts::LABEL_RAN);
  }
  if (const auto* e = member_text(result, "error")) return std::string(*e);
  return std::string(texts::LABEL_FAILED);
}

}  // namespace

// With target_ 0 the hub serves the call, and its error becomes an ordinary result with "ok"
// false, so the next call still runs. On the editor path an error is returned as a failure, which
// makes tool_step skip the remaining calls.
packages::Result<Json> Agent::carry_out(JobState& job, const ToolCall& call, const std::vector<AppSnapshot>& apps) {
  if (target_ == 0) {
    packages::Result<Json> served = manager(call, apps, services_.launch);
    Json result = served ? std::move(served.value()) : failed(served.error());
    emit_workspace(job.job.serial, job.events, result);
    return result;
  }
  if (!document_) return packages::fail(std::string(texts::NO_DOCUMENT));
  if (!bridge_) return packages::fail(std::string(texts::NOT_CONNECTED));
  // The reply has passed the turn rules (one of the three tools, an
  // argument object of bounded size, the call id "turnId/index"), and the
  // bridge checks the call again before anything is sent; what a command id
  // means is the editor's to decide.
  auto ran = bridge_->execute_with_stop(call, *document_, *job.job.stop);
  if (!ran) return packages::fail(std::string(texts::EDITOR_NO_ANSWER));
  native_auth::local_action::BridgeReply& reply = ran.value();
  // This comparison must come before the assignments below, so that a reply from another version
  // or instance never replaces the stored document and context.
  if (reply.app_version != version_ || reply.peer_instance != peer_instance_) {
    return packages::fail(std::string(texts::EDITOR_CHANGED));
  }
  // The next call of the same reply is sent with the document this one left active.
  document_ = reply.active_document;
  context_ = reply.context;
  emit_workspace(job.job.serial, job.events, reply.result);
  return std::move(reply.result);
}

// The first loop runs the calls, the second reports them. Each call gets exactly one result,
// skipped ones included, so results[i] belongs to calls[i] and each call id is answered in the
// history.
Agent::StepOutcome Agent::tool_step(JobState& job, const std::vector<ToolCall>& calls) {
  StepOutcome outcome;
  history_.emplace_back(Message::Assistant{"", calls});
  const std::vector<AppSnapshot> apps = inventory(services_.launch.folders);

  std::vector<Json> results;
  results.reserve(calls.size());
  for (const ToolCall& call : calls) {
    Json result;
    // Once a reason is set, no further call runs. If the second of three calls fails, the third
    // gets the same error text plus "skipped".
    if (outcome.stop_reason) {
      result = failed(*outcome.stop_reason);
      result["skipped"] = true;
    } else {
      packages::Result<Json> found = [&]() -> packages::Result<Json> {
        if (packages::Status s = check(job.job, *job.monitor, job.admission); !s) return packages::fail(s.error());
        const std::optional<std::string> d = digest(call);
        if (!d) return packages::fail(std::string(texts::CALL_UNREADABLE));
        // A repeated id with the same digest gets the recorded result and is not run again; with
        // another digest it is an error. The lookup precedes the limit, so a repeat is still
        // answered when calls_ is full.
        if (auto it = calls_.find(call.id); it != calls_.end()) {
          if (it->second.digest != *d) return packages::fail(std::string(texts::CALL_ID_REUSED));
          Json copy = it->second.result;
          emit_workspace(job.job.serial, job.events, copy);
          return copy;
        }
        if (calls_.size() >= MAX_CALLS) return packages::fail(std::string(texts::CALL_LIMIT));
        packages::Result<Json> done = carry_out(job, call, apps);
        // Results with "ok" false are recorded too; a call that ended in a failure is not, so its
        // id stays free.
        if (done) calls_[call.id] = CallRecord{*d, done.value()};
        return done;
      }();
      if (found) {
        result = std::move(found.value());
      } else {
        outcome.stop_reason = found.error();
        result = failed(found.error());
      }
    }
    // A waiting call keeps its own result, but the calls after it are skipped.
    if (pending(result)) {
      outcome.waiting = true;
      outcome.stop_reason = std::string(texts::WAITING_REASON);
    }
    results.push_back(std::move(result));
  }

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Json& result = results[i];
    if (flag(result, "undoAvailable")) undo_available_ = true;
    const bool waits = pending(result);
    // A step that waits is not reported as done, even if the editor set "ok".
    Step step{clipped(label(calls[i], result)), flag(result, "ok") && !waits};
    (void)job.events.send(Event{Event::Step{std::move(step), job.job.serial}});
    job.repaint.request();
    history_.emplace_back(Message::Tool{calls[i].id, calls[i].name, result});
  }
  return outcome;
}

}  // namespace assistant
