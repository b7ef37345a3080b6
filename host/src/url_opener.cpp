#include "host/url_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <thread>

#include "host/spawn.h"

extern char** environ;

namespace host {
namespace {

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;

  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }

  int prepare() {
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    actions_ready = true;
    if ((rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) != 0) return rc;

    if ((rc = posix_spawnattr_init(&attributes)) != 0) return rc;
    attributes_ready = true;
    // The opener starts with no blocked signals and default dispositions,
    // whatever this process changed for its own threads.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    if ((rc = posix_spawnattr_setsigmask(&attributes, &none)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigdefault(&attributes, &defaults)) != 0) return rc;
    return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
};

}  // namespace

std::error_code open_url(const std::string& opener, const std::string& url, pid_t* started) {
  if (url.empty() || url.front() == '-' || url.find('\0') != std::string::npos || opener.empty() ||
      opener.front() != '/') {
    return std::make_error_code(std::errc::invalid_argument);
  }
  SpawnSetup setup;
  if (const int rc = setup.prepare(); rc != 0) return std::error_code(rc, std::system_category());

  std::string program = opener;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  if (const int rc = ::posix_spawn(&pid, opener.c_str(), &setup.actions, &setup.attributes, argv, environ); rc != 0) {
    return std::error_code(rc, std::system_category());
  }
  if (started != nullptr) *started = pid;
  // The opener may live as long as the browser it starts; its reaper waits
  // for it on a thread of its own so that nobody else waits.
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // Without a thread the exit status is collected by whoever adopts the
    // child after this process ends; the open itself succeeded.
  }
  return {};
}

}  // namespace host
