// A browser opener for tests: a script in a temporary folder that records
// the address it is handed, as the hub's sign-in hands the approval page's
// address to the world's opener.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/temp_dir.h"
#include "signin_world.h"

namespace signin_test {

struct Opener {
  Opener() {
    std::error_code ec;
    dir = host::TempDir::create(make_temp_root(), "tovana-opener-test-", ec);
    script = (dir.path() / "opener").string();
    out = (dir.path() / "opened").string();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out << ".tmp' && mv '" << out << ".tmp' '" << out
                          << "'\n";
    ::chmod(script.c_str(), 0755);
  }
  // The address the opener was handed, once it wrote it within `wait`.
  std::optional<std::string> opened(std::chrono::milliseconds wait) const {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(out);
      if (in) return std::string(std::istreambuf_iterator<char>(in), {});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  host::TempDir dir;
  std::string script;
  std::string out;
};

}  // namespace signin_test
