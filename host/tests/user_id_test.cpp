// The user id from the id tool, and the machine id, against real tool runs
// and real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "host/machine_id.h"
#include "host/user_id.h"
#include "test_support.h"

namespace host {
namespace {

using host_test::Scratch;
using host_test::write_file;
using namespace std::chrono_literals;

std::string tool(const Scratch& scratch, const std::string& name, const std::string& body) {
  const auto path = scratch / name;
  // The tool must be given exactly "-u".
  write_file(path, "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = \"-u\" ] || exit 9\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST(UserIdFromTool, ReadsWhatTheToolPrints) {
  Scratch scratch;
  struct Case {
    const char* body;
    std::optional<std::uint32_t> id;
  };
  const Case cases[] = {
      {"echo 1000", 1000},
      {"printf '  +42\\t\\n'", 42},
      {"printf 0", 0},
      {"echo 4294967295", 4294967295u},
      {"echo 4294967296", std::nullopt},
      {"echo -1", std::nullopt},
      {"echo", std::nullopt},
      {"echo +", std::nullopt},
      {"echo 10 20", std::nullopt},
      {"echo 1e3", std::nullopt},
      {"printf '\\3775'", std::nullopt},        // not UTF-8
      {"echo 1000; exit 1", std::nullopt},      // exit status
      {"kill -TERM $$", std::nullopt},          // ended by a signal
      {"echo 1000 >&2", std::nullopt},          // standard error is not read
      {"cat; echo 7", 7},                       // standard input is empty
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(user_id_from_tool(tool(scratch, "id" + std::to_string(n++), c.body)), c.id) << c.body;
  }
}

TEST(UserIdFromTool, OutputLimitIs4096Bytes) {
  Scratch scratch;
  // 4,095 spaces and one digit: 4,096 bytes are read; one space more is too much.
  EXPECT_EQ(user_id_from_tool(tool(scratch, "fits", "printf '%4095s5' ''")), 5u);
  EXPECT_EQ(user_id_from_tool(tool(scratch, "long", "printf '%4096s5' ''")), std::nullopt);
}

TEST(UserIdFromTool, MissingToolGivesNothing) {
  Scratch scratch;
  EXPECT_EQ(user_id_from_tool((scratch / "absent").string()), std::nullopt);
}

TEST(UserIdFromTool, ToolThatOverstaysIsKilled) {
  Scratch scratch;
  const std::string slow = tool(scratch, "slow", "sleep 60; echo 1");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(user_id_from_tool(slow, 300ms), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  // Killed after its 300 ms, long before its 60 s sleep ends; the margin is
  // room for a loaded machine.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);
}

TEST(UserIdFromTool, TheSystemToolGivesThisProcessUser) {
  EXPECT_EQ(user_id_from_tool("/usr/bin/id"), ::getuid());
}

TEST(MachineId, FirstReadableSourceWithoutItsLineBreak) {
  Scratch scratch;
  write_file(scratch / "first", "0123456789abcdef0123456789abcdef\n");
  write_file(scratch / "second", "fedcba9876543210\n");
  write_file(scratch / "empty", "");
  write_file(scratch / "blank", "\n");
  EXPECT_EQ(read_machine_id({scratch / "first", scratch / "second"}), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_machine_id({scratch / "missing", scratch / "second"}), "fedcba9876543210");
  EXPECT_EQ(read_machine_id({scratch / "missing", scratch / "gone"}), std::nullopt);
  EXPECT_EQ(read_machine_id({scratch / "empty", scratch / "second"}), std::nullopt);
  EXPECT_EQ(read_machine_id({scratch / "blank"}), std::nullopt);
  // A folder is not a source.
  EXPECT_EQ(read_machine_id({scratch.root(), scratch / "second"}), "fedcba9876543210");
}

TEST(MachineId, TheSystemsIdIsKeptForTheProcess) {
  const auto expected = read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  EXPECT_EQ(machine_id(), expected);
  EXPECT_EQ(&machine_id(), &machine_id());
}

}  // namespace
}  // namespace host
