// A refresh whose reply is lost survives the end of the program: the stand-in
// sign-in server rotates the pair but its reply is lost, the program that
// sent it is killed, and a fresh program restores the session from the same
// credential store (a private gnome-keyring, scripts/with-keyring). Each start
// is a child process of its own (refresh_restart_child.cpp) over real TLS.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "native_auth/client.h"
#include "signin_world.h"

namespace native_auth {
namespace {

using signin_test::World;
using standin::SigninEndpoint;

// One start of the program: it restores the session and reports one line.
class Start {
 public:
  Start(const std::string& config, bool stay) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      const char* argv[] = {TOVANA_REFRESH_RESTART_CHILD, config.c_str(), stay ? "--stay" : nullptr, nullptr};
      ::execv(TOVANA_REFRESH_RESTART_CHILD, const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Start() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  // The child's line, without its line feed; empty when none came within a
  // generous limit.
  std::string line() {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out_ >= 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      text += c;
    }
    return text;
  }

  // Kills the program at once (SIGKILL); true when that is how it ended.
  bool kill() {
    if (pid_ <= 0 || ::kill(pid_, SIGKILL) != 0) return false;
    const int status = wait();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The exit status of a program that ends on its own.
  int exit_status() {
    const int status = wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

 private:
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

std::string refresh_token_of(const std::string& stored) {
  return nlohmann::json::parse(stored)["refresh"].get<std::string>();
}

class RefreshAcrossRestart : public ::testing::Test {
 protected:
  RefreshAcrossRestart() : world(World::test_options(), std::make_shared<host::SecretServiceStore>()) {
    config = (world.home.path() / "child.json").string();
    nlohmann::json c;
    c["ca"] = world.settings->trust_roots_pem;
    c["connect_to"] = world.settings->connect_to;
    c["home"] = *world.settings->home;
    std::ofstream(config) << c.dump();
  }

  void SetUp() override {
    // One keyring serves the whole test program: start from an empty one.
    OsVault vault(world.settings);
    ASSERT_TRUE(vault.clear());
    ASSERT_TRUE(vault.clear_pending());
  }

  // Signs in within this process, on its own clock.
  void sign_in() {
    Client client(HttpTransport::for_signin(world.settings), OsVault(world.settings),
                  std::make_shared<std::atomic<bool>>(false));
    auto pending = client.start("Tovana Desktop", 0);
    ASSERT_TRUE(pending) << error_name(pending.error());
    ASSERT_TRUE(world.signin.approve(pending->user_code));
    auto polled = client.poll(*pending, 5);
    ASSERT_TRUE(polled && polled->has_value());
  }

  // The pending refresh's entry as stored, or nothing.
  std::optional<std::string> pending_entry() const {
    host::SecretText text;
    if (world.credentials->load(signin_test::kService, kPendingRefreshAccount, text) != host::CredentialError::none)
      return std::nullopt;
    return std::string(host::view(text));
  }

  World world;
  std::string config;
};

TEST_F(RefreshAcrossRestart, LostReplyThenKillThenAFreshStartStaysSignedInWithOneRotation) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string first_pair = *world.stored();
  const std::string first_refresh = refresh_token_of(first_pair);
  EXPECT_FALSE(pending_entry());
  world.signin.expire_access_tokens();

  // The server rotates the pair, its reply is lost, and the program is
  // killed before it tries again.
  world.signin.lose_next(SigninEndpoint::token, standin::Reply{.status = 503});
  {
    Start start(config, /*stay=*/true);
    EXPECT_EQ(start.line(), "error Unavailable");
    EXPECT_TRUE(start.kill());
  }
  EXPECT_EQ(world.signin.rotations(), 1u);
  ASSERT_EQ(world.signin.refresh_requests().size(), 1u);
  const auto [sent_token, sent_id] = world.signin.refresh_requests()[0];
  EXPECT_EQ(sent_token, first_refresh);
  // The pair's entry is untouched, in the form every build reads; the
  // pending refresh is in its own entry and names the request id sent.
  EXPECT_EQ(*world.stored(), first_pair);
  ASSERT_TRUE(parse_stored(first_pair));
  auto entry = pending_entry();
  ASSERT_TRUE(entry);
  auto pending = parse_pending(*entry);
  ASSERT_TRUE(pending);
  EXPECT_EQ(host::view(pending->request_id), sent_id);
  EXPECT_EQ(entry->find(first_refresh), std::string::npos);

  // A fresh start sends the same token with the same request id, gets the
  // pair the server issued for it and stays signed in.
  {
    Start start(config, /*stay=*/false);
    EXPECT_EQ(start.line(), "signed-in emp-0001");
    EXPECT_EQ(start.exit_status(), 0);
  }
  EXPECT_EQ(world.signin.rotations(), 1u);
  auto requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].first, first_refresh);
  EXPECT_EQ(requests[1].second, sent_id);
  const std::string second_pair = *world.stored();
  EXPECT_NE(refresh_token_of(second_pair), first_refresh);
  EXPECT_TRUE(world.signin.refresh_token_valid(refresh_token_of(second_pair)));
  EXPECT_FALSE(pending_entry());  // the reply was handled

  // The old, rotated pair written back is a real reuse: refused, and the
  // next start is signed out.
  ASSERT_EQ(world.credentials->store(signin_test::kService, kClientId, first_pair), host::CredentialError::none);
  world.signin.expire_access_tokens();
  {
    Start start(config, /*stay=*/false);
    EXPECT_EQ(start.line(), "error Unauthorized");
    EXPECT_EQ(start.exit_status(), 0);
  }
  requests = world.signin.refresh_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].first, first_refresh);
  EXPECT_NE(requests[2].second, sent_id);
  EXPECT_FALSE(world.stored());
  EXPECT_FALSE(pending_entry());
  {
    Start start(config, /*stay=*/false);
    EXPECT_EQ(start.line(), "signed-out");
  }
}

// A store written by an earlier build holds the pair's entry alone; a start
// reads it and refreshes as usual.
TEST_F(RefreshAcrossRestart, StoreOfAnEarlierBuildLoads) {
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string pair = *world.stored();
  const auto fields = nlohmann::json::parse(pair);
  const std::string earlier = R"({"access":")" + fields["access"].get<std::string>() + R"(","refresh":")" +
                              fields["refresh"].get<std::string>() + R"("})";
  ASSERT_EQ(world.credentials->store(signin_test::kService, kClientId, earlier), host::CredentialError::none);
  ASSERT_FALSE(pending_entry());

  {
    Start start(config, /*stay=*/false);
    EXPECT_EQ(start.line(), "signed-in emp-0001");  // the stored session as it is
  }
  EXPECT_EQ(world.signin.rotations(), 0u);

  world.signin.expire_access_tokens();
  {
    Start start(config, /*stay=*/false);
    EXPECT_EQ(start.line(), "signed-in emp-0001");
  }
  EXPECT_EQ(world.signin.rotations(), 1u);
  EXPECT_NE(refresh_token_of(*world.stored()), fields["refresh"].get<std::string>());
  EXPECT_FALSE(pending_entry());
}

}  // namespace
}  // namespace native_auth
