#include "packages/platform.h"

#include <array>
#include <utility>

#include "host/semver.h"

namespace platform {

Status trusted(const catalog::AppSpec& app) {
  for (const catalog::AppSpec& row : catalog::APPS) {
    if (row.id == app.id && row.name == app.name && row.code_name == app.code_name && row.alias == app.alias) {
      return {};
    }
  }
  return packages::fail("Unknown application identity");
}

Result<std::string> version(std::string_view text) {
  const std::optional<host::semver::Version> parsed = host::semver::parse(text);
  // Only the canonical spelling counts: the formatted version must give the
  // text back byte for byte.
  if (!parsed || host::semver::format(*parsed) != text || !parsed->pre_release.empty() || !parsed->build.empty() ||
      (parsed->major == 0 && parsed->minor == 0 && parsed->patch == 0)) {
    return packages::fail("Invalid application version");
  }
  return std::string(text);
}

namespace {

// The first version of each app that works with the employee sign-in.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> MINIMUM_VERSIONS = {{
    {"photo", "0.9.26"},
    {"film", "0.8.34"},
    {"vector", "0.11.10"},
    {"light", "0.8.8"},
    {"motion", "0.9.13"},
    {"audio", "0.6.14"},
    {"design", "0.8.5"},
    {"pdf", "0.7.8"},
    {"fig", "0.15.4"},
    {"texture", "0.4.5"},
    {"material", "0.2.6"},
    {"word", "0.7.3"},
    {"deck", "0.7.5"},
    {"cad", "0.7.3"},
    {"grid", "0.7.6"},
    {"anything", "0.5.2"},
}};

}  // namespace

bool supports_employee_access(std::string_view app_id, std::string_view version_text) {
  for (const auto& [id, minimum_text] : MINIMUM_VERSIONS) {
    if (id != app_id) continue;
    const std::optional<host::semver::Version> given = host::semver::parse(version_text);
    const std::optional<host::semver::Version> minimum = host::semver::parse(minimum_text);
    if (!given || !minimum) return false;
    return host::semver::compare(*given, *minimum) >= 0;
  }
  return false;
}

}  // namespace platform
