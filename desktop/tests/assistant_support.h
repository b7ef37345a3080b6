// A private world for the assistant agent: a temporary home with its
// Applications folder (bundles sealed with the local world's seal key, so
// the world's stand-in code-signing, assessment and open tools accept them),
// and, for the loop, the stand-in sign-in, grant and assistant services over
// real TLS with the stand-in employee signed in, and stand-in editors.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assistant/agent.h"
#include "bundle_fixtures.h"
#include "host/seal.h"
#include "host/world.h"
#include "packages/publisher.h"
#include "packages/tree_hash.h"
#include "test_support.h"

namespace assistant {

// Sets what a job would set, for tests of single operations.
struct AgentProbe {
  static void set(Agent& agent, std::uint8_t target, Context context, std::uint8_t has_document) {
    agent.target_ = target;
    agent.context_ = std::move(context);
    agent.has_document_ = has_document;
  }
  static void set_version(Agent& agent, std::string version) { agent.version_ = std::move(version); }
  static void record(Agent& agent, const std::string& id, std::string digest, Json result) {
    agent.calls_[id] = CallRecord{std::move(digest), std::move(result)};
  }
  // Records `count` made-up calls, as if carried out earlier in the job.
  static void record_calls(Agent& agent, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      agent.calls_["earlier/" + std::to_string(i)] = CallRecord{std::string(64, '0'), Json::object()};
    }
  }
};

}  // namespace assistant

namespace assistant_test {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;
using Clock = std::chrono::steady_clock;

inline const catalog::AppSpec& app(std::string_view id) { return *catalog::find(id); }

inline std::string json_text(const assistant::Json& value) {
  auto json = native_auth::scoped::action::to_json(value);
  return json ? std::string(json->data(), json->size()) : std::string("<unwritable>");
}

// A home folder with Applications, a system Applications folder and a cache
// folder, all temporary; HOME and XDG_CACHE_HOME point into it while it lives.
class Apps {
 public:
  Apps()
      : home_env_("HOME", (scratch / "home").string()), cache_env_("XDG_CACHE_HOME", (scratch / "cache").string()) {
    for (const fs::path& p : {applications(), system(), cache()}) fs::create_directories(p);
  }

  fs::path home() const { return scratch / "home"; }
  fs::path applications() const { return home() / "Applications"; }
  fs::path system() const { return scratch / "system-apps"; }
  fs::path cache() const { return scratch / "cache"; }

  // Installs `id` at `version`, sealed for the world's tools unless `sealed`
  // is false; returns the executable.
  fs::path install(std::string_view id, const std::string& version, bool sealed = true) {
    const fs::path bundle = bf::write(applications(), bf::Bundle::for_app(app(id), version));
    if (sealed) {
      const auto digest = packages::mac_tree_digest(bundle, packages::TreeScope::without_seal);
      EXPECT_TRUE(digest.ok()) << digest.error();
      std::error_code ec;
      const host::SealSigner signer =
          host::SealSigner::from_seed_file(fs::path(TOVANA_WORLD_DIR) / "seal.seed.hex", ec);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_FALSE(host::seal_bundle(bundle, digest.value(), signer, host::world().team_id));
    }
    return bundle / "Contents" / "MacOS" / std::string(app(id).code_name);
  }

  fs::path bundle(std::string_view id) const { return applications() / (std::string(app(id).name) + ".app"); }

  platform::LaunchSetup setup() const {
    return platform::LaunchSetup{platform::AppFolders{applications(), system()},
                                 mac_publisher::Tools::from_world(host::world()), host::world().open_tool, cache()};
  }

  // The bundles the stand-in open tool was asked to open, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream log(cache() / "Tovana Desktop" / "standin-open.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  host_test::Scratch scratch;

 private:
  host_test::ScopedEnv home_env_;
  host_test::ScopedEnv cache_env_;
};

}  // namespace assistant_test
