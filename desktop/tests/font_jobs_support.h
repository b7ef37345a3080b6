// A private world for the font jobs: the stand-in sign-in server with a
// session stored once per test program (a device sign-in takes one poll
// interval), a stand-in pack server reached as https://fonts.test over real
// TLS, a private temporary folder, and a font pack library that records the
// archives it is given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "font_pack/jobs.h"
#include "host/crypto.h"
#include "host/temp_dir.h"
#include "main/desktop.h"
#include "native_auth/native_auth.h"
#include "signin_world.h"
#include "standin/pki.h"
#include "standin/server.h"

namespace font_jobs_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view FONT_HOST = "fonts.test";

// An archive-sized body that differs from piece to piece.
inline const std::string& archive_body() {
  static const std::string body = [] {
    std::string b(font_pack::ARCHIVE_BYTES, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x & 0xff);
    }
    return b;
  }();
  return body;
}

inline std::string sha256_hex(std::string_view bytes) {
  host::crypto::Sha256 sha;
  EXPECT_TRUE(sha.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  std::optional<host::crypto::Sha256Digest> digest = sha.finish();
  return digest ? host::crypto::to_hex(*digest) : std::string("no digest");
}

// A sign-in world with a stored session: signs in through the stand-in's
// device flow (one poll interval, 5 s).
inline void sign_in(signin_test::World& world) {
  native_auth::NativeAuth auth(world.settings);
  auto pairing = auth.begin_login("Tovana Desktop");
  ASSERT_TRUE(pairing) << native_auth::error_name(pairing.error());
  ASSERT_TRUE(world.signin.approve(pairing.value().user_code));
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    auto polled = auth.poll_login(pairing.value());
    ASSERT_TRUE(polled) << native_auth::error_name(polled.error());
    if (polled.value().has_value()) return;
    std::this_thread::sleep_for(100ms);
  }
  FAIL() << "the sign-in did not finish";
}

// What the recording library saw.
struct Library {
  std::mutex mutex;
  font_pack::Status status = std::optional<tovana_fontpack::Installed>{};
  std::vector<std::string> archives;  // SHA-256 of each archive it was given
  std::vector<fs::path> paths;        // and where each one lay
  std::optional<std::string> refusal;  // the install's answer instead of success

  static tovana_fontpack::Installed pack() { return tovana_fontpack::Installed{"/fonts/TovanaThai", 34, 259, false, true}; }
};

class World {
 public:
  // `session`: the sign-in world with the session the install checks.
  explicit World(std::shared_ptr<signin_test::World> session)
      : signin(std::move(session)), server(signin->ca.issue(standin::default_server_names())) {
    std::error_code ec;
    temp = host::TempDir::create(fs::canonical(fs::temp_directory_path()), "tovana-fontjobs-test-", ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  font_pack::Environment environment() {
    font_pack::Environment env;
    env.font_host = std::string(FONT_HOST);
    env.trust_roots_pem = signin->ca.certificate_pem();
    env.connect_to = {server.connect_to(FONT_HOST)};
    env.temp = temp.path();
    env.signin = signin->settings;
    env.installed_status = [lib = library] {
      std::lock_guard lock(lib->mutex);
      return lib->status;
    };
    env.install = [lib = library](const fs::path& archive) -> font_pack::Installation {
      std::ifstream in(archive, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::lock_guard lock(lib->mutex);
      lib->archives.push_back(sha256_hex(bytes));
      lib->paths.push_back(archive);
      if (lib->refusal) return packages::fail(*lib->refusal);
      return Library::pack();
    };
    return env;
  }

  // The pack's address answers with `reply`.
  void serve(standin::Reply reply) { server.reply("GET", std::string(font_pack::ARCHIVE_PATH), std::move(reply)); }

  // What is left in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(temp.path())) found.push_back(e.path().filename().string());
    return found;
  }

  std::shared_ptr<signin_test::World> signin;
  standin::Server server;
  host::TempDir temp;
  std::shared_ptr<Library> library = std::make_shared<Library>();
};

// The messages a job thread sent, in order.
struct Sent {
  std::vector<std::uint64_t> progress;
  std::vector<std::string> phases;
  std::size_t progress_before_phase = 0;
};

inline Sent drain(WorkReceiver& rx) {
  Sent sent;
  while (auto message = rx.try_recv()) {
    Work& w = *message.value;
    if (auto* p = std::get_if<Work::Progress>(&w.kind)) {
      EXPECT_EQ(p->app, "fontpack");
      EXPECT_EQ(p->total, font_pack::ARCHIVE_BYTES);
      sent.progress.push_back(p->done);
    } else if (auto* p = std::get_if<Work::Phase>(&w.kind)) {
      EXPECT_EQ(p->app, "fontpack");
      if (sent.phases.empty()) sent.progress_before_phase = sent.progress.size();
      sent.phases.emplace_back(p->phase);
    } else {
      ADD_FAILURE() << "unexpected message";
    }
  }
  return sent;
}

}  // namespace font_jobs_test
