// The worker-side state of one assistant conversation, and the records that
// pass between the Assistant page and its worker thread.
//
// One `Agent` lives on the assistant worker thread. Each request from the
// page is a `Job`; `Agent::inner` runs it as a loop of turns with the
// assistant service, carrying out the tool calls of each reply against the
// hub itself (target 0) or a connected editor over the bridge (targets 1 to
// 3), and reports progress as `Event`s.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/channel.h"
#include "kit/catalog.h"
#include "native_auth/action.h"
#include "native_auth/bridge_client.h"
#include "native_auth/monitor.h"
#include "native_auth/scoped.h"
#include "native_auth/settings.h"
#include "packages/launch.h"
#include "packages/platform.h"
#include "packages/result.h"
#include "window/context.h"

namespace assistant {

using Json = native_auth::scoped::action::Json;
using native_auth::scoped::action::ActiveDocument;
using native_auth::scoped::action::Context;
using native_auth::scoped::action::Message;
using native_auth::scoped::action::ToolCall;
using native_auth::scoped::action::TurnRequest;

// The version the hub sends for itself and shows in the workspace panel.
inline constexpr std::string_view HUB_VERSION = "0.1.15";

// What a conversation is about: 0 the hub with all apps, 1 Film, 2 Photo,
// 3 Vector. The app key is the `app` of every turn request, the bridge app
// code and the catalog id searched; the display word goes into texts.
struct Target {
  std::uint8_t number;
  std::string_view app_key;
  std::string_view word;
};
inline constexpr std::array<Target, 4> TARGETS = {{
    {0, "desktop", "Tovana"},
    {1, "film", "Film"},
    {2, "photo", "Photo"},
    {3, "vector", "Vector"},
}};
// The row of `target`, or nothing for a number outside the table.
const Target* target(std::uint8_t number);

// Fixed texts of the session gate.
inline constexpr std::string_view STOPPED = "หยุดคำขอแล้ว";
inline constexpr std::string_view ACCOUNT_CHANGED = "บัญชีเปลี่ยนแล้ว หยุดคำสั่งของผู้ช่วย คุณยังทำงานต่อได้";

// One progress line of a request: a completed action (`done`, shown with a
// "Done" badge) or a status line.
struct Step {
  std::string label;
  bool done = false;
  friend bool operator==(const Step&, const Step&) = default;
};

// What the workspace panel shows.
struct Workspace {
  std::string title;                            // no control characters, at most 200 characters
  std::string version;                          // no control characters, at most 32 characters
  std::optional<std::uint64_t> selection_count;
  std::optional<bool> dirty;
  std::optional<bool> has_document;             // absent: unknown
  std::uint8_t target = 0;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// What a job asks for.
struct JobKind {
  struct Message {  // the employee's message text, already trimmed
    std::string text;
  };
  struct Retry {};  // send the kept request again
  struct Undo {};   // undo the last editor command
  std::variant<Message, Retry, Undo> value;
};

// One request of the page, moved into the worker's channel.
struct Job {
  JobKind kind;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t serial = 0;
  std::uint8_t target = 0;
};

// What the worker reports to the page.
struct Event {
  struct Status {
    std::string text;
    std::uint64_t serial = 0;
  };
  struct Workspace {
    assistant::Workspace workspace;
    std::uint64_t serial = 0;
  };
  struct Step {
    assistant::Step step;
    std::uint64_t serial = 0;
  };
  struct Finished {
    packages::Result<std::string> result;  // the answer, or an error text
    std::uint64_t serial = 0;
    bool can_retry = false;
    bool can_undo = false;
  };
  std::variant<Status, Workspace, Step, Finished> value;
};

// The cancellation slot: the worker holds it, the agent stores the
// `Cancellation` of each job's assistant-service client in it, the worker
// empties it when the job ends and the page's stop action cancels what it
// holds.
struct CancellationSlot {
  std::mutex mutex;
  std::optional<native_auth::scoped::Cancellation> cancellation;
};

// What one app of the catalog looks like on this machine.
struct AppSnapshot {
  std::optional<platform::InstalledApp> installed;  // absent when not installed or not discoverable
  catalog::AppSpec app;
};

// Where the agent finds the session and the services, and where apps are
// looked for and opened. `from_world` is the compiled-in world; tests pass
// their own.
struct Services {
  std::shared_ptr<const native_auth::Settings> settings;  // null: the compiled-in world's
  platform::LaunchSetup launch;
  static Services from_world();
};

// A tool call carried out in the current message job: the digest of its
// name and arguments, and its result.
struct CallRecord {
  std::string digest;  // 64 lower-case hexadecimal digits
  Json result;
};

class Agent {
 public:
  // A fresh agent of the account `account_key`: a new conversation id, an
  // empty history, the hub's version, target 0, no editor, no document,
  // document state unknown.
  explicit Agent(std::string account_key);
  Agent(std::string account_key, Services services);

