/*
 * Matches the whole argument list against three accepted forms, so one extra argument is enough to
 * get the usage action.
 */
#include "main/command_line.h"

#include "kit/catalog.h"

namespace command_line {

Decision decide(std::span<const std::string> args) {
  if (args.empty()) return {Action::OpenWindow, {}};
  if (args.size() == 1 && args[0] == "--version") return {Action::PrintVersion, {}};
  if (args.size() == 2 && args[0] == "--launch") {
    if (const catalog::AppSpec* app = catalog::find(args[1])) return {Action::OpenWindow, app->id};
  }
  // Also reached by --launch with an id that the catalog lacks.
  return {Action::PrintUsage, {}};
}

}  // namespace command_line
