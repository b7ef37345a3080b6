#include "packages/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlatformVersion, OnlyCanonicalReleaseVersions) {
  for (const char* good : {"1.2.3", "0.0.1", "0.10.0", "10.20.30", "18446744073709551615.0.0"}) {
    const auto r = platform::version(good);
    ASSERT_TRUE(r.ok()) << good;
    EXPECT_EQ(r.value(), good);
  }
  for (const char* bad : {"0.0.0", "1.2", "1", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n",
                          "1.2.3-beta.1", "1.2.3+7", "1.2.3-0", "", "1..3", "1.2.3.4", "18446744073709551616.0.0"}) {
    const auto r = platform::version(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Invalid application version") << bad;
  }
}

TEST(PlatformEmployeeAccess, MinimumVersions) {
  struct Case {
    const char* id;
    const char* version;
    bool expected;
  } cases[] = {
      {"photo", "0.9.26", true},   {"photo", "0.10.0", true},    {"photo", "1.0.0", true},
      {"photo", "0.9.25", false},  {"photo", "0.9.26-rc.1", false}, {"photo", "0.9.3", false},
      {"vector", "0.11.9", false}, {"vector", "0.11.10", true},  {"word", "0.7.3", true},
      {"cad", "0.7.3", true},      {"cad", "0.7.2", false},      {"film", "0.8.34", true},
      {"fig", "0.15.3", false},    {"material", "0.2.6", true},  {"anything", "0.5.1", false},
      {"Photo", "9.9.9", false},   {"unknown", "9.9.9", false},  {"", "9.9.9", false},
      {"photo", "1.0", false},     {"photo", "", false},         {"photo", "v1.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::supports_employee_access(c.id, c.version), c.expected) << c.id << " " << c.version;
  }
  // Every catalog app has a minimum, and accepts exactly from it on.
  for (const catalog::AppSpec& app : catalog::APPS) {
    EXPECT_TRUE(platform::supports_employee_access(app.id, "99.0.0")) << app.id;
    EXPECT_FALSE(platform::supports_employee_access(app.id, "0.0.1")) << app.id;
  }
}

TEST(PlatformTrusted, RowsMustMatchTheCatalog) {
  for (const catalog::AppSpec& app : catalog::APPS) {
    catalog::AppSpec copy = app;
    EXPECT_TRUE(platform::trusted(copy).ok()) << app.id;
    copy.description = "changed";
    copy.category = catalog::AppCategory::Audio;
    EXPECT_TRUE(platform::trusted(copy).ok()) << app.id;
  }
  using Field = std::string_view catalog::AppSpec::*;
  for (Field field : {&catalog::AppSpec::id, &catalog::AppSpec::name, &catalog::AppSpec::code_name,
                      &catalog::AppSpec::alias}) {
    catalog::AppSpec row = *catalog::find("photo");
    const std::string changed = std::string(row.*field) + "x";
    row.*field = changed;
    const packages::Status s = platform::trusted(row);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Unknown application identity");
  }
  // Fields of two different rows mixed together.
  catalog::AppSpec mixed = *catalog::find("photo");
  mixed.alias = catalog::find("film")->alias;
  EXPECT_FALSE(platform::trusted(mixed).ok());
}

}  // namespace
