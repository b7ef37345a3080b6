// The stand-in sign-in server's side of a sign-in without a browser: it
// tells whoever asked the user code and approval address of every device
// sign-in it issues, exactly the address the hub opens, and its user codes
// hold no characters that look alike and always pass the hub's checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "auth/service.h"
#include "native_auth/approval.h"
#include "native_auth/client.h"
#include "recording_opener.h"
#include "signin_world.h"

namespace {

using namespace std::chrono_literals;
using signin_test::Opener;
using signin_test::World;

// The device sign-ins the server told of, as (user code, address), in order.
struct Told {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> starts;

  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mutex);
    return starts;
  }
};

TEST(StandinSignin, TellsEachIssuedSignInWithTheAddressTheHubOpens) {
  Told told;
  // Approves from inside the hook, which the server calls without its lock.
  std::atomic<standin::SigninServer*> approver{nullptr};
  standin::SigninServer::Options options = World::test_options();
  options.on_device_start = [&](std::string_view code, std::string_view address) {
    {
      std::lock_guard lock(told.mutex);
      told.starts.emplace_back(code, address);
    }
    if (standin::SigninServer* server = approver.load()) {
      EXPECT_TRUE(server->approve(code));
    }
  };
  World world(options);
  approver = &world.signin;
  native_auth::Client client(native_auth::HttpTransport::for_signin(world.settings),
                             native_auth::OsVault(world.settings), std::make_shared<std::atomic<bool>>(false));

  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending) << native_auth::error_name(pending.error());
  auto starts = told.all();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].first, pending->user_code);
  EXPECT_EQ(starts[0].second, "https://account.test/native-auth/approve?code=" + pending->user_code);
  // The address told is byte for byte the one the hub hands the browser.
  Opener opener;
  const auto failure = auth::open_pairing(pending->verification_uri_complete, "account.test", opener.script);
  ASSERT_FALSE(failure) << *failure;
  EXPECT_EQ(opener.opened(60s), starts[0].second);
  // Approved while it was told: the first poll signs in.
  auto polled = client.poll(*pending, 5);
  ASSERT_TRUE(polled) << native_auth::error_name(polled.error());
  ASSERT_TRUE(polled->has_value());
  EXPECT_EQ((*polled)->account.id, "emp-0001");

  // A start answered with a programmed reply issues nothing and tells nothing.
  world.signin.queue(standin::SigninEndpoint::start, standin::Reply{.status = 503});
  EXPECT_FALSE(client.start("Tovana Desktop", 10));
  EXPECT_EQ(told.all().size(), 1u);

  // Each further sign-in is told with its own code.
  auto again = client.start("Tovana Desktop", 20);
  ASSERT_TRUE(again) << native_auth::error_name(again.error());
  starts = told.all();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].first, again->user_code);
  EXPECT_NE(starts[1].first, starts[0].first);
}

TEST(StandinSignin, UserCodesHaveNoLookAlikesAndPassTheHubsCheck) {
  const auto web_host = native_auth::url::parse_authority("account.test");
  ASSERT_TRUE(web_host);
  std::set<char> characters;
  std::set<std::string> codes;
  constexpr int kCodes = 20000;
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = standin::random_user_code();
    ASSERT_EQ(code.find_first_of("O0I1"), std::string::npos) << code;
    ASSERT_TRUE(native_auth::approval_uri("https://account.test/native-auth/approve?code=" + code, code, *web_host))
        << code;
    for (const char c : code)
      if (c != '-') characters.insert(c);
    codes.insert(code);
  }
  // Every other letter and digit is used, and the codes are random: among
  // 32^8 codes, 20,000 drawn repeat one almost never.
  const std::string expected = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  EXPECT_EQ(std::string(characters.begin(), characters.end()), expected);
  EXPECT_GE(codes.size(), static_cast<std::size_t>(kCodes) - 2);
}

}  // namespace
