// The credential store against a real gnome-keyring in a private D-Bus
// session (scripts/with-keyring runs every test of this program in one).
#include <fcntl.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "credential_store_suite.h"
#include "heap_in_use.h"
#include "host/credential_store.h"
#include "host/spawn.h"
#include "test_support.h"

// The store's own service type, which refuses every prompt.
extern "C" GType tovana_quiet_service_get_type(void);

namespace {

using host::CredentialError;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

std::unique_ptr<SecretService, Unref> open_service(GType type = SECRET_TYPE_SERVICE) {
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(type, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return std::unique_ptr<SecretService, Unref>(service);
}

std::unique_ptr<SecretCollection, Unref> default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return std::unique_ptr<SecretCollection, Unref>(collection);
}

struct KeyringBackend {
  host::SecretServiceStore keyring;
  host::CredentialStore& store() { return keyring; }

  // Locks the default collection through the Secret Service (no prompt is
  // needed to lock).
  void lock() {
    auto service = open_service();
    ASSERT_TRUE(service);
    auto collection = default_collection(service.get());
    ASSERT_TRUE(collection);
    GList objects{collection.get(), nullptr, nullptr};
    GError* error = nullptr;
    const gint locked = secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(locked, 1);
  }

  bool still_locked() {
    auto service = open_service();
    auto collection = service ? default_collection(service.get()) : nullptr;
    return collection && secret_collection_get_locked(collection.get());
  }
};

}  // namespace

namespace credential_suite {
INSTANTIATE_TYPED_TEST_SUITE_P(Keyring, CredentialStoreContract, KeyringBackend);
}

