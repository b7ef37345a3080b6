/*
 * Checks how an argument list is turned into an action and an app to launch, first over a table of
 * whole lists and then for where the launch text is stored.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/catalog.h"

namespace {

using command_line::Action;

struct Case {
  std::vector<std::string> args;
  Action action;
  // Empty for a plain window as well as for usage and version, so a refused id must not leak out
  // here.
  std::string launch;
};

TEST(CommandLine, DecidesByTheWholeList) {
  const std::vector<Case> cases = {
      {{}, Action::OpenWindow, ""},
      {{"--version"}, Action::PrintVersion, ""},
      {{"--launch", "photo"}, Action::OpenWindow, "photo"},
      {{"--launch", "anything"}, Action::OpenWindow, "anything"},
      {{"--launch", "Photo"}, Action::PrintUsage, ""},
      {{"--launch"}, Action::PrintUsage, ""},
      {{"--launch", "photo", "extra"}, Action::PrintUsage, ""},
      {{"--version", "extra"}, Action::PrintUsage, ""},
      {{"--help"}, Action::PrintUsage, ""},
      {{"-V"}, Action::PrintUsage, ""},
      {{"--VERSION"}, Action::PrintUsage, ""},
      {{"photo", "--launch"}, Action::PrintUsage, ""},
      {{"--launch", ""}, Action::PrintUsage, ""},
      {{"--launch", "\xff\xfe"}, Action::PrintUsage, ""},
  };
  for (const Case& c : cases) {
    const command_line::Decision d = command_line::decide(c.args);
    std::string shown;
    // Brackets keep an empty argument visible in a failure message: "--launch" with "" reads
    // [--launch][].
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(d.action, c.action) << shown;
    EXPECT_EQ(std::string(d.launch), c.launch) << shown;
  }
}

TEST(CommandLine, PendingLaunchIsTheCatalogsOwnText) {
  std::vector<std::string> args = {"--launch", "film"};
  const command_line::Decision d = command_line::decide(args);
  args[1] = "xxxx";  // the argument's storage may go away
  // Compares addresses, since equal text alone would also pass for a view of some other copy.
  EXPECT_EQ(d.launch.data(), catalog::find("film")->id.data());
  EXPECT_EQ(d.launch, "film");
}

}  // namespace
