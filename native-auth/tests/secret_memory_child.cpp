// The child of secret_memory_test.cpp, a program of its own so that nothing
// in it (the stand-in server's TLS library set-up in particular) uses
// OpenSSL before main(): it installs the wiping allocators first thing,
// signs in against the parent's stand-in over real TLS, refreshes, makes one
// scoped call, drops every client, and then scans its own readable
// anonymous, heap and stack mappings through /proc/self/mem for every token
// it was given. With "--plant" it first leaves one freed, unwiped copy of a
// token behind, which the scan must find.
//
//   secret_memory_child [--plant] CONFIG_JSON
//
// Protocol on standard input and output: the child writes the user code,
// reads one line (approved), writes "done", reads the capabilities one a
// line up to an empty line, then writes one line per token found.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/credential_store.h"
#include "host/secret_memory.h"
#include "native_auth/client.h"
#include "native_auth/monitor.h"
#include "native_auth/scoped.h"
#include "native_auth/vault.h"
#include "secret_memory_child.h"

// Under AddressSanitizer: where a found block was allocated and freed.
extern "C" void __asan_describe_address(void* address) __attribute__((weak));

namespace {

using namespace secret_memory_child;

constexpr std::string_view kService = "com.tovana.native-auth.v2.desktop";
constexpr std::string_view kCloudCall = "/cloud/tovana/v1/list";
constexpr std::size_t kWindow = 24;  // bytes of a token's head or tail the scan looks for

// The tokens to look for, kept in a mapping of their own that the scan skips.
struct Needles {
  static constexpr std::size_t kBytes = 1 << 16;
  char* base = nullptr;
  std::size_t used = 0;
  std::size_t count = 0;
  std::size_t offsets[64] = {};
  std::size_t sizes[64] = {};

