// A private world for the install job and launching: the stand-in update
// server with sealed packages over real TLS, the stand-in sign-in server with
// an in-memory credential store, a temporary home, cache and temporary
// folder, and scripted code-signing, assessment, process-list and open tools.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bundle_fixtures.h"
#include "host/seal.h"
#include "native_auth/native_auth.h"
#include "packages/install_job.h"
#include "packages/launch.h"
#include "scripted_tools.h"
#include "signin_world.h"
#include "standin/feed.h"
#include "standin/packages.h"
#include "standin/pki.h"
#include "standin/server.h"

namespace install_job_test {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;
using namespace std::chrono_literals;

inline constexpr std::string_view UPDATE_HOST = "updates.test";

// Dereferences the lookup without a check, so the id must be one that the catalog holds.
inline const catalog::AppSpec& app(std::string_view id) { return *catalog::find(id); }

inline std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The fixed seed makes each call give the same key. The feed gets one instance and environment()
// takes the public key from another, and the two have to match.
inline standin::ReleaseKey release_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x5a);
  return standin::ReleaseKey(seed);
}

inline host::SealSigner seal_signer() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0x3c);
  return host::SealSigner::from_seed(seed);
}

inline standin::SigninServer::Options fast_signin() {
  standin::SigninServer::Options o;
  o.enforce_interval = false;
  return o;
}

class World {
 public:
  World()
      : server(ca.issue(standin::default_server_names())),
        feed(std::string(UPDATE_HOST), release_key()),
        signin(fast_signin()),
        tools(temp.path() / "tools") {
    server.add(feed.routes());
    // Applications below home is not made here, so a first installation starts without it.
    for (const fs::path& p : {home, cache, tmp, system_apps}) fs::create_directories(p);
    // The open tool: logs its arguments, and fails while "open-fails" exists.
    const fs::path open = temp.path() / "tools" / "open";
    // The arguments are logged before the failure check, so a failing open is recorded too. "$*"
    // joins the arguments with spaces into one line per run.
    std::ofstream(open) << "#!/bin/sh\nctl='" << (temp.path() / "tools").string()
                        << "'\nprintf '%s\\n' \"$*\" >> \"$ctl/open-log\"\n"
                           "if [ -f \"$ctl/open-fails\" ]; then echo 'cannot open' >&2; exit 1; fi\n";
    // A file written through ofstream is not executable, and the script has to be started as a
    // program.
    fs::permissions(open, fs::perms(0755));
  }

  packages::InstallEnvironment environment() {
    packages::InstallEnvironment env;
    env.feed = {.update_host = std::string(UPDATE_HOST),
                .release_key = release_key().public_key_base64(),
                .trust_roots_pem = ca.certificate_pem(),
                .connect_to = {server.connect_to(UPDATE_HOST)}};
    env.install = packages::InstallSetup{home, tools.publisher(), tools.ps()};
    env.folders = platform::AppFolders{home / "Applications", system_apps};
    env.temp = tmp;
    env.cache = cache;
    env.signin = signin.settings;
    // The lambda holds its own reference to the offset, so a test can move the clock after the
    // environment was copied or a job has started. A stored offset of 172800 puts the job two days
    // ahead.
    env.clock = [offset = clock_offset]() -> packages::Result<std::uint64_t> { return unix_now() + offset->load(); };
    return env;
  }

  // Uses the same Applications folders, publisher tools and cache as environment(), so launching
  // sees what an install job put there.
  platform::LaunchSetup launch_setup() const {
    return platform::LaunchSetup{platform::AppFolders{home / "Applications", system_apps}, tools.publisher(),
                                 (temp.path() / "tools" / "open").string(), cache};
  }

  // Signs in through the stand-in's device flow, so that a session is stored
  // (one poll interval, 5 s).
  void sign_in() {
    native_auth::NativeAuth auth(signin.settings);
    auto pairing = auth.begin_login("Tovana Desktop");
    ASSERT_TRUE(pairing) << native_auth::error_name(pairing.error());
    ASSERT_TRUE(signin.signin.approve(pairing.value().user_code));
    for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
      // An error ends the wait at once, while a success without a value means that the sign-in is
      // still pending and is polled again after 100 ms. A failed assertion leaves only this
      // function, not the calling test.
      auto polled = auth.poll_login(pairing.value());
      ASSERT_TRUE(polled) << native_auth::error_name(polled.error());
      if (polled.value().has_value()) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the sign-in did not finish";
  }

  // Publishes `version` of `id` with a freshly built, sealed package; returns
  // the package's address path.
  std::string publish(std::string_view id, const std::string& version, const standin::PackageExtras& extras = {}) {
    standin::Package package = standin::build_package(app(id), version, seal_signer(), tools.team(), extras);
    // Copied before the package is moved into serve_package. Tests build their damaged or stalled
    // replies from these bytes.
    last_package = package.bytes;
    const standin::PublishedRelease published = standin::serve_package(
        server, feed, id,
        {.version = version, .issued_at = unix_now() - 60, .expires_at = unix_now() + 86400, .changelog = "Notes"},
        std::move(package));
    return standin::package_path(id, version, published.sha256);
  }

  fs::path bundle(std::string_view id) const { return home / "Applications" / (std::string(app(id).name) + ".app"); }

  // Gives the version, "none" when discovery finds no app, or the error text behind "error: ", so
  // a single comparison tells the three apart.
  std::string installed_version(std::string_view id) const {
    auto found = platform::discover(app(id), platform::AppFolders{home / "Applications", system_apps});
    if (!found) return "error: " + found.error();
    return found.value() ? found.value()->version : "none";
  }

  // Entries left in the temporary folder and staging folders in Applications.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp)) found.push_back(e.path().filename().string());
    // Applications may not exist yet, and iterating over a missing folder would throw.
    if (fs::exists(home / "Applications")) {
      for (const auto& e : fs::directory_iterator(home / "Applications")) {
        if (e.path().filename().string().starts_with(".tovana-install-")) found.push_back(e.path().filename());
      }
    }
    return found;
  }

  // Without a log file the stream does not open and the list is empty, which means that the tool
  // has not run.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(temp.path() / "tools" / "open-log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The script tests for the file's existence, not its content, so opening keeps failing until the
  // file is removed.
  void open_fails() const { std::ofstream(temp.path() / "tools" / "open-fails") << "x"; }

  // The declaration order matters: the paths and tools are built from temp, and the server's
  // certificate is issued by ca. Destruction runs in reverse, so the temporary folder goes after
  // the members that use it.
  bf::TempFolder temp;
  fs::path home = temp.path() / "home";
  fs::path cache = temp.path() / "cache";
  fs::path tmp = temp.path() / "tmp";
  fs::path system_apps = temp.path() / "system";
  standin::CertificateAuthority ca;
  standin::Server server;
  standin::UpdateFeed feed;
  signin_test::World signin;
  scripted_tools::Tools tools;
  std::shared_ptr<std::atomic<std::int64_t>> clock_offset = std::make_shared<std::atomic<std::int64_t>>(0);
  std::string last_package;
};

}  // namespace install_job_test
