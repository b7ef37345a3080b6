// The local world's stand-in program, run as scripts/run-local runs it: for
// a device sign-in the hub starts, it prints the address the hub opens and a
// line that, pasted into a shell, approves the sign-in without a browser;
// the hub's next poll then signs in. It prints no secret.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/service.h"
#include "host/credential_store.h"
#include "host/spawn.h"
#include "host/temp_dir.h"
#include "host/world.h"
#include "native_auth/client.h"
#include "recording_opener.h"
#include "signin_world.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for `condition` up to `limit`, checking every 50 ms.
template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A program started with its standard output and error in one file, as a
// terminal would show them; killed and reaped when dropped while it runs.
struct Child {
  Child(const std::string& program, const std::vector<std::string>& args, const fs::path& output) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (host::spawn_program(program, args, fd, fd, pid) != 0) pid = -1;
    ::close(fd);
  }
  ~Child() {
    if (pid > 0) host::kill_and_reap(pid);
  }
  // The exit status once it ended, without waiting.
  std::optional<int> ended() {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    return status;
  }
  pid_t pid = -1;
};

// The lines the stand-in prints for the sign-in `code`: the approval address
// and the line that approves it, once both are there.
struct Printed {
  std::string address;
  std::string approve_line;
};

std::optional<Printed> printed_for(const std::string& output, const std::string& code) {
  const std::string head = "tovana-standin: sign-in " + code + " waits for approval at ";
  const std::string second = "tovana-standin: without a browser, approve it with this line:\n";
  const std::size_t at = output.find(head);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t address_end = output.find('\n', at);
  if (address_end == std::string::npos || output.compare(address_end + 1, second.size(), second) != 0)
    return std::nullopt;
  const std::size_t line_start = address_end + 1 + second.size();
  const std::size_t line_end = output.find('\n', line_start);
  if (line_end == std::string::npos) return std::nullopt;
  std::string line = output.substr(line_start, line_end - line_start);
  line.erase(0, line.find_first_not_of(' '));
  return Printed{output.substr(at + head.size(), address_end - at - head.size()), line};
}

// Runs `line` with /bin/sh as a user pasting it would; its exit status.
int run_line(const std::string& line, const fs::path& output) {
  Child shell("/bin/sh", {"-c", line}, output);
  EXPECT_GT(shell.pid, 0);
  std::optional<int> status;
  EXPECT_TRUE(wait_for([&] { return (status = shell.ended()).has_value(); }, 120s)) << line;
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(StandinProgram, PrintsTheApprovalAddressAndALineThatApprovesIt) {
  std::error_code ec;
  host::TempDir temp = host::TempDir::create(signin_test::make_temp_root(), "tovana-standin-program-", ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path log = temp.path() / "standin.log";

  // The world's port may be held for a while by another run (an end-to-end
  // test of another build, or the local run started by hand): wait for it.
  std::unique_ptr<Child> standin;
  const auto give_up = Clock::now() + 300s;
  for (;;) {
    standin = std::make_unique<Child>(TOVANA_STANDIN_PROGRAM, std::vector<std::string>{}, log);
    ASSERT_GT(standin->pid, 0);
    std::optional<int> ended;
    ASSERT_TRUE(wait_for(
        [&] {
          return read_text(log).find("tovana-standin: serving") != std::string::npos ||
                 (ended = standin->ended()).has_value();
        },
        120s))
        << read_text(log);
    if (!ended) break;
    const std::string said = read_text(log);
    ASSERT_NE(said.find("cannot bind"), std::string::npos) << said;
    ASSERT_LT(Clock::now(), give_up) << "the world's port stayed busy";
    std::this_thread::sleep_for(200ms);
  }

  // The hub's sign-in client on the world's sign-in host, trusting the
  // world's CA, with a credential store in memory.
  const host::World& world = host::world();
  auto settings = std::make_shared<native_auth::Settings>();
  settings->signin_host = world.signin_host;
  settings->signin_web_host = world.signin_web_host;
  settings->trust_roots_pem = world.trust_roots_pem;
  auto store = std::make_shared<host::MemoryCredentialStore>();
  settings->store = store;
  settings->service_name = [] { return native_auth::Result<std::string>(std::string(signin_test::kService)); };
  settings->home = temp.path().string();
  std::shared_ptr<const native_auth::Settings> shared = settings;
  native_auth::Client client(native_auth::HttpTransport::for_signin(shared), native_auth::OsVault(shared),
                             std::make_shared<std::atomic<bool>>(false));

  auto pending = client.start("Tovana Desktop", 0);
  ASSERT_TRUE(pending) << native_auth::error_name(pending.error());
  std::optional<Printed> printed;
  ASSERT_TRUE(wait_for([&] { return (printed = printed_for(read_text(log), pending->user_code)).has_value(); }, 120s))
      << read_text(log);

  // The address printed is the one the hub hands the browser.
  signin_test::Opener opener;
  const auto failure = auth::open_pairing(pending->verification_uri_complete, world.signin_web_host, opener.script);
  ASSERT_FALSE(failure) << *failure;
  EXPECT_EQ(opener.opened(60s), printed->address);
  EXPECT_EQ(printed->address,
            "https://" + world.signin_web_host + "/native-auth/approve?code=" + pending->user_code);

  // The printed line approves it; the hub's poll then signs in.
  EXPECT_EQ(run_line(printed->approve_line, temp.path() / "approve.log"), 0)
      << read_text(temp.path() / "approve.log");
  auto polled = client.poll(*pending, 5);
  ASSERT_TRUE(polled) << native_auth::error_name(polled.error());
  ASSERT_TRUE(polled->has_value()) << "still waiting for approval";
  EXPECT_EQ((*polled)->account.id, "emp-0001");
  // Nothing waits any more: the same line now fails.
  EXPECT_EQ(run_line(printed->approve_line, temp.path() / "again.log"), 1) << read_text(temp.path() / "again.log");

  // Neither the device code nor the tokens were printed.
  host::SecretText stored;
  ASSERT_EQ(store->load(signin_test::kService, "tovana-suite-app", stored), host::CredentialError::none);
  const std::string tokens(stored.data(), stored.size());
  const std::string said = read_text(log);
  EXPECT_EQ(said.find(std::string(pending->device_code.view())), std::string::npos);
  for (const char* name : {"access", "refresh"}) {
    const std::string token = nlohmann::json::parse(tokens)[name].get<std::string>();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(said.find(token), std::string::npos) << name;
  }

  // It stops on SIGTERM, as the local run stops it.
  ASSERT_EQ(::kill(standin->pid, SIGTERM), 0);
  std::optional<int> status;
  ASSERT_TRUE(wait_for([&] { return (status = standin->ended()).has_value(); }, 120s));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_text(log);
}

}  // namespace