  // The session gate: the job's stop flag ("หยุดคำขอแล้ว"), then the account
  // (the account text): the admissions counter still `admission`, the status
  // naming this agent's account, and an admission that is still allowed.
  packages::Status check(const Job& job, const native_auth::SessionMonitor& monitor, std::uint64_t admission) const;

  // Updates `has_document` from `value` (the result that prompted the
  // update, or null), and sends the workspace the panel shows. A closed
  // channel is ignored.
  void emit_workspace(std::uint64_t serial, host::Sender<Event>& events, const Json& value);

  // Runs one job to its end and returns the answer or the error text; the
  // worker reports it and, on failure, closes the history with it. Blocking.
  packages::Result<std::string> inner(const Job& job, host::Sender<Event>& events, const window::RepaintHandle& repaint,
                                      CancellationSlot& slot);

  // The fields a job changes; read by the worker and by tests.
  const std::string& account_key() const { return account_key_; }
  const std::string& conversation_id() const { return conversation_id_; }
  const std::vector<Message>& history() const { return history_; }
  std::vector<Message>& history() { return history_; }
  const std::string& version() const { return version_; }
  const std::string& peer_instance() const { return peer_instance_; }
  bool connected() const { return bridge_.has_value(); }
  const std::optional<ActiveDocument>& document() const { return document_; }
  const Context& context() const { return context_; }
  const std::optional<TurnRequest>& retry_request() const { return retry_request_; }
  const std::map<std::string, CallRecord>& calls() const { return calls_; }
  bool undo_available() const { return undo_available_; }
  std::uint8_t has_document() const { return has_document_; }  // 0 no, 1 yes, 2 unknown
  std::uint8_t target() const { return target_; }

 private:
  friend struct AgentProbe;  // tests reach the call records through it
  struct JobState;
  struct StepOutcome {
    std::optional<std::string> stop_reason;
    bool waiting = false;
  };

  packages::Result<std::string> message(JobState& job, const std::string& text);
  packages::Result<std::string> retry(JobState& job);
  packages::Result<std::string> undo(JobState& job);
  packages::Result<std::string> editor_hello(JobState& job, const std::optional<ActiveDocument>& previous_document,
                                             const std::string& previous_peer);
  packages::Result<std::string> step_loop(JobState& job, std::optional<TurnRequest> first);
  packages::Status trim_history();
  StepOutcome tool_step(JobState& job, const std::vector<ToolCall>& calls);
  // Carries one call out (after the gate, the digest and the record checks);
  // the result, or a failure text that stops the step.
  packages::Result<Json> carry_out(JobState& job, const ToolCall& call, const std::vector<AppSnapshot>& inventory);

  std::string account_key_;
  Services services_;
  std::string conversation_id_;
  std::vector<Message> history_;
  std::string version_{HUB_VERSION};
  std::string peer_instance_;
  std::optional<native_auth::local_action::BridgeClient> bridge_;
  std::optional<ActiveDocument> document_;
  Context context_;
  std::optional<TurnRequest> retry_request_;
  std::map<std::string, CallRecord> calls_;
  bool undo_available_ = false;
  std::uint8_t has_document_ = 2;
  std::uint8_t target_ = 0;
};

// A new identifier: the prefix ("hub-chat", "hub-turn" or "hub-undo"), the
// process id, the realtime clock in nanoseconds since the Unix epoch and a
// process-wide counter (1 for the first identifier), joined by hyphens.
std::string id(std::string_view prefix);
// The identifier `id` joins from these parts.
std::string id_from(std::string_view prefix, std::uint64_t pid, unsigned __int128 nanos, std::uint64_t counter);

// The first 256 characters of `text`.
std::string clipped(std::string_view text);

// Closes a history that does not end with an assistant message with an
// assistant message holding `text`; an empty history stays empty.
void finalize(std::vector<Message>& history, std::string_view text);

// The 16 catalog apps in catalog order, each with its installation when it
// is discovered (a discovery error counts as not installed).
std::vector<AppSnapshot> inventory();
std::vector<AppSnapshot> inventory(const platform::AppFolders& folders);

}  // namespace assistant
