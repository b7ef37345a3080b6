// Process start: reads the command line, then prints one line and ends or
// runs the window until Quit.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/start.h"

int main(int argc, char** argv) {
  // Before any library allocates: freed library memory is wiped, and no core
  // dump or other process of the user can read the tokens this process holds.
  (void)start::protect_process();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const command_line::Decision decision = command_line::decide(args);
  switch (decision.action) {
    case command_line::Action::PrintVersion:
      std::fwrite(command_line::VERSION_LINE.data(), 1, command_line::VERSION_LINE.size(), stdout);
      std::fputc('\n', stdout);
      return 0;
    case command_line::Action::PrintUsage:
      std::fwrite(command_line::USAGE_LINE.data(), 1, command_line::USAGE_LINE.size(), stderr);
      std::fputc('\n', stderr);
      return 0;
    case command_line::Action::OpenWindow:
      break;
  }
  // A peer that closes its connection must not end the process.
  signal(SIGPIPE, SIG_IGN);
  const int status = start::run_window(decision.launch);
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers may still run; end without running static destructors
  // under their feet.
  _exit(status);
}
