// The app refresh: one worker thread that looks at each of the sixteen suite
// apps in catalog order, on disk and in the update feed, and reports both
// results for that app as one Work::AppChecked.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "kit/catalog.h"
#include "main/work.h"
#include "packages/platform.h"
#include "packages/release.h"
#include "packages/result.h"

namespace packages {

inline constexpr std::size_t REFRESH_CHECKS = 16;

// What the refresh runs for each app. The program uses `platform::discover`
// and `packages::check` against the compiled world; tests give the same
// functions their own folders and stand-in feed.
struct RefreshSteps {
  std::function<Result<std::optional<platform::InstalledApp>>(const catalog::AppSpec&)> discover;
  std::function<Result<Release>(const catalog::AppSpec&)> check;
};

RefreshSteps world_refresh_steps();

// Desktop::refresh, over the parts of the Desktop it uses. Does nothing
// while nobody is signed in or while `pending_checks` is not 0 (a refresh is
// under way); otherwise sets it to 16 and starts one detached thread with its
// own copy of `work_tx`. True when the thread was started. When no thread
// can be started the count goes back to 0, so that a later refresh can try
// again instead of being refused for the rest of the run.
bool refresh(bool signed_in, std::size_t& pending_checks, const WorkSender& work_tx,
             RefreshSteps steps = world_refresh_steps());

// The refresh thread's work: for each catalog row in order, discover, then
// check the feed, then send one Work::AppChecked; stops early when a send
// fails (the interface side is gone).
void check_apps(WorkSender work_tx, const RefreshSteps& steps);

}  // namespace packages
