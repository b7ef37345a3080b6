/*
 * Answers two questions by running system tools and reading their text output: whether a bundle
 * carries the expected signature and notarization, and whether an app is in the process list. Each
 * check takes its tool paths as parameters, with an overload that fills them in from the world. A
 * tool that fails ends the check with its own error, so missing output is not read as a good
 * answer.
 */
#include "packages/publisher.h"

#include <string_view>
#include <vector>

#include "packages/platform.h"
#include "packages/runner.h"
#include "packages/text.h"

namespace mac_publisher {
namespace {

// One message covers each signature or notarization fact that does not match, so callers cannot
// tell from it which one was wrong.
constexpr std::string_view kNotMaker = "Expected notarized M TEV Developer ID application";

// Compares whole lines. For the team line this matters: a prefix match on "TeamIdentifier=AB"
// would also accept "TeamIdentifier=ABC".
bool has_line(const std::vector<std::string_view>& lines, std::string_view wanted) {
  for (std::string_view line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// Used for the authority line, whose end varies with the certificate's name.
bool has_line_starting(const std::vector<std::string_view>& lines, std::string_view prefix) {
  for (std::string_view line : lines) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

Tools Tools::from_world(const host::World& world) {
  return Tools{world.codesign_tool, world.spctl_tool, world.team_id};
}

Status verify(const std::filesystem::path& bundle) { return verify(bundle, Tools::from_world(host::world())); }

Status verify(const std::filesystem::path& bundle, const Tools& tools) {
  if (Status s = platform::no_links(bundle); !s) return s;
  const std::string path = bundle.string();

  // Only the success of this run counts; its output is not read.
  const auto checked =
      platform::capture_output({tools.codesign, {"--verify", "--deep", "--strict", "--verbose=2", path}}, 120, false);
  if (!checked) return packages::fail(checked.error());
  const auto details = platform::capture_output({tools.codesign, {"--display", "--verbose=4", path}}, 30, true);
  if (!details) return packages::fail(details.error());
  const auto assessed =
      platform::capture_output({tools.spctl, {"--assess", "--type", "execute", "--verbose=2", path}}, 120, true);
  if (!assessed) return packages::fail(assessed.error());

  // The line lists hold views, so the texts stay in named locals until the last comparison is
  // done.
  const std::string details_text = packages::text::utf8_lossy(details.value());
  const std::string assessment_text = packages::text::utf8_lossy(assessed.value());
  const std::vector<std::string_view> detail_lines = packages::text::lines(details_text);
  const std::vector<std::string_view> assessment_lines = packages::text::lines(assessment_text);

  bool notarized = false;
  for (std::string_view line : assessment_lines) {
    if (packages::text::trim(line) == "source=Notarized Developer ID") notarized = true;
  }
  // All four conditions must hold together: a Developer ID authority alone would admit other
  // teams, and the team line alone says nothing about notarization.
  if (!has_line(detail_lines, "TeamIdentifier=" + tools.team_id) ||
      !has_line_starting(detail_lines, "Authority=Developer ID Application:") ||
      has_line(detail_lines, "Signature=adhoc") || !notarized) {
    return packages::fail(std::string(kNotMaker));
  }
  return {};
}

}  // namespace mac_publisher

namespace platform {
namespace {

// Whether `line` read as a path ends in a plain name equal to `code_name`:
// repeated "/", a trailing "/" and "." components do not count; a last
// component ".." (or none at all) never matches.
bool last_component_is(std::string_view line, std::string_view code_name) {
  std::string_view last;
  std::size_t start = 0;
  // The bound includes the line's size, so a trailing "/" yields one last empty part, which is
  // skipped. For "/A//b/./" the parts are "", "A", "", "b", "." and "", and `last` stays "b".
  while (start <= line.size()) {
    std::size_t end = line.find('/', start);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view part = line.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return !last.empty() && last != ".." && last == code_name;
}

}  // namespace

Status ensure_not_running(const catalog::AppSpec& app) { return ensure_not_running(app, host::world().ps_tool); }

Status ensure_not_running(const catalog::AppSpec& app, const std::string& ps_tool) {
  if (Status s = trusted(app); !s) return s;
  const auto listed = capture_output({ps_tool, {"-ax", "-o", "comm="}}, 15, false);
  if (!listed) return packages::fail(listed.error());
  // A list that cannot be read as text is an error, because it could not show that the app is
  // absent.
  if (!packages::text::valid_utf8(listed.value())) return packages::fail("Invalid process list");

  const std::string pattern = "/" + std::string(app.name) + ".app/Contents/MacOS/" + std::string(app.code_name);
  for (std::string_view raw : packages::text::lines(listed.value())) {
    const std::string_view line = packages::text::trim(raw);
    // The second test also finds the app when the tool lists just the code name, or a copy started
    // from outside its bundle.
    if (line.ends_with(pattern) || last_component_is(line, app.code_name)) {
      return packages::fail("Close the application before installing its update");
    }
  }
  return {};
}

}  // namespace platform
