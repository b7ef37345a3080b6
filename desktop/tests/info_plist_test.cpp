/*
 * Serializes small property lists as XML and binary with the fixture builder, then reads them back
 * through parse_plist and plist_string. Sound lists must give back their strings, while a NUL in a
 * string or key, a cut or a damaged trailer must make parse_plist return null. Some damage is
 * patched straight into the serialized bytes, so those tests depend on the binary layout.
 */
#include "packages/info_plist.h"

#include <gtest/gtest.h>

#include <string>

#include "bundle_fixtures.h"

namespace {

namespace bf = bundle_fixtures;

// Folds three outcomes into nullopt: an unparsable list, an absent key and a value that is not a
// string. Tests of refusal therefore call parse_plist directly. The result is copied into a string
// before root is released.
std::optional<std::string> value_of(const std::string& bytes, const char* key) {
  const packages::PlistPtr root = packages::parse_plist(bytes);
  if (!root) return std::nullopt;
  const auto v = packages::plist_string(root.get(), key);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

TEST(InfoPlist, ReadsXmlAndBinaryLists) {
  bf::InfoPlist info;
  info.set("A", std::string("com.tovana.photo"));
  info.set("Thai", std::string("ภาพถ่าย"));
  info.set("N", std::int64_t{7});
  for (bf::PlistFormat format : {bf::PlistFormat::Xml, bf::PlistFormat::Binary}) {
    const std::string bytes = info.serialize(format);
    EXPECT_EQ(value_of(bytes, "A"), "com.tovana.photo");
    EXPECT_EQ(value_of(bytes, "Thai"), "ภาพถ่าย");
    EXPECT_EQ(value_of(bytes, "N"), std::nullopt);  // not a string
    EXPECT_EQ(value_of(bytes, "Absent"), std::nullopt);
  }
}

TEST(InfoPlist, RefusesNulInsideStrings) {
  // A NUL would otherwise cut the value short ("photo") in libplist, or let
  // a key such as "CFBundleName<NUL>x" answer for "CFBundleName".
  for (bf::PlistFormat format : {bf::PlistFormat::Xml, bf::PlistFormat::Binary}) {
    bf::InfoPlist info;
    // The explicit length keeps the NUL: 5 + 1 + 4 = 10 bytes. Without it the constructor would
    // stop after "photo".
    info.set("A", std::string("photo\0evil", 10));
    EXPECT_EQ(packages::parse_plist(info.serialize(format)), nullptr);
  }

  // The same in a binary list's UTF-16 string: patch "XX" to NUL and "X".
  bf::InfoPlist info;
  info.set("A", std::string("ภXX"));
  std::string bytes = info.serialize(bf::PlistFormat::Binary);
  // The Thai letter forces UTF-16, stored big-endian, so "XX" is 00 58 00 58. Clearing the byte at
  // offset 1 turns the first unit into 0000.
  const std::string units("\x00X\x00X", 4);
  const std::size_t at = bytes.find(units);
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(packages::parse_plist(bytes), nullptr);
  bytes[at + 1] = '\0';
  EXPECT_EQ(packages::parse_plist(bytes), nullptr);

  // And in a key of a binary list.
  std::string keyed = bf::InfoPlist().set("CFBundleNameZ", std::string("v")).serialize(bf::PlistFormat::Binary);
  // "CFBundleName" has 12 characters, so offset 12 is the Z. Overwriting it keeps the key's stored
  // length valid.
  keyed[keyed.find("CFBundleNameZ") + 12] = '\0';
  EXPECT_EQ(packages::parse_plist(keyed), nullptr);
}

TEST(InfoPlist, RefusesDamagedBinaryLists) {
  const std::string bytes = bf::InfoPlist().set("A", std::string("v")).serialize(bf::PlistFormat::Binary);
  ASSERT_NE(packages::parse_plist(bytes), nullptr);
  for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t{8}}) {
    EXPECT_EQ(packages::parse_plist(bytes.substr(0, cut)), nullptr) << cut;
  }
  std::string bad_table = bytes;
  bad_table[bad_table.size() - 1] = '\x7f';  // offset table past the trailer
  EXPECT_EQ(packages::parse_plist(bad_table), nullptr);
  EXPECT_EQ(packages::parse_plist(""), nullptr);
  EXPECT_EQ(packages::parse_plist("not a property list"), nullptr);
}

TEST(InfoPlist, FixturePadsToAnExactSize) {
  bf::InfoPlist info = bf::InfoPlist::for_app(catalog::APPS[0], "1.2.3");
  for (bf::PlistFormat format : {bf::PlistFormat::Xml, bf::PlistFormat::Binary}) {
    for (std::size_t size : {std::size_t{4096}, std::size_t{1048576}, std::size_t{1048577}}) {
      const std::string bytes = info.serialize(format, size);
      EXPECT_EQ(bytes.size(), size);
      EXPECT_EQ(value_of(bytes, "CFBundleVersion"), "1.2.3");
    }
  }
}

}  // namespace
