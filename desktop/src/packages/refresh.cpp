/*
 * Runs the app checks on a detached worker and sends one message per catalog row. `pending_checks`
 * is the gate: `refresh` raises it before the thread starts and resets it here only when the start
 * fails. A failed lookup or feed check does not end the loop; it travels inside the message.
 */
#include "packages/refresh.h"

#include <exception>
#include <thread>
#include <utility>

namespace packages {

RefreshSteps world_refresh_steps() {
  return RefreshSteps{
      .discover = [](const catalog::AppSpec& app) { return platform::discover(app); },
      .check = [](const catalog::AppSpec& app) { return check(app); },
  };
}

bool refresh(bool signed_in, std::size_t& pending_checks, const WorkSender& work_tx, RefreshSteps steps) {
  if (!signed_in || pending_checks != 0) return false;
  pending_checks = REFRESH_CHECKS;
  try {
    // The thread owns its sender and steps, since it outlives this call.
    std::thread([tx = work_tx, steps = std::move(steps)]() mutable { check_apps(std::move(tx), steps); }).detach();
  } catch (const std::exception&) {
    pending_checks = 0;
    return false;
  }
  return true;
}

void check_apps(WorkSender work_tx, const RefreshSteps& steps) {
  for (const catalog::AppSpec& app : catalog::APPS) {
    Result<std::optional<platform::InstalledApp>> installed = steps.discover(app);
    Result<Release> release = steps.check(app);
    Work message{Work::AppChecked{std::move(release), std::move(installed), app.id}};
    if (!work_tx.send(std::move(message))) return;
  }
}

}  // namespace packages
