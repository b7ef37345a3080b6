// The generated stand-in pack has the real pack's shape and sizes, verifies
// against its own manifest, and the stand-in maker serves it as programmed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "host/https.h"
#include "host/json.h"
#include "pack.h"
#include "standin/font_pack.h"
#include "standin/pki.h"
#include "standin/server.h"
#include "test_pack.h"
#include "tovana_fontpack/archive.h"
#include "tovana_fontpack/manifest.h"

namespace {

using namespace std::chrono_literals;

// Reads the manifest in two ways: family names and categories through the general JSON reader, and
// the file records through the library's own check, whose result is then used to verify the
// archive.
TEST(StandinFontPack, HasTheRealPacksShapeAndSizes) {
  const fontpack_test::StandinPack& standin = fontpack_test::standin_pack();
  EXPECT_EQ(standin.manifest.size(), 203'612u);
  EXPECT_EQ(std::filesystem::file_size(standin.archive), tovana_fontpack::ARCHIVE_BYTES);

  const std::optional<host::json::Value> m = host::json::parse(standin.manifest);
  ASSERT_TRUE(m.has_value());
  // The comparison is between vectors, so order counts as well as content. The 34 names stand in
  // byte order, which puts "KoHo" before "Kodchasan" because capitals sort before small letters.
  const std::vector<std::pair<std::string, std::string>> expected_families = {
      {"Anuphan", "Sans Serif"},         {"Athiti", "Sans Serif"},
      {"Bai Jamjuree", "Sans Serif"},    {"Chakra Petch", "Sans Serif"},
      {"Charm", "Handwriting"},          {"Charmonman", "Handwriting"},
      {"Chonburi", "Display"},           {"Fahkwang", "Sans Serif"},
      {"Google Sans", "Sans Serif"},     {"IBM Plex Sans Thai", "Sans Serif"},
      {"IBM Plex Sans Thai Looped", "Sans Serif"}, {"Itim", "Handwriting"},
      {"K2D", "Sans Serif"},             {"Kanit", "Sans Serif"},
      {"KoHo", "Sans Serif"},            {"Kodchasan", "Sans Serif"},
      {"Krub", "Sans Serif"},            {"Maitree", "Serif"},
      {"Mali", "Handwriting"},           {"Mitr", "Sans Serif"},
      {"Niramit", "Sans Serif"},         {"Noto Sans Thai", "Sans Serif"},
      {"Noto Sans Thai Looped", "Sans Serif"}, {"Noto Serif Thai", "Serif"},
      {"Pattaya", "Sans Serif"},         {"Playpen Sans Thai", "Handwriting"},
      {"Pridi", "Serif"},                {"Prompt", "Sans Serif"},
      {"Sarabun", "Sans Serif"},         {"Sriracha", "Handwriting"},
      {"Srisakdi", "Display"},           {"Taviraj", "Serif"},
      {"Thasadith", "Sans Serif"},       {"Trirong", "Serif"},
  };
  std::vector<std::pair<std::string, std::string>> families;
  for (const host::json::Value& f : m->at("families")) {
    std::string name, category;
    ASSERT_TRUE(host::json::read(f.at("name"), name));
    ASSERT_TRUE(host::json::read(f.at("category"), category));
    families.emplace_back(name, category);
  }
  EXPECT_EQ(families, expected_families);

  const auto checked = tovana_fontpack::detail::manifest(standin.pack());
  ASSERT_TRUE(checked.ok()) << checked.error();
  std::map<std::string, int> kinds;
  std::map<std::string, int> per_folder;
  // `smallest` starts at the highest value and `largest` at zero, so the first record replaces
  // both.
  std::uint64_t font_bytes = 0, total = 0, smallest = UINT64_MAX, largest = 0;
  for (const tovana_fontpack::Entry& e : checked.value().files) {
    ++kinds[e.kind];
    total += e.bytes;
    if (e.kind == "font") {
      font_bytes += e.bytes;
      // Skips the nine characters of "families/", then takes the text up to the next slash:
      // "families/family00/Family-0.ttf" is counted under "family00".
      const std::string rest = e.path.substr(9);
      ++per_folder[rest.substr(0, rest.find('/'))];
    }
    smallest = std::min(smallest, e.bytes);
    largest = std::max(largest, e.bytes);
  }
  // Comparing whole maps also refuses any fourth kind. The three counts add up to the 327 listed
  // files.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"font", 259}, {"metadata", 34}, {"license", 34}}));
  EXPECT_EQ(font_bytes, 47'056'656u);
  // The 68 files that are not fonts account for the 236,087 bytes above the font total. The sum
  // stays below the 52 MiB limit, and the largest file below 8 MiB.
  EXPECT_EQ(total, 47'292'743u);
  EXPECT_EQ(smallest, 614u);
  EXPECT_EQ(largest, 5'079'424u);
  ASSERT_EQ(per_folder.size(), 34u);
  for (const auto& [folder, count] : per_folder) {
    EXPECT_GE(count, 1) << folder;
    EXPECT_LE(count, 18) << folder;
  }

  const auto members = tovana_fontpack::detail::verified_archive(standin.archive, checked.value().files, standin.pack());
  ASSERT_TRUE(members.ok()) << members.error();
  // One member more than the 327 files that the manifest lists.
  EXPECT_EQ(members.value().size(), 328u);
}

// In the local world the library's built-in pack is the stand-in.
TEST(StandinFontPack, IsTheBuiltInPackOfTheLocalWorld) {
  if (std::string_view(TOVANA_WORLD_NAME) != "local") GTEST_SKIP() << "a maker build compiles in the maker's pack";
  const fontpack_test::StandinPack& standin = fontpack_test::standin_pack();
  EXPECT_EQ(tovana_fontpack::builtin_manifest_text(), standin.manifest);
  EXPECT_EQ(tovana_fontpack::builtin_archive_sha256(), standin.archive_sha256);
  const auto m = tovana_fontpack::manifest();
  ASSERT_TRUE(m.ok()) << m.error();
  // This overload takes no Pack, unlike the `detail` one used in the test above, so it exercises
  // the pack that is built into the library.
  const auto members = tovana_fontpack::verified_archive(standin.archive, m.value().files);
  EXPECT_TRUE(members.ok()) << members.error();
}

// Made on the first call and shared from then on, so the server's certificate and the client's
// trust root come from one authority. Two separate authorities would make the TLS handshake fail.
const standin::CertificateAuthority& ca() {
  static const standin::CertificateAuthority made("Font Pack Test CA");
  return made;
}

TEST(StandinFontPack, MakerServesTheArchiveAsProgrammed) {
  standin::Server server(ca().issue(standin::default_server_names()));
  const std::string archive = "PK stand-in archive bytes";
  standin::FontPack pack(archive);
  server.add(pack.routes());

  // The URL keeps the name fonts.test, while `connect_to` carries the route the server gives for
  // that name. The time limit turns a stalled transfer into a failed outcome instead of a hanging
  // test.
  const auto get = [&] {
    const std::string url = "https://fonts.test" + standin::font_pack_path();
    const std::string route = server.connect_to("fonts.test");
    host::https::Request request;
    request.url = url;
    request.trust_roots_pem = ca().certificate_pem();
    request.connect_to = {route};
    request.total_timeout = 20s;
    return host::https::perform(request);
  };
  struct Case {
    std::string name;
    standin::FontPackBehaviour behaviour;
    int status;
    std::string body;
  };
  // The added byte is built as `std::string(1, '\0')` because a plain "\0" literal would convert
  // to an empty string and add nothing. With another status, the archive is replaced by a short
  // text.
  const std::vector<Case> cases = {
      {"as it is", {}, 200, archive},
      {"one byte more", {.size_change = 1}, 200, archive + std::string(1, '\0')},
      {"one byte fewer", {.size_change = -1}, 200, archive.substr(0, archive.size() - 1)},
      {"another status", {.status = 503}, 503, "not available\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The behaviour must be set before the request it is meant for.
    pack.behave(c.behaviour);
    const auto response = get();
    // The outcome tells whether the exchange itself worked, apart from the HTTP status, so it must
    // be ok for the 503 case too.
    ASSERT_EQ(response.outcome, host::https::Outcome::ok) << response.error;
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(host::view(response.body), c.body);
  }
  // Each case makes exactly one request, and the one answered with 503 counts as served as well.
  EXPECT_EQ(pack.served(), cases.size());
  // Ties the maker's path to the library's own route and file name, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(standin::font_pack_path(),
            std::string(tovana_fontpack::ARCHIVE_ROUTE) + std::string(tovana_fontpack::ARCHIVE_NAME));
}

}  // namespace
