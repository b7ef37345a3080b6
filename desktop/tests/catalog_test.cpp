/*
 * Pins the compiled-in app catalog: its rows, its lookup by id and its category labels. Uniqueness
 * and id format are checked over catalog::APPS itself, so a new row is covered at once, while
 * selected rows and the Thai labels are fixed by value.
 */
#include "kit/catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Catalog, RowsAreUniqueAndWellFormed) {
  std::set<std::string_view> ids, names, code_names, aliases;
  for (const catalog::AppSpec& app : catalog::APPS) {
    // insert reports false in second when the value is already there, so the failure names the
    // later of two equal rows.
    EXPECT_TRUE(ids.insert(app.id).second) << app.id;
    EXPECT_TRUE(names.insert(app.name).second) << app.name;
    EXPECT_TRUE(code_names.insert(app.code_name).second) << app.code_name;
    EXPECT_TRUE(aliases.insert(app.alias).second) << app.alias;
    EXPECT_GE(app.id.size(), 3u);
    EXPECT_LE(app.id.size(), 8u);
    for (char c : app.id) EXPECT_TRUE((c >= 'a' && c <= 'z')) << app.id;
  }
  EXPECT_EQ(catalog::APPS.front().id, "photo");
  EXPECT_EQ(catalog::APPS.back().id, "anything");
}

TEST(Catalog, RowsWhoseNamesDifferFromTheirIds) {
  const catalog::AppSpec* light = catalog::find("light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->name, "Tovana Luma");
  EXPECT_EQ(light->alias, "3z Light");
  const catalog::AppSpec* audio = catalog::find("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->name, "Tovana Sound");
  EXPECT_EQ(audio->category, catalog::AppCategory::Audio);
  const catalog::AppSpec* anything = catalog::find("anything");
  ASSERT_NE(anything, nullptr);
  EXPECT_EQ(anything->name, "Tovana Forge");
  EXPECT_EQ(anything->code_name, "vorn-anything");
  EXPECT_EQ(anything->alias, "3z Vorn");
}

TEST(Catalog, LookupIsExact) {
  for (const char* miss : {"Photo", " photo", "photo ", "", "phot", "photos"}) {
    EXPECT_EQ(catalog::find(miss), nullptr) << '"' << miss << '"';
  }
  // The temporary string ends with this statement, so the result must point at the catalog's own
  // row, as the address check below confirms.
  const catalog::AppSpec* photo = catalog::find(std::string("photo"));
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo, &catalog::APPS[0]);
}

TEST(Catalog, CategoryLabelsInOrder) {
  const char* expected[] = {"ภาพถ่าย", "วิดีโอและโมชั่น", "เสียง", "ออกแบบ", "เอกสาร", "สามมิติและ CAD"};
  // The loop runs to the size of CATEGORIES, so expected needs an entry for each category.
  for (std::size_t i = 0; i < catalog::CATEGORIES.size(); ++i) {
    // The numeric value of a category must equal its place in the list.
    EXPECT_EQ(static_cast<std::size_t>(catalog::CATEGORIES[i]), i);
    EXPECT_EQ(catalog::label(catalog::CATEGORIES[i]), expected[i]);
  }
}

}  // namespace
