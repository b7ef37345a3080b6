// Releases of the local world for the install runs: sealed packages of the
// suite apps built with the world's seal key and team, served with their
// signed release records (optionally stalling in the middle of the body),
// apps put into the Applications folder as an earlier install leaves them,
// and the version of an installed app as its bundle says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/world.h"
#include "kit/catalog.h"
#include "standin/packages.h"

namespace e2e {

// The sealed package of `app` at `version`; `padding` bytes of payload make
// it large enough for a download to be seen.
standin::Package build_package(const catalog::AppSpec& app, std::string_view version, std::uint64_t padding = 0);

// Serves `package` at its address and publishes it as the release of `app`.
// With `stall`, the body stops after half its bytes (unless the stall says
// where) until its gate opens (never, when the gate is null).
void offer(LocalWorld& world, const catalog::AppSpec& app, std::string_view version, const standin::Package& package,
           std::optional<standin::Stall> stall = std::nullopt);

// Puts `app` at `version` into the Applications folder as a sealed bundle.
void preinstall(const catalog::AppSpec& app, std::string_view version);

// The CFBundleShortVersionString of the app's bundle in the Applications
// folder; none when there is no readable bundle.
std::optional<std::string> installed_version(const catalog::AppSpec& app);

}  // namespace e2e
