// What one job holds while it runs: the job itself, the page's event
// channel and repaint handle, the session monitor restored for the job with
// the admission value the gate compares, the assistant-service client and
// the step counter.
#pragma once

#include <memory>
#include <optional>

#include "assistant/agent.h"

namespace assistant {

struct Agent::JobState {
  const Job& job;
  host::Sender<Event>& events;
  const window::RepaintHandle& repaint;
  std::shared_ptr<native_auth::SessionMonitor> monitor;
  std::uint64_t admission = 0;
  std::optional<native_auth::scoped::ScopedClient> client;
  unsigned steps = 0;
};

}  // namespace assistant
