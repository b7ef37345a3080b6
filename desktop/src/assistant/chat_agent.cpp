// The worker's runner for the program itself: the agent of one account.
#include "assistant/chat_page.h"

namespace assistant {
namespace {

class AgentRunner final : public Runner {
 public:
  AgentRunner(const std::string& account, Services services) : agent_(account, std::move(services)) {}

  Outcome run(const Job& job, host::Sender<Event>& events, const window::RepaintHandle& repaint,
              CancellationSlot& cancel) override {
    Outcome result = agent_.inner(job, events, repaint, cancel);
    // Without this a failed job could leave the history ending in the user's message; finalize
    // adds the error as the assistant's turn and leaves an empty or already closed history alone.
    if (!result.ok()) finalize(agent_.history(), result.error());
    return result;
  }
  bool can_retry() const override { return agent_.retry_request().has_value(); }
  bool can_undo() const override { return agent_.undo_available(); }

 private:
  Agent agent_;
};

}  // namespace

RunnerFactory agent_runner(Services services) {
  // Holds its own copy of services and copies it into each runner, so the factory can be called
  // again after a failure.
  return [services = std::move(services)](const std::string& account) -> std::unique_ptr<Runner> {
    return std::make_unique<AgentRunner>(account, services);
  };
}

}  // namespace assistant
