// The hub's sign-in service with the tokens in a real gnome-keyring (private
// D-Bus session, scripts/with-keyring): signed in from the begin command,
// restored at the next start, signed out with the entry gone and the refresh
// token revoked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/service.h"
#include "host/credential_store.h"
#include "native_auth/native_auth.h"
#include "signin_world.h"

namespace auth {
namespace {

using namespace std::chrono_literals;
using signin_test::World;

Service start(const World& world) {
  auto service = Service::start(native_auth::NativeAuth(world.settings));
  EXPECT_TRUE(service);
  return std::move(*service);
}

State next(Service& service) {
  auto state = service.wait_current(60s);
  EXPECT_TRUE(state) << "no state";
  return state ? *state : State{State::Checking{}};
}

TEST(AuthServiceKeyring, SignInRestoreAndSignOut) {
  World world(standin::SigninServer::Options{}, std::make_shared<host::SecretServiceStore>());
  const State signed_in{State::SignedIn{native_auth::Account{"emp-0001", "สมชาย ใจดี"}}};
  {
    Service service = start(world);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
    service.send(Command::BeginLogin);
    State pending = next(service);
    ASSERT_TRUE(pending.is<State::Pending>());
    ASSERT_TRUE(world.signin.approve(pending.get<State::Pending>()->user_code));
    EXPECT_EQ(next(service), signed_in);
  }
  ASSERT_TRUE(world.stored());
  const std::string refresh = nlohmann::json::parse(*world.stored())["refresh"].get<std::string>();
  {
    Service service = start(world);
    EXPECT_EQ(next(service), signed_in);
    service.send(Command::Logout);
    EXPECT_EQ(next(service), State{State::SignedOut{}});
  }
  EXPECT_FALSE(world.stored());
  EXPECT_EQ(world.signin.revoked(), std::vector<std::string>{refresh});
}

}  // namespace
}  // namespace auth
