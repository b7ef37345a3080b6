// The worker's runner for the program itself: the agent of one account.
#include "assistant/chat_page.h"

namespace assistant {
namespace {

// INTERIM: until the agent is built, every job ends with the start failure.
class AgentRunner final : public Runner {
 public:
  Outcome run(const Job&, host::Sender<Event>&, const window::RepaintHandle&,
              const std::shared_ptr<CancelSlot>&) override {
    return Outcome{false, std::string(START_FAILED_TEXT)};
  }
  bool can_retry() const override { return false; }
  bool can_undo() const override { return false; }
};

}  // namespace

RunnerFactory agent_runner() {
  return [](const std::string&) -> std::unique_ptr<Runner> { return std::make_unique<AgentRunner>(); };
}

}  // namespace assistant
