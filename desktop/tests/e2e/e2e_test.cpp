// The whole road, end to end: the real Desktop with the program's own hooks
// in a real window under Xvfb, over the stand-in maker on the compiled-in
// local world's port (real TLS with the world's certificate), in a private
// home with a private session bus and a real gnome-keyring, with the local
// world's stand-in tools. Each scenario starts from a fresh Desktop, as at
// process start, acts as the employee through clicks on the drawn widgets,
// and keeps a screenshot of its last frame under the build's artifacts.
#include "e2e/fixture.h"

namespace e2e {
namespace {

// 1. First start: the sign-in page; its button opens the approval page in the
// browser; after the approval at the stand-in the window shows the signed-in
// Home page, and the token pair is in the keyring.
TEST_F(EndToEnd, FirstStartSignsInThroughTheBrowserAndKeepsTheTokensInTheKeyring) {
  ASSERT_EQ(keyring_entry(), host::CredentialError::not_found);
  const RunResult run = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.page == Page::Home; }));
    EXPECT_TRUE(driver.shown(HOME_TITLE, {}, 30s)) << driver.describe_widgets();
    EXPECT_FALSE(driver.shown(SIGN_IN_BUTTON, "button", 1s));
    // The account menu names the employee the stand-in signed in.
    EXPECT_TRUE(driver.click(ACCOUNT_BUTTON, "button"));
    EXPECT_TRUE(driver.shown(EMPLOYEE_NAME, {}, 30s)) << driver.describe_widgets();
    EXPECT_EQ(Machine::opened_addresses().size(), 1u);

    // The keyring holds the pair the stand-in issued, both still valid.
    const std::optional<native_auth::Credentials> tokens = stored_tokens();
    ASSERT_TRUE(tokens.has_value()) << "no tokens in the keyring";
    EXPECT_TRUE(world_->signin().access_token_valid(tokens->access.view()));
    EXPECT_TRUE(world_->signin().refresh_token_valid(tokens->refresh.view()));
    EXPECT_EQ(keyring_entry(), host::CredentialError::none);
    // Nothing of the tokens lies in a plain file of the home folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Machine::home())) {
      if (!entry.is_regular_file() || entry.file_size() > (1 << 20)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find(tokens->refresh.view()), std::string::npos) << entry.path();
    }
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

// 2. Restart: the stored session signs the employee in without a new
// approval, and the first refresh reports every one of the sixteen apps
// with the release the stand-in offers.
TEST_F(EndToEnd, RestartIsSignedInAndTheRefreshReportsAllSixteenApps) {
  world_->publish_all("9.1.0");
  const RunResult first = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    // This run's own refresh ends before the restart.
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.refreshed && v.desktop.pending_checks == 0; }, 30s));
  });
  ASSERT_EQ(first.error, "");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(world_->signin().count(standin::SigninEndpoint::start), 1u);
  const std::size_t requests_before = world_->server().request_count();

  const RunResult second = Driver::run([&](Driver& driver) {
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.signed_in(); }, 30s)) << driver.describe_widgets();
    // The first refresh runs once signed in and ends with all sixteen.
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.refreshed && v.desktop.pending_checks == 0; }, 30s));
    EXPECT_TRUE(driver.on_frame([](View& v) {
      ASSERT_EQ(v.desktop.apps.size(), 16u);
      for (const AppEntry& e : v.desktop.apps) {
        ASSERT_TRUE(e.release.has_value()) << e.spec.id << ": " << e.error.value_or("no result");
        EXPECT_EQ(e.release->version, "9.1.0") << e.spec.id;
        EXPECT_FALSE(e.error.has_value()) << e.spec.id;
      }
    }));
    EXPECT_TRUE(driver.shown(HOME_TITLE, {}, 30s));
    keep_last_frame(driver);
  });
  EXPECT_EQ(second.error, "");

  // No new sign-in and no browser; one feed request for each app.
  EXPECT_EQ(world_->signin().count(standin::SigninEndpoint::start), 1u);
  EXPECT_EQ(Machine::opened_addresses().size(), 1u);
  const std::vector<standin::Received> requests = world_->server().requests();
  std::multiset<std::string> feed_paths;
  for (std::size_t i = requests_before; i < requests.size(); ++i)
    if (requests[i].path.starts_with("/native-updates/")) feed_paths.insert(requests[i].path);
  std::set<std::string> expected;
  for (const catalog::AppSpec& app : catalog::APPS)
    expected.insert("/native-updates/" + std::string(app.id) + "/universal-apple-darwin/latest.json");
  EXPECT_EQ(std::set<std::string>(feed_paths.begin(), feed_paths.end()), expected);
  EXPECT_EQ(feed_paths.size(), 16u);
}

// 7. Sign out from the account menu: the sign-in page again, the keyring
// entry gone, and the refresh token revoked at the stand-in.
TEST_F(EndToEnd, SignOutFromTheAccountMenuClearsTheKeyringAndRevokesTheRefreshToken) {
  const RunResult run = Driver::run([&](Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    const std::optional<native_auth::Credentials> tokens = stored_tokens();
    ASSERT_TRUE(tokens.has_value());
    const std::string refresh(tokens->refresh.view());

    ASSERT_TRUE(driver.click(ACCOUNT_BUTTON, "button")) << driver.describe_widgets();
    ASSERT_TRUE(driver.click(SIGN_OUT)) << driver.describe_widgets();
    EXPECT_TRUE(driver.wait([](View& v) { return !v.desktop.signed_in(); }));
    EXPECT_TRUE(driver.shown(SIGN_IN_BUTTON, "button", 30s)) << driver.describe_widgets();
    EXPECT_FALSE(driver.shown(HOME_TITLE, {}, 500ms));

    EXPECT_TRUE(eventually([] { return keyring_entry() == host::CredentialError::not_found; }))
        << "the keyring entry is still there";
    EXPECT_FALSE(stored_tokens().has_value());
    EXPECT_TRUE(eventually([&] {
      const std::vector<std::string> revoked = world_->signin().revoked();
      return std::find(revoked.begin(), revoked.end(), refresh) != revoked.end();
    })) << "the refresh token was not revoked";
    EXPECT_FALSE(world_->signin().refresh_token_valid(refresh));
    // The page stays signed out (no state of the old session comes back).
    EXPECT_TRUE(driver.wait([](View& v) { return v.desktop.auth_state.is<auth::State::SignedOut>(); }));
    EXPECT_TRUE(driver.shown(SIGN_IN_BUTTON, "button", 2s));
    keep_last_frame(driver);
  });
  EXPECT_EQ(run.error, "");
}

}  // namespace
}  // namespace e2e
