// tovana-standin-editor: a stand-in Film, Photo or Vector for the local run
// and for tests that need the editor in a process of its own. It writes its
// discovery record under the home folder, prints "ready <port>" on one line
// and answers the hub until SIGINT or SIGTERM, then removes its record.
//
//   tovana-standin-editor [--app film|photo|vector] [--home DIR] [--account ID]
//                         [--device ID] [--executable PATH] [--version TEXT]
//                         [--fault NAME]
//
// Faults: wrong-request-id, extra-key, two-lines, slow-drip, no-answer,
// close-early, oversize-result.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "standin/editor.h"

namespace {

const std::map<std::string_view, standin::EditorFault> kFaults = {
    {"wrong-request-id", standin::EditorFault::wrong_request_id},
    {"extra-key", standin::EditorFault::extra_key},
    {"two-lines", standin::EditorFault::two_lines},
    {"slow-drip", standin::EditorFault::slow_drip},
    {"no-answer", standin::EditorFault::no_answer},
    {"close-early", standin::EditorFault::close_early},
    {"oversize-result", standin::EditorFault::oversize_result},
};

int usage() {
  std::cerr << "usage: tovana-standin-editor [--app film|photo|vector] [--home DIR] [--account ID] [--device ID]"
               " [--executable PATH] [--version TEXT] [--fault NAME]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  standin::EditorOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (flag == "--app" && (value == "film" || value == "photo" || value == "vector")) {
      options.app = value;
    } else if (flag == "--home") {
      options.home = value;
    } else if (flag == "--account") {
      options.account_id = value;
    } else if (flag == "--device") {
      options.device_id = value;
    } else if (flag == "--executable") {
      options.executable = value;
    } else if (flag == "--version") {
      options.app_version = value;
    } else if (flag == "--fault" && kFaults.contains(value)) {
      options.fault = kFaults.at(value);
    } else {
      return usage();
    }
  }

  // Wait for the end signals on this thread only.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  std::string error;
  auto editor = standin::Editor::start(options, &error);
  if (!editor) {
    std::cerr << "tovana-standin-editor: " << error << "\n";
    return 1;
  }
  std::printf("ready %u\n", static_cast<unsigned>(editor->port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ends, &signal);
  editor.reset();
  return 0;
}
