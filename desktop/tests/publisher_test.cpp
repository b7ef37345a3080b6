#include "packages/publisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle_fixtures.h"
#include "scripted_tools.h"

namespace {

namespace fs = std::filesystem;
namespace bf = bundle_fixtures;

constexpr const char* NOT_MAKER = "Expected notarized M TEV Developer ID application";

const catalog::AppSpec& photo() { return *catalog::find("photo"); }

std::string outcome(const packages::Status& s) { return s.ok() ? "ok" : s.error(); }

class Publisher : public ::testing::Test {
 protected:
  bf::TempFolder temp;
  // Declared after `temp`, whose path this and `bundle` need while they are built.
  scripted_tools::Tools tools{temp.path() / "tools"};
  fs::path bundle = temp.path() / "Applications" / "Tovana Photo.app";

  void SetUp() override { fs::create_directories(bundle); }
  std::string verify() { return outcome(mac_publisher::verify(bundle, tools.publisher())); }
};

TEST_F(Publisher, ThreeToolRunsWithTheirExactArguments) {
  EXPECT_EQ(verify(), "ok");
  const std::string b = bundle.string();
  // The brackets mark where each argument begins and ends, so the blank in the bundle's name is
  // seen to stay within one argument.
  EXPECT_EQ(tools.log(), (std::vector<std::string>{
                             "codesign [--verify] [--deep] [--strict] [--verbose=2] [" + b + "]",
                             "codesign [--display] [--verbose=4] [" + b + "]",
                             "spctl [--assess] [--type] [execute] [--verbose=2] [" + b + "]",
                         }));
}

TEST_F(Publisher, LineRules) {
  const std::string team = tools.team();
  const std::string authority = "Authority=Developer ID Application: Tovana Co., Ltd. (" + team + ")\n";
  const std::string team_line = "TeamIdentifier=" + team + "\n";
  // The codesign lines must match whole: a carriage return before the line feed is tolerated, a
  // trailing blank or an indent is not. The spctl line is trimmed on both sides first, yet has to
  // be the entire line. Bytes that are not UTF-8 spoil the line they stand in and no other.
  struct Case {
    const char* name;
    std::string details;
    std::string assessment;
    std::string expected;
  } cases[] = {
      {"signed and notarized", authority + team_line, scripted_tools::good_assessment(), "ok"},
      {"ad hoc beside good lines", authority + "Signature=adhoc\n" + team_line, scripted_tools::good_assessment(),
       NOT_MAKER},
      {"another team", "Authority=Developer ID Application: Other (OTHERTEAM1)\nTeamIdentifier=OTHERTEAM1\n",
       scripted_tools::good_assessment(), NOT_MAKER},
      {"team line with a trailing blank", authority + "TeamIdentifier=" + team + " \n",
       scripted_tools::good_assessment(), NOT_MAKER},
      {"team line with a line-feed ending after a carriage return", authority + "TeamIdentifier=" + team + "\r\n",
       scripted_tools::good_assessment(), "ok"},
      {"no Developer ID authority", "Authority=Apple Development: Someone (" + team + ")\n" + team_line,
       scripted_tools::good_assessment(), NOT_MAKER},
      {"authority line indented", " " + authority + team_line, scripted_tools::good_assessment(), NOT_MAKER},
      {"not notarized", authority + team_line, "x: accepted\nsource=Developer ID\n", NOT_MAKER},
      {"notarization line with white space around", authority + team_line,
       "x: accepted\n \t source=Notarized Developer ID \r\n", "ok"},
      {"notarization line inside other text", authority + team_line, "x: source=Notarized Developer ID, ok\n",
       NOT_MAKER},
      {"invalid UTF-8 elsewhere", "Identifier=\xff\xfe\n" + authority + team_line,
       "\xc3(\nsource=Notarized Developer ID\n", "ok"},
      {"invalid UTF-8 inside the team line", authority + "TeamIdentifier=" + team + "\xff\n",
       scripted_tools::good_assessment(), NOT_MAKER},
  };
  for (const Case& c : cases) {
    tools.set("details", c.details);
    tools.set("assessment", c.assessment);
    EXPECT_EQ(verify(), c.expected) << c.name;
  }
}

TEST_F(Publisher, ToolRefusalsPassThrough) {
  // The deep verification refuses: nothing else runs.
  tools.refuse(bundle);
  EXPECT_EQ(verify(), "OS helper refused the operation (exit Some(1))");
  EXPECT_EQ(tools.log().size(), 1u);

  // A bundle the assessment rejects: its refusal, not the notarization text.
  tools.clear_refusals();
  tools.clear_log();
  // With good codesign output in place, the refusal by spctl is the one thing left to fail.
  tools.set("details", scripted_tools::good_details(tools.team()));
  {
    // codesign accepts, spctl refuses: steer spctl alone with a wrapper.
    scripted_tools::Tools rejecting(temp.path() / "rejecting", tools.team());
    rejecting.refuse(bundle);
    mac_publisher::Tools mixed = tools.publisher();
    mixed.spctl = rejecting.publisher().spctl;
    // The exit codes tell the tools apart: codesign refused with 1 above, spctl refuses with 3.
    EXPECT_EQ(outcome(mac_publisher::verify(bundle, mixed)), "OS helper refused the operation (exit Some(3))");
  }

  // A missing tool gives the system's text.
  mac_publisher::Tools missing = tools.publisher();
  // codesign is the first tool to run, so its failure to start is the result.
  missing.codesign = (temp.path() / "no-such-codesign").string();
  EXPECT_EQ(outcome(mac_publisher::verify(bundle, missing)), "No such file or directory (os error 2)");
}

TEST_F(Publisher, LinksOnTheBundlePathRunNoTool) {
  // The link is a parent folder, not the bundle itself, and leads to the same bundle that passes
  // elsewhere.
  fs::create_directory_symlink(temp.path() / "Applications", temp.path() / "Linked");
  EXPECT_EQ(outcome(mac_publisher::verify(temp.path() / "Linked" / "Tovana Photo.app", tools.publisher())),
            "Symbolic links are not allowed for managed applications");
  EXPECT_TRUE(tools.log().empty());
}

TEST(RunningApp, ProcessListMatch) {
  bf::TempFolder temp;
  scripted_tools::Tools tools(temp.path() / "tools");
  constexpr const char* RUNNING = "Close the application before installing its update";
  // A row matches by the last component of its path, compared whole and with case, wherever the
  // app lies: `/opt/photovorn/.` still ends in `photovorn`, while `/opt/photovorn/..` does not,
  // and `photovorn2` is another program. Unlike in the codesign output, one line with invalid
  // UTF-8 makes the entire list an error.
  struct Case {
    const char* list;
    const char* expected;
  } cases[] = {
      {"/sbin/init\n/Applications/Tovana Photo.app/Contents/MacOS/photovorn\n", RUNNING},
      {"/home/e/Applications/Tovana Photo.app/Contents/MacOS/photovorn", RUNNING},
      {"/Volumes/x/Tovana Photo.app/Contents/MacOS/photovorn\n", RUNNING},
      {"   /Applications/Tovana Photo.app/Contents/MacOS/photovorn \t\n", RUNNING},
      {"photovorn\n", RUNNING},
      {"  photovorn\r\n", RUNNING},
      {"/usr/local/bin//photovorn/\n", RUNNING},
      {"/opt/photovorn/.\n", RUNNING},
      {"photovorn-helper\n/Applications/Tovana Film.app/Contents/MacOS/filmvorn\n", "ok"},
      {"/opt/photovorn/..\n", "ok"},
      {"/\n\n.\n..\n", "ok"},
      {"Photovorn\n", "ok"},
      {"/Applications/Tovana Photo.app/Contents/MacOS/photovorn2\n", "ok"},
      {"", "ok"},
      {"bash\n\xff\xfe\n", "Invalid process list"},
  };
  for (const Case& c : cases) {
    tools.set("processes", c.list);
    EXPECT_EQ(outcome(platform::ensure_not_running(photo(), tools.ps())), c.expected) << c.list;
  }
  EXPECT_EQ(tools.log().back(), "ps [-ax] [-o] [comm=]");

  catalog::AppSpec changed = photo();
  // The list set last is the invalid one, so this message also shows that the identity is reported
  // ahead of the list.
  changed.code_name = "bash";
  EXPECT_EQ(outcome(platform::ensure_not_running(changed, tools.ps())), "Unknown application identity");

  // Without a process list the answer is an error, not "ok", so an unknown state does not pass for
  // a closed app.
  EXPECT_EQ(outcome(platform::ensure_not_running(photo(), (temp.path() / "missing-ps").string())),
            "No such file or directory (os error 2)");
}

}  // namespace
