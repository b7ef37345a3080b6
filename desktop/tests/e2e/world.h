// The local world around an end-to-end run: the stand-in maker serving on
// the compiled-in world's port with the world's certificate, release key
// and seal key from the build folder (the program under test trusts only
// those), and the employee's side of the machine inside the test's private
// home (made by scripts/with-keyring): a browser that records the addresses
// it is asked to open, the Applications folder, and the log of the stand-in
// app opener.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/cloud.h"
#include "standin/feed.h"
#include "standin/grants.h"
#include "standin/server.h"
#include "standin/signin.h"

namespace e2e {

using namespace std::chrono_literals;

class LocalWorld {
 public:
  // Serves sign-in and the update feed (no release published yet) on the
  // world's port. Throws std::runtime_error when the world's files cannot
  // be read or the port is taken.
  LocalWorld();
  ~LocalWorld();
  LocalWorld(const LocalWorld&) = delete;
  LocalWorld& operator=(const LocalWorld&) = delete;

  standin::Server& server() { return *server_; }
  standin::SigninServer& signin() { return *signin_; }
  standin::UpdateFeed& feed() { return *feed_; }

  // The scoped services' grants and the employee's cloud drive behind the
  // listing route (empty until a scenario fills it), served from the first
  // call on, with the world's capability prefixes and drive host.
  standin::CloudDrive& drive();
  standin::GrantServer& grants();

  // A release record valid from a minute ago for a day.
  static standin::PublishedRelease release(std::string_view version, std::string_view sha256 = std::string(64, '0'),
                                           std::uint64_t size = 1);
  // Publishes `version` of every catalog app (no package behind them).
  void publish_all(std::string_view version);

 private:
  std::unique_ptr<standin::SigninServer> signin_;
  std::unique_ptr<standin::UpdateFeed> feed_;
  std::unique_ptr<standin::GrantServer> grants_;
  std::unique_ptr<standin::CloudDrive> drive_;
  std::unique_ptr<standin::Server> server_;
};

// The employee's machine inside the private home of this test process.
class Machine {
 public:
  // Checks that HOME and the XDG folders are the private ones of
  // scripts/with-keyring (so that nothing of the user's own is touched),
  // points TMPDIR at a private temporary folder beside them, and installs
  // the recording browser as the handler of https addresses.
  // Empty text when ready, else why not.
  static std::string prepare();

  static std::filesystem::path home();
  static std::filesystem::path applications();  // "<home>/Applications"
  // The addresses the browser was asked to open, in order.
  static std::vector<std::string> opened_addresses();
  // The launches the stand-in "open" tool recorded, one line each.
  static std::vector<std::string> launches();
  // The names in the Applications folder.
  static std::vector<std::string> applications_content();
};

// A connection to the display, held so that the X server does not reset
// between two windows of one test; null when there is no display.
std::shared_ptr<void> hold_x_server();

// The user code in an approval address (its "code" query value).
std::optional<std::string> user_code_of(std::string_view address);

}  // namespace e2e
