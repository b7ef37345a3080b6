// The credential store against a real gnome-keyring in a private D-Bus
// session (scripts/with-keyring runs every test of this program in one).
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "credential_store_suite.h"
#include "heap_in_use.h"
#include "host/credential_store.h"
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

// A bus of its own on which no Secret Service exists or can be started.
class EmptyBus {
 public:
  EmptyBus() {
    config_ = scratch_ / "bus.conf";
    host_test::write_file(config_, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                   "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:dir=" +
                                       scratch_.root().string() +
                                       "</listen><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    // Made before the fork: the child only closes and execs.
    const std::string config = "--config-file=" + config_.string();
    const std::string print = "--print-address=" + std::to_string(pipe_fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), print.c_str(), "--nofork", nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[512];
    std::size_t used = 0;
    while (used < sizeof buffer - 1) {
      const ssize_t n = ::read(pipe_fds[0], buffer + used, sizeof buffer - 1 - used);
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
      if (std::memchr(buffer, '\n', used) != nullptr) break;
    }
    ::close(pipe_fds[0]);
    address_.assign(buffer, used);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~EmptyBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  const std::string& address() const { return address_; }

 private:
  host_test::Scratch scratch_;
  std::filesystem::path config_;
  pid_t pid_ = -1;
  std::string address_;
};

TEST(SecretServiceStore, ABusWithoutSecretServiceMeansStorageUnusable) {
  EmptyBus bus;
  ASSERT_FALSE(bus.address().empty());
  host_test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  host::SecretServiceStore store;
  host::SecretText loaded;
  EXPECT_EQ(store.load("s", "a", loaded), CredentialError::unusable);
  EXPECT_EQ(store.store("s", "a", "v"), CredentialError::unusable);
}

}  // namespace
