// The turn loop of one job: the start checks, the preparation of a message,
// a retry or an undo, and the steps that send the conversation to the
// assistant service until it answers.
#include <algorithm>

#include "assistant/agent.h"
#include "assistant/agent_job.h"
#include "assistant/agent_texts.h"
#include "assistant/hub_tools.h"

namespace assistant {

namespace {

using native_auth::scoped::action::Execution;
using native_auth::scoped::action::TurnReply;

// Carries one job from the session check to its final text. inner builds the JobState with
// monitor, admission and client, then hands it to message, retry or undo. message and retry end in
// step_loop, which alternates service turns and tool_step until there is an answer, a wait, a stop
// or the step limit; undo speaks to the editor bridge alone. History, document, context, bridge
// and the kept request live in the Agent between jobs, so each path must leave them matching one
// another.
constexpr std::size_t MAX_HISTORY_MESSAGES = 28;
// Measured on the history's JSON form, and it applies together with the message count.
constexpr std::size_t MAX_HISTORY_BYTES = 12288;

packages::Failure fail(std::string_view text) { return packages::fail(std::string(text)); }

bool is_user(const Message& m) { return std::holds_alternative<Message::User>(m.value); }

}  // namespace


packages::Result<std::string> Agent::inner(const Job& job, host::Sender<Event>& events,
                                           const window::RepaintHandle& repaint, CancellationSlot& slot) {
  auto restored = services_.settings ? native_auth::SessionMonitor::try_restore(services_.settings)
                                     : native_auth::SessionMonitor::try_restore();
  if (!restored) return fail(texts::NO_ACCOUNT_ACCESS);
  // A failed restore and a restore without a session are different cases: the first has no value,
  // the second holds a null monitor.
  if (!restored.value()) return fail(texts::NOT_SIGNED_IN);
  JobState state{job, events, repaint, std::move(restored.value()), 0, std::nullopt, 0};
  // Read once at the start and passed to every later check, so that all of them compare against
  // the same value.
  state.admission = state.monitor->admissions().load();
  if (packages::Status s = check(job, *state.monitor, state.admission); !s) return packages::fail(s.error());

  auto client = services_.settings
                    ? native_auth::scoped::ScopedClient::create(state.monitor, native_auth::scoped::kAssistant,
                                                                services_.settings)
                    : native_auth::scoped::ScopedClient::create(state.monitor, native_auth::scoped::kAssistant);
  if (!client) return fail(texts::NO_CLIENT);
  state.client.emplace(std::move(client.value()));
  {
    // The slot is shared, so the handle is stored under its mutex. This happens before the first
    // turn, which lets a cancel reach that turn too.
    std::lock_guard lock(slot.mutex);
    slot.cancellation = state.client->cancellation();
  }

  if (const auto* m = std::get_if<JobKind::Message>(&job.kind.value)) return message(state, m->text);
  if (std::holds_alternative<JobKind::Retry>(job.kind.value)) return retry(state);
  // Any kind that is neither a message nor a retry is treated as an undo.
  return undo(state);
}

// Sets up the target's state, adds the employee's text to the history and starts the turns. A
// failed editor_hello returns before the text is added.
packages::Result<std::string> Agent::message(JobState& job, const std::string& text) {
  calls_.clear();
  const std::vector<AppSnapshot> apps = inventory(services_.launch.folders);
  // Copies of the last known document and peer. editor_hello compares the new reply with them and
  // then overwrites the members.
  const std::optional<ActiveDocument> previous_document = document_;
  const std::string previous_peer = peer_instance_;
  // Another target means another conversation: the old messages are dropped and a new conversation
  // id is made.
  if (job.job.target != target_) {
    history_.clear();
    calls_.clear();
    conversation_id_ = id("hub-chat");
  }
  target_ = job.job.target;
  // A new message withdraws the undo offer and the kept request of the job before it.
  undo_available_ = false;
  retry_request_.reset();

  if (target_ == 0) {
    // The hub works without an editor, so the bridge and document of an earlier target are dropped
    // and the request goes out with no active document.
    bridge_.reset();
    document_.reset();
    context_ = manager_context(apps);
    version_ = std::string(HUB_VERSION);
    peer_instance_.clear();
    // 2 stands for unknown; editor_hello sets 1 or 0 when the editor reports a document or none.
    has_document_ = 2;
    emit_workspace(job.job.serial, job.events, Json(nullptr));
  } else if (packages::Result<std::string> hello = editor_hello(job, previous_document, previous_peer); !hello) {
    return hello;
  }

  // Done before the new message is appended, so it deals only with what the previous job left
  // behind.
  finalize(history_, texts::PREVIOUS_STOPPED);
  history_.emplace_back(Message::User{text});
  return step_loop(job, std::nullopt);
}

// Connects to the installed editor and takes over its document, context, version and peer. The
// empty string on success is only a marker; the caller passes on failures alone.
packages::Result<std::string> Agent::editor_hello(JobState& job, const std::optional<ActiveDocument>& previous_document,
                                                  const std::string& previous_peer) {
  const Target* t = assistant::target(target_);
  const catalog::AppSpec* row = t ? catalog::find(t->app_key) : nullptr;
  // Covers both an unknown target number and a target whose app has no catalog row.
  if (!row) return fail(texts::NO_TARGET_APP);
  packages::Result<platform::InstalledApp> installed = platform::bridge_target(*row, services_.launch);
  if (!installed) return packages::fail(installed.error());

  auto connected = native_auth::local_action::BridgeClient::connect(t->app_key, installed.value().executable.string(),
                                                                    job.monitor);
  if (!connected) return packages::fail(std::string(t->word) + std::string(texts::CONNECT_FAILED));
  auto hello = connected.value().turn(false, std::nullopt, std::nullopt, job.job.stop.get());
  if (!hello) return packages::fail(std::string(t->word) + std::string(texts::NOT_READY));
  native_auth::local_action::BridgeReply& reply = hello.value();
  // The running editor must report the version found on disk. This is the last failure exit, so a
  // failed hello leaves the stored document, context and peer as they were.
  if (reply.app_version != installed.value().version) return fail(texts::VERSION_MISMATCH);

  // Another editor run, another document or a reopened one (a new epoch)
  // starts a new conversation; a new revision of the same document does not.
  if (reply.peer_instance != previous_peer ||
      (previous_document && (reply.active_document.id != previous_document->id ||
                             reply.active_document.epoch != previous_document->epoch))) {
    // The first contact comes here as well: with no previous peer the stored name is empty and
    // differs from the reply's.
    history_.clear();
    calls_.clear();
    conversation_id_ = id("hub-chat");
  }
  document_ = reply.active_document;
  context_ = reply.context;
  version_ = reply.app_version;
  peer_instance_ = reply.peer_instance;
  has_document_ = 2;
  // Only a boolean "hasDocument" in an object changes the value; otherwise it stays at 2.
  if (auto it = reply.result.find("hasDocument"); reply.result.is_object() && it != reply.result.end() &&
                                                  it->is_boolean()) {
    has_document_ = it->get<bool>() ? 1 : 0;
  }
  emit_workspace(job.job.serial, job.events, reply.result);
  // The connection is moved into the agent last, and undo later uses it without connecting again.
  bridge_.emplace(std::move(connected.value()));
  return std::string();
}

packages::Result<std::string> Agent::retry(JobState& job) {
  if (!retry_request_) return fail(texts::NOTHING_TO_RETRY);
  // A copy, because step_loop writes retry_request_ again before it sends.
  TurnRequest kept = *retry_request_;
  if (job.job.target != target_) return fail(texts::CONTEXT_CHANGED);
  // Returns the history to what the kept request held, so the reply continues from the messages it
  // was sent with.
  history_ = kept.messages;
  // The kept request goes out as it was, with its old turn id, version and context; only later
  // steps build new ones.
  return step_loop(job, std::move(kept));
}

// Runs without the service: it makes the tool call itself and sends it over the bridge kept from
// the message job. The target must be the same editor, and an undo must still be on offer.
packages::Result<std::string> Agent::undo(JobState& job) {
  if (job.job.target != target_ || target_ == 0 || !undo_available_) return fail(texts::NOTHING_TO_UNDO);
  if (packages::Status s = check(job.job, *job.monitor, job.admission); !s) return packages::fail(s.error());
  ToolCall call{id("hub-undo"), std::string(native_auth::scoped::action::kToolCommandRun), Json::object()};
  call.arguments["id"] = "edit.undo";
  call.arguments["params"] = Json::object();
  if (!document_) return fail(texts::NO_CONNECTED_DOCUMENT);
  if (!bridge_) return fail(texts::NOT_CONNECTED);
  auto ran = bridge_->execute_with_stop(call, *document_, *job.job.stop);
  if (!ran) return fail(texts::UNDO_EXCHANGE_FAILED);
  native_auth::local_action::BridgeReply& reply = ran.value();
  // A reply from another run or version of the editor is not taken over, even if it reports
  // success.
  if (reply.peer_instance != peer_instance_ || reply.app_version != version_) return fail(texts::UNDO_PEER_CHANGED);
  const Json& result = reply.result;
  auto ok = result.is_object() ? result.find("ok") : result.end();
  // Success needs "ok" to be the boolean true; a missing member, a number or a string counts as
  // failure.
  if (result.is_object() && ok != result.end() && ok->is_boolean() && ok->get<bool>()) {
    document_ = reply.active_document;
    context_ = reply.context;
    emit_workspace(job.job.serial, job.events, result);
    // One offer allows one undo, so a second job fails with NOTHING_TO_UNDO. The kept request goes
    // too, as it describes the document before the undo.
    undo_available_ = false;
    retry_request_.reset();
    const std::string word(assistant::target(target_)->word);
    if (!history_.empty()) {
      // The note joins the last answer, so the next request's history tells the service about the
      // undo. A message with tool calls is left unchanged.
      if (auto* last = std::get_if<Message::Assistant>(&history_.back().value); last && last->tool_calls.empty()) {
        last->content += "\n" + std::string(texts::UNDO_NOTE) + word + std::string(texts::UNDO_DONE_END);
      }
    }
    return std::string(texts::UNDO_DONE) + word + std::string(texts::UNDO_DONE_END);
  }
  if (result.is_object()) {
    // The editor's own error text is preferred to the general one.
    if (auto error = result.find("error"); error != result.end() && error->is_string()) {
      return packages::fail(std::string(error->get_ref<const Json::string_t&>()));
    }
  }
  return fail(texts::UNDO_FAILED);
}

// Removes one oldest exchange per pass until both limits hold. The count is tested first, so the
// JSON is built only when 28 or fewer messages remain.
packages::Status Agent::trim_history() {
  for (;;) {
    if (history_.size() <= MAX_HISTORY_MESSAGES) {
      const std::optional<host::SecureString> json = native_auth::scoped::action::to_json(history_);
      if (!json) return fail(texts::HISTORY_UNREADABLE);
      if (json->size() <= MAX_HISTORY_BYTES) return {};
    }
    const auto last_user = std::find_if(history_.rbegin(), history_.rend(), is_user);
    if (last_user == history_.rend()) return fail(texts::NO_REQUEST);
    // For a reverse iterator, base() - 1 is the same element seen forwards. If the newest employee
    // message is the first one, only the current job is left, and cutting it would lose the
    // request.
    if (last_user.base() - 1 == history_.begin()) return fail(texts::JOB_TOO_LARGE);
    // The oldest exchange: everything before the first employee message
    // that is not the first message.
    const auto next_user = std::find_if(history_.begin() + 1, history_.end(), is_user);
    // With employee messages at 0, 4 and 10, this removes 0 to 3 and the next exchange moves to
    // the front. The check above guarantees that next_user is a real element.
    history_.erase(history_.begin(), next_user);
  }
}

// Each pass is one service turn. first is the kept request of a retry, used for the first pass
// only; without it every request is built from the agent's current state.
packages::Result<std::string> Agent::step_loop(JobState& job, std::optional<TurnRequest> first) {
  const Target* t = assistant::target(target_);
  for (;;) {
    if (packages::Status s = check(job.job, *job.monitor, job.admission); !s) return packages::fail(s.error());
    ++job.steps;
    if (packages::Status s = trim_history(); !s) return packages::fail(s.error());

    TurnRequest request;
    if (first) {
      request = std::move(*first);
      first.reset();
    } else {
      request.app = std::string(t ? t->app_key : "");
      request.version = version_;
      request.conversation_id = conversation_id_;
      // Each step gets its own turn id, while the conversation id stays the same across steps.
      request.turn_id = id("hub-turn");
      request.active_document = document_;
      request.context = context_;
      request.messages = history_;
    }
    if (!request.validate()) return fail(texts::REQUEST_INVALID);
    // Kept before sending, so a failed call, a failed check or an invalid reply leaves something
    // for retry. A valid reply clears it below.
    retry_request_ = request;
    (void)job.events.send(Event{Event::Status{std::string(texts::THINKING), job.job.serial}});
    job.repaint.request();

    native_auth::Result<TurnReply> reply = job.client->action_turn(request);
    if (!reply) return fail(texts::SERVICE_FAILED);
    // Checked again because the call may have taken long; if the check fails, the reply is neither
    // stored nor acted on.
    if (packages::Status s = check(job.job, *job.monitor, job.admission); !s) return packages::fail(s.error());
    // Validated against the request it answers, before its tool calls or text are used.
    if (!reply.value().validate(request)) return fail(texts::REPLY_INVALID);
    retry_request_.reset();

    if (reply.value().execution == Execution::None && reply.value().tool_calls.empty()) {
      const auto last_user = std::find_if(history_.rbegin(), history_.rend(), is_user);
      // base() points just behind the last employee message, so the job's tool steps are dropped:
      // employee, call, result, call, result becomes employee, answer. trim_history has already
      // made sure that such a message exists.
      history_.erase(last_user.base(), history_.end());
      history_.emplace_back(Message::Assistant{reply.value().answer, {}});
      return std::string(reply.value().answer);
    }

    const StepOutcome outcome = tool_step(job, reply.value().tool_calls);
    // Waiting for the employee ends the job as a success with a fixed text, and comes before any
    // stop reason.
    if (outcome.waiting) {
      finalize(history_, texts::WAITING_FOR_EMPLOYEE);
      return std::string(texts::WAITING_FOR_EMPLOYEE);
    }
    if (outcome.stop_reason) return packages::fail(*outcome.stop_reason);
    // Tested after the tools have run, so the last permitted step still carries out its calls. An
    // answer arriving in that step returns above and isn't affected.
    if (job.steps >= MAX_STEPS) return fail(texts::STEP_LIMIT);
  }
}

}  // namespace assistant