namespace {

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 256> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

TEST(SecretServiceStore, EntriesLiveInTheUsersKeyringUnderServiceAndAccount) {
  host::SecretServiceStore store;
  ASSERT_EQ(store.store("com.tovana.native-auth.v2.desktop", "tovana-suite-app", "seen by other tools"),
            CredentialError::none);
  EXPECT_EQ(run("secret-tool lookup service com.tovana.native-auth.v2.desktop account tovana-suite-app"),
            "seen by other tools");
  // A second store object (a new connection) sees the same entry.
  host::SecretServiceStore again;
  host::SecretText loaded;
  ASSERT_EQ(again.load("com.tovana.native-auth.v2.desktop", "tovana-suite-app", loaded), CredentialError::none);
  EXPECT_EQ(loaded, "seen by other tools");
}

TEST(SecretServiceStore, NamesThatDBusCannotCarryAreRefused) {
  host::SecretServiceStore store;
  host::SecretText loaded;
  EXPECT_EQ(store.store("", "a", "v"), CredentialError::other);
  EXPECT_EQ(store.load(std::string_view("s\0x", 3), "a", loaded), CredentialError::other);
  EXPECT_EQ(store.remove("s", "\xff"), CredentialError::other);
}

TEST(SecretServiceStore, ThePromptOfAnUnlockIsRefusedAndDismissed) {
  KeyringBackend backend;
  backend.lock();
  // Unlocking a password-protected collection needs a prompt; the store's
  // service type refuses it, so the collection stays locked and no dialog
  // is ever started.
  auto service = open_service(tovana_quiet_service_get_type());
  ASSERT_TRUE(service);
  auto collection = default_collection(service.get());
  ASSERT_TRUE(collection);
  GList objects{collection.get(), nullptr, nullptr};
  GError* error = nullptr;
  const gint unlocked = secret_service_unlock_sync(service.get(), &objects, nullptr, nullptr, &error);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(g_quark_to_string(error->domain), "tovana-prompt-refused");
  g_error_free(error);
  EXPECT_LE(unlocked, 0);
  EXPECT_TRUE(backend.still_locked());
}

TEST(SecretServiceStore, NoSessionBusMeansStorageUnusable) {
  host_test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovana-no-bus");
  host::SecretServiceStore store;
  host::SecretText loaded;
  EXPECT_EQ(store.load("s", "a", loaded), CredentialError::unusable);
  EXPECT_EQ(store.store("s", "a", "v"), CredentialError::unusable);
  EXPECT_EQ(store.remove("s", "a"), CredentialError::unusable);
}

// Every call opens the service and the collection and drops them again;
// dropping them ends their D-Bus signal subscriptions, which GLib finishes
// in the main context that was current when they began. Nothing leaves work
// behind in any main context: the heap in use is the same after 1,200 calls
// as after 210, whether the calls come from one thread or each round from a
// fresh one (as the hub's workers make them).
TEST(SecretServiceStore, RepeatedCallsDoNotGrowTheHeapInUse) {
  // The C library keeps up to seven freed blocks of each small size per
  // thread for reuse (its thread cache, at most 240,128 bytes), and counts
  // them as in use: a thread that lives through both counts may fill its
  // cache between them; a thread that ends empties it.
  struct Case {
    const char* name;
    bool thread_per_round;
    long long margin;
  };
  for (const Case& c : {Case{"one thread", false, 256 * 1024}, Case{"a thread per round", true, 64 * 1024}}) {
    SCOPED_TRACE(c.name);
    host::SecretServiceStore store;
    // One round: three calls, each its own connection to the service.
    auto round = [&store] {
      host::SecretText loaded;
      return store.store("com.tovana.native-auth.v2.desktop", "tovana-suite-app", "round") == CredentialError::none &&
             store.load("com.tovana.native-auth.v2.desktop", "tovana-suite-app", loaded) == CredentialError::none &&
             loaded == "round" &&
             store.remove("com.tovana.native-auth.v2.desktop", "tovana-suite-app") == CredentialError::none;
    };
    bool all_ok = true;
    auto rounds = [&](int count) {
      for (int i = 0; i < count && all_ok; ++i) {
        if (c.thread_per_round) {
          std::thread([&] { all_ok = round(); }).join();
        } else {
          all_ok = round();
        }
      }
    };
    rounds(20);  // warm-up: GLib's and libsecret's types, caches and the bus
    rounds(50);
    const std::size_t after_210 = heap_test::heap_in_use();
    rounds(330);
    const std::size_t after_1200 = heap_test::heap_in_use();
    ASSERT_TRUE(all_ok) << "a call failed";
    std::printf("%s: %zu bytes in use after 210 calls, %zu after 1,200\n", c.name, after_210, after_1200);
    // A kilobyte a call would be a megabyte here (the store left 5 KB a
    // call in the global default context before it ran its own).
    EXPECT_LT(static_cast<long long>(after_1200) - static_cast<long long>(after_210), c.margin)
        << "after 210 calls: " << after_210 << " bytes in use, after 1,200: " << after_1200;
  }
}

// Starts `argv` with `environment` (that of this process when empty) and
// the given standard input, output and error (-1: /dev/null); the pid, or
// -1. posix_spawn, as other threads of this process may run.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in, int out,
            int err) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int targets[] = {in, out, err};
  for (int fd = 0; fd < 3; ++fd) {
    if (targets[fd] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, targets[fd], fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Ends the process `pid` at once, if any.
void end_process(pid_t& pid) {
  if (pid > 0) host::kill_and_reap(pid);
  pid = -1;
}

// A D-Bus session bus of its own, listening at `listen` (a D-Bus server
// address), with nothing on it but what a test starts.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& listen) {
    config_ = scratch_ / "bus.conf";
    host_test::write_file(config_, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                   "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>" +
                                       listen +
                                       "</listen><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    // It prints its address once it listens.
    pid_ = spawn({"dbus-daemon", "--config-file=" + config_.string(), "--print-address", "--nofork"}, {}, -1,
                 pipe_fds[1], -1);
    ::close(pipe_fds[1]);
    char buffer[512];
    std::size_t used = 0;
    while (pid_ > 0 && used < sizeof buffer - 1) {
      const ssize_t n = ::read(pipe_fds[0], buffer + used, sizeof buffer - 1 - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
      if (std::memchr(buffer, '\n', used) != nullptr) break;
    }
    ::close(pipe_fds[0]);
    address_.assign(buffer, used);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PrivateBus() { end(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address it printed (empty when it did not start).
  const std::string& address() const { return address_; }
  void end() { end_process(pid_); }

 private:
  host_test::Scratch scratch_;
  std::filesystem::path config_;
  pid_t pid_ = -1;
  std::string address_;
};

// A session bus listening on the socket `socket` with a gnome-keyring of its
// own (in a fresh home) whose default collection is unlocked; ready once the
// keyring owns the Secret Service's name on it.
class KeyringBus {
 public:
  explicit KeyringBus(const std::filesystem::path& socket)
      : address_("unix:path=" + socket.string()), bus_(address_) {
    if (bus_.address().empty()) return;
    for (const char* folder : {"home", "data", "config", "cache", "runtime"}) {
      std::filesystem::create_directory(home_ / folder);
    }
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::vector<std::string> environment = {
        "HOME=" + (home_ / "home").string(),          "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(), "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS=" + address_,
        std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
    int password[2];
    if (::pipe2(password, O_CLOEXEC) != 0) return;
    const int log = ::open((home_ / "keyring.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The password on its input unlocks (and at first makes) the login
    // collection, the default one.
    keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment,
                     password[0], log, log);
    ::close(password[0]);
    const std::string text = "tovana-test-keyring";
    [[maybe_unused]] const ssize_t written = ::write(password[1], text.data(), text.size());
    ::close(password[1]);
    if (log >= 0) ::close(log);
    if (keyring_ <= 0) return;
    const std::string ask = "gdbus call --address '" + address_ +
                            "' --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                            "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready_ && std::chrono::steady_clock::now() < until) {
      ready_ = run(ask).find("true") != std::string::npos;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~KeyringBus() { end(); }
  KeyringBus(const KeyringBus&) = delete;
  KeyringBus& operator=(const KeyringBus&) = delete;

  bool ready() const { return ready_; }
  // The bus's address, without the server's id: the same for a bus started
  // again on the same socket.
  const std::string& address() const { return address_; }
  std::string log() const { return host_test::read_text(home_ / "keyring.log"); }
  // The bus goes away, and its keyring with it.
  void end() {
    bus_.end();
    end_process(keyring_);
  }

 private:
  std::string address_;
  PrivateBus bus_;
  host_test::Scratch home_;
  pid_t keyring_ = -1;
  bool ready_ = false;
};

// The store works on a bus with a keyring; the bus ends and its calls fail
// as unusable, without a hang or a word on the output; a bus with a keyring
// comes up at the same address or another, and the next calls work there.
TEST(SecretServiceStore, TakesANewBusAfterItsBusEnded) {
  constexpr const char* kService = "com.tovana.native-auth.v2.desktop";
  constexpr const char* kAccount = "tovana-suite-app";
  struct Case {
    const char* name;
    bool same_address;
  };
  for (const Case& c : {Case{"the same address", true}, Case{"another address", false}}) {
    SCOPED_TRACE(c.name);
    host_test::Scratch sockets;
    const std::filesystem::path first_socket = sockets / "first";
    const std::filesystem::path second_socket = c.same_address ? first_socket : sockets / "second";
    host::SecretServiceStore store;
    host::SecretText loaded;

    KeyringBus first(first_socket);
    ASSERT_TRUE(first.ready()) << first.log();
    std::optional<host_test::ScopedEnv> address;
    address.emplace("DBUS_SESSION_BUS_ADDRESS", first.address());
    ASSERT_EQ(store.store(kService, kAccount, "first"), CredentialError::none);
    ASSERT_EQ(store.load(kService, kAccount, loaded), CredentialError::none);
    EXPECT_EQ(loaded, "first");

    // GLib's warnings and criticals go to standard error.
    testing::internal::CaptureStderr();
    first.end();
    EXPECT_EQ(store.load(kService, kAccount, loaded), CredentialError::unusable);
    EXPECT_EQ(store.store(kService, kAccount, "lost"), CredentialError::unusable);

    const KeyringBus second(second_socket);
    ASSERT_TRUE(second.ready()) << second.log() << testing::internal::GetCapturedStderr();
    address.reset();
    address.emplace("DBUS_SESSION_BUS_ADDRESS", second.address());
    // A fresh keyring: what the first held is not there.
    EXPECT_EQ(store.load(kService, kAccount, loaded), CredentialError::not_found);
    EXPECT_EQ(store.store(kService, kAccount, "second"), CredentialError::none);
    EXPECT_EQ(store.load(kService, kAccount, loaded), CredentialError::none);
    EXPECT_EQ(loaded, "second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(SecretServiceStore, ABusWithoutSecretServiceMeansStorageUnusable) {
  host_test::Scratch folder;
  PrivateBus bus("unix:dir=" + folder.root().string());
  ASSERT_FALSE(bus.address().empty());
  host_test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  host::SecretServiceStore store;
  host::SecretText loaded;
  EXPECT_EQ(store.load("s", "a", loaded), CredentialError::unusable);
  EXPECT_EQ(store.store("s", "a", "v"), CredentialError::unusable);
}

}  // namespace