  bool add(std::string_view token) {
    if (token.size() < kWindow || used + token.size() > kBytes || count == 64) return false;
    std::memcpy(base + used, token.data(), token.size());
    offsets[count] = used;
    sizes[count] = token.size();
    used += token.size();
    ++count;
    return true;
  }
  std::string_view at(std::size_t i) const { return {base + offsets[i], sizes[i]}; }
};

void say(const char* text) { (void)!::write(STDOUT_FILENO, text, std::strlen(text)); }

// One line from the parent, read byte by byte into `out` (no buffer of stdio).
std::size_t read_line(char* out, std::size_t capacity) {
  std::size_t n = 0;
  char c = 0;
  while (n + 1 < capacity && ::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') out[n++] = c;
  out[n] = '\0';
  return n;
}

// The stored pair's tokens, copied from their wiping containers.
bool add_stored(const std::shared_ptr<const native_auth::Settings>& settings, Needles& needles) {
  auto loaded = native_auth::OsVault(settings).load();
  if (!loaded || !loaded->has_value()) return false;
  return needles.add((*loaded)->access.view()) && needles.add((*loaded)->refresh.view());
}

int run_scenario(const std::string& config_path, Needles& needles) {
  std::ifstream in(config_path);
  const nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  if (config.is_discarded()) return kScenarioFailed;
  auto s = std::make_shared<native_auth::Settings>();
  s->signin_host = "signin.test";
  s->signin_web_host = "account.test";
  s->services_host = "services.test";
  s->drive_host = config["drive_host"].get<std::string>();
  s->cloud_capability_prefix = config["cloud_prefix"].get<std::string>();
  s->assistant_capability_prefix = config["assistant_prefix"].get<std::string>();
  s->trust_roots_pem = config["ca"].get<std::string>();
  s->connect_to = config["connect_to"].get<std::vector<std::string>>();
  s->store = std::make_shared<host::MemoryCredentialStore>();
  s->service_name = [] { return native_auth::Result<std::string>(std::string(kService)); };
  s->home = config["home"].get<std::string>();
  std::shared_ptr<const native_auth::Settings> settings = std::move(s);

  {
    native_auth::Client client(native_auth::HttpTransport::for_signin(settings), native_auth::OsVault(settings),
                               std::make_shared<std::atomic<bool>>(false));
    // Sign-in: the parent approves the code it is given.
    auto pending = client.start("Tovana Desktop", 0);
    if (!pending) return kScenarioFailed;
    say(pending->user_code.c_str());
    say("\n");
    char line[256];
    read_line(line, sizeof line);
    auto polled = client.poll(*pending, 5);
    if (!polled || !polled->has_value()) return kScenarioFailed;
    if (!add_stored(settings, needles)) return kScenarioFailed;

    // A refresh: a session of at most 60 s never outlives a minimum of 60.
    // Refreshed and stored; the new session is as short, so it reports Expired.
    (void)client.resume_with_minimum(10, 60);
    if (!add_stored(settings, needles)) return kScenarioFailed;
    if (needles.at(1) == needles.at(3)) return kScenarioFailed;  // no rotation happened
  }

  {
    // A scoped call with a grant of its own.
    auto monitor = native_auth::SessionMonitor::try_restore(settings);
    if (!monitor) return kScenarioFailed;
    {
      auto scoped = native_auth::scoped::ScopedClient::create(*monitor, native_auth::scoped::kCloud, settings);
      if (!scoped) return kScenarioFailed;
      auto reply = scoped->request(native_auth::scoped::Method::Get, kCloudCall, {}, native_auth::scoped::ContentKind::Json,
                                   std::nullopt);
      if (!reply || reply->status != 200) return kScenarioFailed;
    }
  }
  return kClean;
}

// Whether the monitor's validation thread has ended.
bool validation_thread_gone() {
  char path[320];
  for (int attempt = 0; attempt < 600; ++attempt) {
    bool found = false;
    if (DIR* dir = ::opendir("/proc/self/task")) {
      while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        char comm[32] = {};
        const int fd = ::open(path, O_RDONLY);
        if (fd < 0) continue;
        (void)!::read(fd, comm, sizeof comm - 1);
        ::close(fd);
        if (std::strncmp(comm, "tovana-session", 14) == 0) found = true;
      }
      ::closedir(dir);
    }
    if (!found) return true;
    ::usleep(50 * 1000);
  }
  return false;
}

// Scans every readable private mapping without a file (and the heap and
// stacks) except the needles' own and the scan buffer; reports each hit.
std::size_t scan(const Needles& needles, char* buffer, std::size_t buffer_size) {
  const int maps = ::open("/proc/self/maps", O_RDONLY);
  const int mem = ::open("/proc/self/mem", O_RDONLY);
  if (maps < 0 || mem < 0) return 1000;
  // The maps text, in static storage that the scan skips.
  static char map_text[1 << 20];
  std::size_t map_size = 0;
  for (;;) {
    const ssize_t n = ::read(maps, map_text + map_size, sizeof map_text - 1 - map_size);
    if (n <= 0) break;
    map_size += static_cast<std::size_t>(n);
  }
  map_text[map_size] = '\0';
  ::close(maps);

  std::size_t hits = 0;
  char* line = map_text;
  while (line && *line) {
    char* next = std::strchr(line, '\n');
    if (next) *next++ = '\0';
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    unsigned long offset = 0;
    char dev[16] = {};
    unsigned long inode = 0;
    char name[512] = {};
    const int fields = std::sscanf(line, "%lx-%lx %7s %lx %15s %lu %511s", &start, &end, perms, &offset, dev, &inode,
                                   name);
    line = next;
    if (fields < 6 || perms[0] != 'r') continue;
    const bool anonymous = fields == 6 || name[0] == '\0';
    const bool heap_or_stack = std::strncmp(name, "[heap]", 6) == 0 || std::strncmp(name, "[stack", 6) == 0 ||
                               std::strncmp(name, "[anon", 5) == 0;
    if (!anonymous && !heap_or_stack) continue;
    if (end - start > (512ul << 20)) continue;  // sanitizer shadow and reserves, never the heap
    const auto own = [&](const void* p, std::size_t size) {
      const auto a = reinterpret_cast<unsigned long>(p);
      return a < end && a + size > start;
    };
    if (own(needles.base, Needles::kBytes) || own(buffer, buffer_size) || own(map_text, sizeof map_text)) continue;

    for (unsigned long at = start; at < end;) {
      const std::size_t want = std::min<std::size_t>(buffer_size, end - at);
      const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) {
        at += 4096;
        continue;
      }
      for (std::size_t i = 0; i < needles.count; ++i) {
        const std::string_view token = needles.at(i);
        for (std::string_view window : {token.substr(0, kWindow), token.substr(token.size() - kWindow)}) {
          if (const void* found = ::memmem(buffer, static_cast<std::size_t>(got), window.data(), window.size())) {
            ++hits;
            if (__asan_describe_address) {
              const unsigned long address = at + static_cast<unsigned long>(static_cast<const char*>(found) - buffer);
              __asan_describe_address(reinterpret_cast<void*>(address));
            }
            char report[640];
            std::snprintf(report, sizeof report, "token %zu found in %lx-%lx %s\n", i, start, end,
                          anonymous ? "(anonymous)" : name);
            say(report);
          }
        }
      }
      // Overlapping pieces, so that a copy across their border is seen.
      const std::size_t step = static_cast<std::size_t>(got) > 256 ? static_cast<std::size_t>(got) - 256 : got;
      at += step;
    }
  }
  ::close(mem);
  return hits;
}

int child_main(const std::string& config_path, bool plant) {
  if (!host::secret_memory::wipe_library_memory()) return kNoWipingAllocators;
  (void)host::secret_memory::forbid_dumps();

  Needles needles;
  needles.base = static_cast<char*>(
      ::mmap(nullptr, Needles::kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  constexpr std::size_t kBuffer = 1 << 20;
  char* buffer = static_cast<char*>(::mmap(nullptr, kBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (needles.base == MAP_FAILED || buffer == MAP_FAILED) return kScenarioFailed;

  if (const int result = run_scenario(config_path, needles); result != kClean) return result;
  if (!validation_thread_gone()) return kScenarioFailed;

  // The capabilities the parent granted, one a line, then an empty line.
  say("done\n");
  char line[4096];
  while (const std::size_t n = read_line(line, sizeof line)) {
    (void)needles.add(std::string_view(line, n));
    std::memset(line, 0, sizeof line);
  }
  if (needles.count < 5) return kScenarioFailed;

  if (plant) {
    // A freed copy of the newest refresh token that nothing wiped.
    const std::string_view token = needles.at(3);
    // Called through volatile pointers, so the compiler cannot drop the
    // unused copy.
    void* (*volatile allocate)(std::size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    char* copy = static_cast<char*>(allocate(token.size() + 64));
    std::memcpy(copy + 32, token.data(), token.size());
    release(copy);
  }
  return scan(needles, buffer, kBuffer) == 0 ? kClean : kFound;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing else may come first: OpenSSL takes the functions only before
  // its first allocation.
  if (argc == 3 && std::string_view(argv[1]) == "--plant") return child_main(argv[2], true);
  if (argc == 2) return child_main(argv[1], false);
  return 2;
}
