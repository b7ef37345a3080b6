// The command line: tovana-desktop [--launch APP_ID | --version].
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace command_line {

inline constexpr std::string_view VERSION_LINE = "Tovana Desktop 0.1.15";
inline constexpr std::string_view USAGE_LINE = "Usage: tovana-desktop [--launch APP_ID | --version]";

enum class Action { OpenWindow, PrintVersion, PrintUsage };

struct Decision {
  Action action = Action::PrintUsage;
  // With OpenWindow: the catalog's own id text of the app to open once the
  // employee is signed in and the app list is checked; empty for none.
  std::string_view launch;
};

// Decides by the whole list of arguments after the program name.
Decision decide(std::span<const std::string> args);

}  // namespace command_line
