// INTERIM: the records that pass between the chat page and its worker, until
// the agent's own header provides them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "native_auth/scoped.h"

namespace assistant {

struct Step {
  std::string label;
  bool done = false;
};

struct Workspace {
  std::string title;
  std::string version;
  std::optional<std::uint64_t> selection_count;
  std::optional<bool> dirty;
  std::optional<bool> has_document;
  std::uint8_t target = 0;
};

struct JobKind {
  struct Message {
    std::string text;
  };
  struct Retry {};
  struct Undo {};
  // A default-constructed kind holds the first alternative, a Message with empty text, so set the
  // value explicitly for Retry or Undo.
  std::variant<Message, Retry, Undo> value;
};

struct Job {
  JobKind kind;
  // Has no default here: whoever builds the job must set it before either side dereferences it,
  // and keep a copy to stop the job later.
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint64_t serial = 0;
  std::uint8_t target = 0;
};

// Starts as a failure, so a result nobody filled in does not pass for an answer.
struct Outcome {
  bool ok = false;
  std::string text;
};

// Each alternative carries its job's serial, so that events of a superseded request can be told
// apart and dropped.
struct Event {
  struct Status {
    std::string text;
    std::uint64_t serial = 0;
  };
  struct WorkspaceUpdate {
    Workspace workspace;
    std::uint64_t serial = 0;
  };
  struct StepDone {
    Step step;
    std::uint64_t serial = 0;
  };
  struct Finished {
    Outcome result;
    std::uint64_t serial = 0;
    bool can_retry = false;
    bool can_undo = false;
  };
  std::variant<Status, WorkspaceUpdate, StepDone, Finished> value;
};

struct CancelSlot {
  std::mutex mutex;
  std::optional<native_auth::scoped::Cancellation> cancellation;
};

}  // namespace assistant
