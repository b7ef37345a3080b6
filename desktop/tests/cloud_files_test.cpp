// What the listing collects: the crawl over a drive (the stand-in drive's
// listing bodies read by the real listing checks), its limits, the app
// folder match, the sort, the link check, and the cell texts of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "cloud/files.h"
#include "cloud/page.h"
#include "cloud_rows.h"
#include "standin/cloud.h"

namespace cloud {
namespace {

using native_auth::scoped::listing_entries;

const std::string ROOT = "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25";
constexpr std::string_view HOST = "drive.test";

const catalog::AppSpec& app(std::string_view id) { return *catalog::find(id); }

// A drive and a lister that reads its listing bodies as the service would
// send them, through the listing's own checks.
struct Drive {
  standin::CloudDrive drive{ROOT, "tovana", [](const standin::Received&) { return true; }};
  std::size_t listed = 0;
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> progress{0};
  std::function<void(std::size_t)> after_listing;  // called with the count of listings so far

  Lister lister() {
    return [this](const std::string& folder) {
      ++listed;
      auto r = listing_entries(200, drive.listing(folder), folder);
      if (after_listing) after_listing(listed);
      return r;
    };
  }
  CloudResult<FileIndex> crawl(std::string_view app_id, std::optional<std::string> root_link = std::nullopt) {
    return cloud::crawl(app(app_id), RootFolder{ROOT, std::move(root_link)}, lister(),
                        CrawlControl{&cancel, &progress}, HOST);
  }
};

std::vector<std::string> names(const FileIndex& index) {
  std::vector<std::string> out;
  for (const Row& r : index.rows) out.push_back(r.item.name);
  return out;
}

TEST(Crawl, CollectsEveryEntryUnderTheAppFolderSortedWithLocations) {
  Drive d;
  const std::string photo = d.drive.folder(ROOT, "tovana PHOTO", "https://drive.test/s/photo-folder");
  const std::string sub = d.drive.folder(photo, "Sub");
  d.drive.file(sub, "b.txt");
  d.drive.file(photo, "ภาพ.png");
  d.drive.file(photo, "A.txt");
  d.drive.file(ROOT, "outside.txt");
  auto r = d.crawl("photo");
  ASSERT_TRUE(r) << native_auth::scoped::cloud_error_name(r.error());
  EXPECT_TRUE(r->found);
  EXPECT_FALSE(r->partial);
  EXPECT_EQ(r->link, "https://drive.test/s/photo-folder");
  EXPECT_EQ(names(*r), (std::vector<std::string>{"A.txt", "Sub", "b.txt", "ภาพ.png"}));
  EXPECT_EQ(r->location(r->rows[0]), "Tovana / tovana PHOTO");
  EXPECT_EQ(r->key(r->rows[0]), "tovana / tovana photo / a.txt");
  EXPECT_EQ(r->location(r->rows[2]), "Tovana / tovana PHOTO / Sub");
  EXPECT_EQ(r->key(r->rows[3]), "tovana / tovana photo / ภาพ.png");
  EXPECT_EQ(d.listed, 3u) << "root, the app folder and Sub";
  EXPECT_EQ(d.progress.load(), 4u);
}

TEST(Crawl, NoMatchingFolderFallsBackToTheRootLink) {
  Drive d;
  d.drive.file(ROOT, "Tovana Photo");  // a file named like the app is no folder of it
  d.drive.folder(ROOT, "Tovana Ph\xC3\xB6to");
  auto r = d.crawl("photo", "https://drive.test:443/s/root-link");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->found);
  EXPECT_FALSE(r->partial);
  EXPECT_TRUE(r->rows.empty());
  EXPECT_EQ(r->link, "https://drive.test/s/root-link");
  EXPECT_EQ(d.listed, 1u);
}

// The local world's drive (standin::CloudDrive::fill_sample) as the hub
// lists it: every folder at its root is the folder of a catalog app, and
// Write's is found with nothing in it, so My Cloud shows an app's empty
// folder there rather than no folder for the app.
TEST(Crawl, TheLocalDriveHoldsOnlyCatalogAppFoldersAndAnEmptyOneForWrite) {
  Drive d;
  d.drive.fill_sample(HOST);
  auto root = listing_entries(200, d.drive.listing(ROOT), ROOT);
  ASSERT_TRUE(root) << native_auth::scoped::cloud_error_name(root.error());
  std::size_t folders = 0;
  for (const Item& entry : *root) {
    if (!entry.is_dir) continue;
    ++folders;
    EXPECT_TRUE(std::any_of(catalog::APPS.begin(), catalog::APPS.end(),
                            [&](const catalog::AppSpec& a) { return app_folder(entry, a); }))
        << entry.name << " is no catalog app's folder";
  }
  EXPECT_EQ(folders, 5u);

  const std::string root_link = "https://drive.test/s/tovana-root";
  struct Case {
    std::string_view app;
    bool found;
    std::size_t rows;
    std::string link;
  };
  const Case cases[] = {
      {"word", true, 0, "https://drive.test/s/write-folder"},  // its own folder, empty
      {"photo", true, 10, "https://drive.test/s/photo-folder"},
      {"vector", false, 0, root_link},  // only a file carries its name
      {"deck", false, 0, root_link},    // nothing carries its name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    auto r = d.crawl(c.app, root_link);
    ASSERT_TRUE(r) << native_auth::scoped::cloud_error_name(r.error());
    EXPECT_EQ(r->found, c.found);
    EXPECT_EQ(r->rows.size(), c.rows);
    EXPECT_FALSE(r->partial);
    EXPECT_EQ(r->link, c.link);
  }
  const catalog::AppSpec* write = catalog::find("word");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->name, "Tovana Write");
}

TEST(Crawl, AudioMatchesBothNamesInRootOrderAndUsesTheRootLink) {
  Drive d;
  const std::string sound = d.drive.folder(ROOT, "tovana sound", "https://drive.test/s/sound-folder");
  const std::string old = d.drive.folder(ROOT, "TOVANA AUDIO", "https://drive.test/s/audio-folder");
  d.drive.file(sound, "a.wav");
  d.drive.file(old, "b.wav");
  auto r = d.crawl("audio", "https://drive.test/s/root-link");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->found);
  ASSERT_EQ(r->rows.size(), 2u);
  // Both folders crawled, each row under its folder's name as listed (the
  // rows themselves come sorted by key).
  EXPECT_EQ(r->rows[0].item.name, "b.wav");
  EXPECT_EQ(r->location(r->rows[0]), "Tovana / TOVANA AUDIO");
  EXPECT_EQ(r->rows[1].item.name, "a.wav");
  EXPECT_EQ(r->location(r->rows[1]), "Tovana / tovana sound");
  EXPECT_EQ(r->link, "https://drive.test/s/root-link") << "two folders matched";
}

TEST(Crawl, AppFolderMatchFoldsAsciiOnly) {
  Item folder;
  folder.is_dir = true;
  const std::vector<std::tuple<std::string, std::string_view, bool>> cases = {
      {"Tovana Photo", "photo", true},   {"TOVANA photo", "photo", true},  {"Tovana Photo ", "photo", false},
      {"Tovana Audio", "audio", true},   {"tovana audio", "audio", true},  {"Tovana Audio", "photo", false},
      {"Tovana Light", "light", true},   {"Tovana Sound", "audio", true},  {"Tovana \xC3\x84", "photo", false},
  };
  for (const auto& [name, id, match] : cases) {
    folder.name = name;
    EXPECT_EQ(app_folder(folder, app(id)), match) << name << " / " << id;
  }
  Item file = folder;
  file.is_dir = false;
  file.name = "Tovana Photo";
  EXPECT_FALSE(app_folder(file, app("photo")));
}

TEST(Crawl, RepeatedIdsFailTheWholeListing) {
  for (int where = 0; where < 3; ++where) {
    SCOPED_TRACE(where);
    Drive d;
    const std::string photo = d.drive.folder(ROOT, "Tovana Photo");
    const std::string a = d.drive.file(photo, "a");
    standin::DriveEntry again;
    again.id = where == 0 ? ROOT : where == 1 ? a : photo;
    again.parent_id = photo;
    again.name = "again";
    d.drive.add(again);
    auto r = d.crawl("photo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CloudError::ListingFailed);
  }
}

TEST(Crawl, AFailedListingFailsTheCrawl) {
  Drive d;
  d.drive.folder(ROOT, "Tovana Photo");
  standin::DriveEntry bad;
  bad.id = d.drive.new_id();
  bad.parent_id = ROOT;
  bad.name = "..";
  d.drive.add(bad);
  auto r = d.crawl("photo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CloudError::ListingFailed);
}

TEST(Crawl, TwentyThousandRowsThenPartial) {
  Drive d;
  const std::string photo = d.drive.folder(ROOT, "Tovana Photo");
  const std::string first = d.drive.folder(photo, "first");
  const std::string second = d.drive.folder(photo, "second");
  for (int i = 0; i < 10000; ++i) d.drive.file(first, "f" + std::to_string(i));
  for (int i = 0; i < 10000; ++i) d.drive.file(second, "s" + std::to_string(i));
  {
    auto r = d.crawl("photo");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows.size(), 20000u) << "2 folders and 19,998 files";
    EXPECT_TRUE(r->partial) << "the two last files of the second folder are left out";
  }
  Drive exact;
  const std::string p = exact.drive.folder(ROOT, "Tovana Photo");
  for (int i = 0; i < 20000; ++i) exact.drive.file(p, "f" + std::to_string(i));
  auto r = exact.crawl("photo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows.size(), 20000u);
  EXPECT_FALSE(r->partial) << "the 20,000th row is collected and nothing follows";
}

TEST(Crawl, AtMostTwoThousandListingsAfterTheRoot) {
  Drive d;
  std::string parent = d.drive.folder(ROOT, "Tovana Photo");
  for (int i = 0; i < 2000; ++i) d.drive.folder(parent, "d" + std::to_string(i));  // 2,001 folders to list
  auto r = d.crawl("photo");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->partial);
  EXPECT_EQ(d.listed, 2001u) << "the root and 2,000 crawl listings";
  EXPECT_EQ(r->rows.size(), 2000u);
}

TEST(Crawl, PathsOverTheLimitAreSkippedAndMarkPartial) {
  Drive d;
  const std::string photo = d.drive.folder(ROOT, "Tovana Photo");
  // "Tovana / Tovana Photo / " is 24 bytes; names up to 1,024 bytes.
  std::string parent = photo;
  std::size_t length = std::string("Tovana / Tovana Photo").size();
  // Nest folders until a name of at most 1,024 bytes reaches the limit.
  while (8192 - length - 3 > 1024) {
    const std::size_t n = std::min<std::size_t>(1000, 8192 - length - 3 - 3 - 600);
    parent = d.drive.folder(parent, std::string(n, 'x'));
    length += 3 + n;
  }
  const std::size_t room = 8192 - length - 3;  // a name of this length gives exactly 8,192 bytes
  d.drive.file(parent, std::string(room, 'a'));
  d.drive.file(parent, std::string(room + 1, 'b'));
  d.drive.folder(parent, std::string(room + 1, 'c'));
  d.drive.file(parent, "z");
  ASSERT_LE(room + 1, 1024u);
  auto r = d.crawl("photo");
  ASSERT_TRUE(r) << native_auth::scoped::cloud_error_name(r.error());
  EXPECT_TRUE(r->partial);
  bool exact = false, over = false, after = false;
  for (const Row& row : r->rows) {
    exact = exact || row.item.name == std::string(room, 'a');
    over = over || row.item.name.size() == room + 1;
    after = after || row.item.name == "z";
  }
  EXPECT_TRUE(exact) << "8,192 bytes are accepted";
  EXPECT_FALSE(over) << "8,193 bytes are left out, folder or file";
  EXPECT_TRUE(after) << "the crawl goes on";
}

TEST(Crawl, CancelStopsAtTheNextCheck) {
  Drive d;
  std::string photo = d.drive.folder(ROOT, "Tovana Photo");
  for (int i = 0; i < 5; ++i) d.drive.folder(photo, "d" + std::to_string(i));
  d.after_listing = [&](std::size_t n) {
    if (n == 3) d.cancel = true;
  };
  auto r = d.crawl("photo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CloudError::Cancelled);
  EXPECT_EQ(d.listed, 3u);
}

TEST(IndexFiles, KeyThenIdAsBytes) {
  FileIndex index;
  auto add = [&](std::string_view location, std::string name, std::string id) {
    Item item;
    item.name = std::move(name);
    item.id = std::move(id);
    cloud_rows::add(index, std::move(item), location);
  };
  add("tovana / a", "b.txt", "2");
  add("tovana", "a", "9");
  add("tovana / a", "B.txt", "1");
  add("tovana", "ab", "0");
  // Keys across folders: "a b" and "a!" sort after "a / ..." (" /" is
  // below " b" and "!"), "a" sorts before both.
  add("tovana / a b", "x", "5");
  add("tovana", "a!", "6");
  index_files(index);
  std::vector<std::string> ids;
  for (const Row& r : index.rows) ids.push_back(r.item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"9", "1", "2", "5", "6", "0"}));
}

TEST(DriveLink, Rules) {
  const std::string t32(32, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://drive.test/s/abcdef", "https://drive.test/s/abcdef"},
      {"https://drive.test/s/abcde", std::nullopt},
      {"https://drive.test/s/" + t32, "https://drive.test/s/" + t32},
      {"https://drive.test/s/" + t32 + "a", std::nullopt},
      {"https://drive.test/s/abc-_9Z", "https://drive.test/s/abc-_9Z"},
      {"https://drive.test/s/abcdef?x=1", std::nullopt},
      {"https://drive.test/s/abcdef?", std::nullopt},
      {"https://drive.test/s/abcdef#top", std::nullopt},
      {"https://drive.test:8443/s/abcdef", std::nullopt},
      {"https://drive.test:443/s/abcdef", "https://drive.test/s/abcdef"},
      {"https://DRIVE.test/s/abcdef", "https://drive.test/s/abcdef"},
      {"https://me@drive.test/s/abcdef", std::nullopt},
      {"https://:pw@drive.test/s/abcdef", std::nullopt},
      {"http://drive.test/s/abcdef", std::nullopt},
      {"https://drive.test/s/abc.def", std::nullopt},
      {"https://drive.test/s/abcdef/", std::nullopt},
      {"https://other.test/s/abcdef", std::nullopt},
      {"https://drive.test/t/abcdef", std::nullopt},
      {"/s/abcdef", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(drive_link(link, HOST), expected) << link;
}

TEST(Cells, TypeText) {
  auto item = [](std::string name, std::optional<std::string> mime = std::nullopt, bool dir = false) {
    Item i;
    i.name = std::move(name);
    i.mime = std::move(mime);
    i.is_dir = dir;
    return i;
  };
  const std::vector<std::pair<Item, std::string>> cases = {
      {item("report.final.PDF"), "PDF"},
      {item("archive.tar.gz"), "GZ"},
      {item("photo", "image/png"), "ภาพ"},
      {item("clip", "Video/mp4"), "ไฟล์"},
      {item("clip", "video/mp4"), "วิดีโอ"},
      {item("memo", "audio/mpeg"), "เสียง"},
      {item("notes."), "ไฟล์"},
      {item("x.abcdefghijklm", "image/png"), "ภาพ"},
      {item("x.abcdefghijkl"), "ABCDEFGHIJKL"},
      {item("x.ไทย", "image/png"), "ภาพ"},
      {item("Folder.app", std::nullopt, true), "โฟลเดอร์"},
      {item("x", "images/png"), "ไฟล์"},
      {item("x", "image"), "ไฟล์"},
  };
  for (const auto& [i, expected] : cases) EXPECT_EQ(type_text(i), expected) << i.name;
}

TEST(Cells, SizeText) {
  auto sized = [](std::optional<std::uint64_t> s, bool dir = false) {
    Item i;
    i.size = s;
    i.is_dir = dir;
    return i;
  };
  const std::vector<std::pair<Item, std::string>> cases = {
      {sized(0), "0 B"},           {sized(999), "999 B"},           {sized(1000), "1.0 KB"},
      {sized(1536), "1.5 KB"},     {sized(999999), "1000.0 KB"},    {sized(1000000), "1.0 MB"},
      {sized(2500000000ull), "2.5 GB"}, {sized(std::nullopt), "—"}, {sized(5, true), "—"},
  };
  for (const auto& [i, expected] : cases) EXPECT_EQ(size_text(i), expected);
}

TEST(Cells, ModifiedText) {
  auto at = [](std::optional<std::string> t) {
    Item i;
    i.updated_at = std::move(t);
    return i;
  };
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"2026-11-09T08:15:00Z", "2026-11-09"}, {"2026-11-09", "2026-11-09"}, {"2026-1-09", "—"},
      {"09/11/2026", "—"},                    {std::nullopt, "—"},          {"2026-11-0", "—"},
      {"2026-11-09\xE0\xB8\x81", "2026-11-09"}, {"2026-11-0\xE0\xB8\x81", "—"},
  };
  for (const auto& [t, expected] : cases) EXPECT_EQ(modified_text(at(t)), expected) << t.value_or("none");
}

TEST(Search, QueryTrimsUnicodeSpaceAndLowersCase) {
  EXPECT_EQ(query_of("  REPORT \t"), "report");
  EXPECT_EQ(query_of("\xE3\x80\x80" "ÄBC\xC2\xA0"), "äbc");  // ideographic and no-break spaces
  EXPECT_EQ(query_of("งาน ถ่าย"), "งาน ถ่าย");
  EXPECT_EQ(query_of("   "), "");
  FileIndex index;
  for (const auto& [location, name] : {std::pair{"tovana / a", "report.pdf"}, std::pair{"tovana / a", "งานถ่าย.png"},
                                       std::pair{"tovana / b", "other"}}) {
    Item item;
    item.name = name;
    cloud_rows::add(index, std::move(item), location);
  }
  EXPECT_EQ(shown_rows(index, query_of(" REPORT ")), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(shown_rows(index, "งาน"), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(shown_rows(index, ""), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(shown_rows(index, "zzz").empty());
}

// A search whose stop flag already reads true stops before it has read
// the listing: it gives fewer rows than the same search unstopped, which
// shows every row.
TEST(Search, StopsWhenItsFlagIsSet) {
  FileIndex index;
  for (int i = 0; i < 300; ++i) {
    Item item;
    item.id = std::to_string(i);
    item.name = "report-" + std::to_string(i) + ".pdf";
    cloud_rows::add(index, std::move(item), i % 2 ? "Tovana / Tovana Photo" : "Tovana / Tovana Photo / reports");
  }
  index_files(index);
  std::atomic<bool> stop{false};
  EXPECT_EQ(shown_rows(index, "report", &stop).size(), 300u);
  stop = true;
  EXPECT_LT(shown_rows(index, "report", &stop).size(), 300u);
  EXPECT_LT(shown_rows(index, "reports / report", &stop).size(), 150u);
}

// A random tree under "Tovana / Tovana Photo": `entries` entries, each
// named by `name`, a third of them folders, each in one of the folders
// made before it; gives the index (unsorted) and its folders.
template <typename Pick, typename Name>
std::pair<FileIndex, std::vector<std::uint32_t>> random_tree(std::size_t entries, Pick& pick, Name& name,
                                                             int& next_id) {
  FileIndex index;
  const std::uint32_t top = index.add_folder(NO_FOLDER, "Tovana");
  std::vector<std::uint32_t> folders = {index.add_folder(top, "Tovana Photo")};
  for (; entries > 0; --entries) {
    Item item;
    item.id = std::to_string(next_id++);
    item.name = name();
    item.is_dir = pick(3) == 0;
    const std::uint32_t parent = folders[pick(folders.size())];
    if (item.is_dir) folders.push_back(index.add_folder(parent, item.name));
    index.add_row(parent, std::move(item));
  }
  return {std::move(index), std::move(folders)};
}

// Folders and files named from a few pieces (ASCII and Thai, upper and
// lower case, spaces, the Greek capital sigma whose lower case depends on
// what follows it, the dotted capital I that lowers to two characters), in
// random trees: every row's key, the sort and every search equal the plain
// way over each row's full display path.
TEST(Search, MatchesThePlainSearchOverFullPaths) {
  const std::vector<std::string> pieces = {"a", "A", "b", " ", "ก", "ข", "\xCE\xA3", "\xCF\x83", "\xC4\xB0", ".", "ab"};
  std::mt19937 random(20261217);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto name = [&] {
    std::string out;
    for (std::size_t n = 1 + pick(4); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  };
  int next_id = 0;
  for (int tree = 0; tree < 40; ++tree) {
    SCOPED_TRACE(tree);
    auto [index, folders] = random_tree(5 + pick(20), pick, name, next_id);
    for (std::size_t n = 20 + pick(60); n > 0; --n) {
      Item item;
      item.id = std::to_string(next_id++);
      item.name = name();
      index.add_row(folders[pick(folders.size())], std::move(item));
    }
    index_files(index);

    std::vector<std::string> keys;
    for (const Row& row : index.rows) {
      keys.push_back(pages::lower(index.location(row) + " / " + row.item.name));
      EXPECT_EQ(index.key(row), keys.back()) << index.location(row) << " / " << row.item.name;
    }
    for (std::size_t i = 1; i < index.rows.size(); ++i)
      EXPECT_TRUE(std::pair(keys[i - 1], index.rows[i - 1].item.id) < std::pair(keys[i], index.rows[i].item.id))
          << keys[i - 1] << " | " << keys[i];

    for (int q = 0; q < 60; ++q) {
      std::string search;
      if (q % 2 == 0) {
        // A piece of a row's full display path, often across " / ".
        const Row& row = index.rows[pick(index.rows.size())];
        const std::string full = index.location(row) + " / " + row.item.name;
        const std::size_t start = pick(full.size());
        search = full.substr(start, 1 + pick(std::min<std::size_t>(full.size() - start, 24)));
      } else {
        search = name() + (pick(2) ? " / " : "") + name();
      }
      EXPECT_EQ(shown_rows(index, query_of(search)), cloud_rows::plain_search(index, search)) << search;
    }
  }
}

// The deep drive: 20,000 rows under folders of 1,000-byte names, paths of
// up to 8,192 bytes. Searches inside a folder's name, inside a file's name,
// across the " / " between them, in Thai and in upper case, and as long as
// a whole path, show exactly the rows the plain search shows.
TEST(Search, DeepDriveMatchesThePlainSearch) {
  const FileIndex index = cloud_rows::deep_listing();
  ASSERT_EQ(index.rows.size(), MAX_ROWS);
  ASSERT_TRUE(index.partial);
  std::size_t longest = 0;
  const Row* deepest = nullptr;
  for (const Row& row : index.rows) {
    const std::size_t bytes = index.location(row).size() + 3 + row.item.name.size();
    if (bytes > longest) longest = bytes, deepest = &row;
  }
  ASSERT_EQ(longest, MAX_PATH_BYTES);
  const std::string deepest_path = index.location(*deepest) + " / " + deepest->item.name;
  using Drive = standin::CloudDrive;
  const std::string chain8 = Drive::deep_chain_name(8);
  const std::string folder42 = Drive::deep_folder_name(42);
  const std::string file = Drive::deep_file_name(42, 3);
  struct Case {
    std::string search;
    std::size_t at_least, at_most;  // rows shown
  };
  const std::vector<Case> cases = {
      {"report-3", 1000, 2000},                                    // in file names, lower case
      {"  REPORT-3-0042 ", 1, 1},                                  // upper case, spaces around
      {folder42.substr(0, 30), 11, 11},                            // Thai, inside a folder name
      {"ชั้นลึก-8-" + std::string(500, 'a'), 19993, 19993},        // inside the last chain folder's name
      {chain8.substr(900) + " / " + folder42.substr(0, 24), 11, 11},  // across " / " after a chain folder
      {"bbb / report-7-004", 10, 10},                              // across " / ", folder to file
      {"BBB / REPORT-7-0042-CCC", 1, 1},                           // the same in upper case
      {std::string(60, 'a') + "x", 0, 0},                          // many partial matches, none whole
      {std::string(960, 'a') + " / ชั้นลึก-", 19999, 19999},          // from one 1,000-byte name into the next
      {deepest_path, 1, 1},                                        // a whole path of 8,192 bytes
      {pages::lower(deepest_path) + "x", 0, 0},                    // longer than any key
      {"ชุดงาน", 18000, 20000},                                    // Thai, in many rows
      {"cd", 0, 0},                                                // first byte in runs, never followed by "d"
      {"ca", 0, 0},                                                // the same
      {"C.PDF", 17000, 18100},                                     // the end of every file's name
  };
  std::vector<std::string> searches;
  for (const Case& c : cases) searches.push_back(c.search);
  const std::vector<std::vector<std::uint32_t>> plain = cloud_rows::plain_search(index, searches);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.search.substr(0, 80));
    const std::vector<std::uint32_t> shown = shown_rows(index, query_of(c.search));
    EXPECT_EQ(shown, plain[i]);
    EXPECT_GE(shown.size(), c.at_least);
    EXPECT_LE(shown.size(), c.at_most);
  }
  EXPECT_EQ(index.rows[shown_rows(index, query_of(file))[0]].item.name, file);
}

// The deep drive with one more branch under the app folder: eight folders
// of 1,000-byte names in mixed case and many scripts (ASCII, Latin-1,
// Greek, Cyrillic, Thai: over 140 distinct byte values once lowered),
// holding three files whose names differ only in their last character;
// and a file on whose name the search must go back to an earlier part of
// the text. Texts of up to a whole 8,150-byte path of many distinct bytes,
// the deepest path in upper case, texts that fail only at their last byte
// and texts of every byte value show exactly the rows of the plain search.
TEST(Search, LongTextsOfManyBytesOverTheDeepDrive) {
  FileIndex index = cloud_rows::deep_listing();
  ASSERT_EQ(index.rows.size(), MAX_ROWS);
  std::vector<std::string> pool;
  for (const auto& [from, to] : {std::pair{0x21, 0x7E}, {0xA1, 0xFF}, {0x391, 0x3A1}, {0x3A4, 0x3A9},
                                {0x3B1, 0x3C9}, {0x410, 0x44F}, {0xE01, 0xE3A}})
    for (char32_t c = from; c <= static_cast<char32_t>(to); ++c) pool.push_back(cloud_rows::utf8(c));
  auto mixed = [&pool](std::size_t seed, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; out.size() + 3 < bytes; ++i) out += pool[(seed + i * 7) % pool.size()];
    out.append(bytes - out.size(), '0' + static_cast<char>(seed % 10));
    return out;
  };
  std::string branch = "Tovana / Tovana Photo";
  for (std::size_t level = 0; level < 8; ++level) {
    branch += " / " + mixed(level * 13, 1000);
    Item folder;
    folder.id = "many-" + std::to_string(level);
    folder.name = branch.substr(branch.rfind(" / ") + 3);
    folder.is_dir = true;
    cloud_rows::add(index, std::move(folder), branch.substr(0, branch.rfind(" / ")));
  }
  const std::string stem = mixed(200, 100);
  for (const char last : {'A', 'B', 'C'}) {
    Item file;
    file.id = std::string("many-file-") + last;
    file.name = stem + "-" + last;
    cloud_rows::add(index, std::move(file), branch);
  }
  // A name on which the search, after the first 511 bytes of `zimin` (the
  // word "B" "C" "B" "D" "B" "C" "B" "E" ... of ten letters, then "L"),
  // meets a byte that neither continues them nor starts afresh, but goes
  // on from an earlier part of them: the query occurs from byte 256.
  std::string zimin = "B";
  for (char letter = 'C'; letter <= 'K'; ++letter) zimin = zimin + letter + zimin;
  zimin += 'L';
  {
    Item file;
    file.id = "zimin";
    file.name = zimin.substr(0, 511) + zimin.substr(255);
    cloud_rows::add(index, std::move(file));
  }
  index_files(index);
  const std::string file_path = branch + " / " + stem + "-B";  // 8,150 bytes
  ASSERT_GE(file_path.size(), 8100u);
  ASSERT_GE(cloud_rows::distinct_bytes(query_of(file_path)), 140u);

  std::string deepest_upper;
  for (const Row& row : index.rows)
    if (index.folders[row.folder].path_bytes + 3 + row.item.name.size() == MAX_PATH_BYTES)
      deepest_upper = index.location(row) + " / " + row.item.name;
  ASSERT_EQ(deepest_upper.size(), MAX_PATH_BYTES);
  for (char& c : deepest_upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The part of `text` from `from` for `count` bytes, both ends moved back
  // to the start of a character.
  auto piece = [](const std::string& text, std::size_t from, std::size_t count) {
    auto start = [&text](std::size_t at) {
      while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
      return at;
    };
    const std::size_t begin = start(from);
    return text.substr(begin, start(from + count) - begin);
  };
  auto last_changed = [](std::string text, char to) {
    text.back() = to;
    return text;
  };
  // The start of the deepest path, on into the chain's folders, then a
  // text of many distinct bytes: as long as the longest text the page
  // shows rows for.
  const std::string into_chain = deepest_upper.substr(0, 3000) + mixed(5, 5190);
  ASSERT_GE(cloud_rows::distinct_bytes(query_of(into_chain)), 140u);

  struct Case {
    std::string search;
    std::size_t rows;  // the rows the plain search shows
  };
  const std::vector<Case> cases = {
      {file_path, 1},                                         // a whole path of many distinct bytes, mixed case
      {last_changed(file_path, 'D'), 0},                      // the same, failing only at its last byte
      {file_path.substr(0, file_path.size() - 1), 3},         // every file of the branch
      {piece(file_path, 40, 8000), 4},                         // 8,000 bytes from inside the path
      {last_changed(file_path.substr(0, 8149), '!'), 0},      // the files' shared part, then a byte none has
      {piece(branch, 0, 5000), 7},                            // into the fifth folder: it and all below
      {deepest_upper, 1},                                     // the deepest path in upper case
      {last_changed(deepest_upper, 'G'), 0},                  // the same, failing only at its last byte
      {into_chain, 0},                                        // many distinct bytes after the chain's start
      {std::string(976, 'a'), 20000},                         // as long as the chain's runs of "a"
      {std::string(977, 'a'), 0},                             // one more, failing only at its last byte
      {zimin, 1},                                             // found only by going back 255 bytes
      {last_changed(zimin, 'M'), 0},                          // the same, failing only at its last byte
  };
  std::vector<std::string> searches;
  for (const Case& c : cases) searches.push_back(c.search);
  const std::vector<std::vector<std::uint32_t>> plain = cloud_rows::plain_search(index, searches);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plain[i].size(), cases[i].rows);
    EXPECT_EQ(shown_rows(index, query_of(cases[i].search)), plain[i]);
  }

  // Queries holding every byte value, as the search runs them: after the
  // start of a path, and before the end of one.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string file_key = query_of(file_path);
  const std::vector<std::string> queries = {
      file_key.substr(0, 4000) + every_byte,
      every_byte + file_key.substr(4000),
      every_byte + every_byte,
  };
  const std::vector<std::vector<std::uint32_t>> plain_raw = cloud_rows::plain_rows(index, queries);
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(shown_rows(index, queries[i]), plain_raw[i]) << i;
}

// Names and texts spliced from a few long blocks of many distinct bytes
// (with runs of one block, and blocks that share their starts), in random
// trees: long texts meet their rows' keys in many partial matches that
// break off and start again, and every search equals the plain one.
TEST(Search, SplicedTextsOfManyBytesMatchThePlainSearch) {
  std::vector<std::string> pool;
  for (const auto& [from, to] : {std::pair{0x21, 0x7E}, {0xC0, 0xFF}, {0x391, 0x3A1}, {0x3B1, 0x3C9},
                                {0x410, 0x44F}, {0xE01, 0xE3A}})
    for (char32_t c = from; c <= static_cast<char32_t>(to); ++c) pool.push_back(cloud_rows::utf8(c));
  std::mt19937 random(20261218);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::vector<std::string> blocks;
  for (std::size_t b = 0; b < 4; ++b) {
    std::string block;
    for (std::size_t n = 10 + pick(60); n > 0; --n) block += pool[pick(pool.size())];
    blocks.push_back(block);
  }
  blocks.push_back(blocks[0] + blocks[1].substr(0, 1));  // shares its start with block 0
  blocks.push_back("a");
  auto spliced = [&](std::size_t pieces) {
    std::string out;
    while (pieces-- > 0) {
      const std::string& block = blocks[pick(blocks.size())];
      for (std::size_t n = 1 + (pick(3) == 0 ? pick(6) : 0); n > 0; --n) out += block;
    }
    return out;
  };
  int next_id = 0;
  std::size_t spliced_or_changed_shown = 0;
  for (int tree = 0; tree < 12; ++tree) {
    SCOPED_TRACE(tree);
    auto name = [&] { return spliced(1 + pick(8)); };
    FileIndex index = random_tree(30 + pick(30), pick, name, next_id).first;
    index_files(index);
    std::vector<std::string> searches;
    for (int q = 0; q < 40; ++q) {
      const Row& row = index.rows[pick(index.rows.size())];
      const std::string full = index.location(row) + " / " + row.item.name;
      if (q % 3 == 0) {
        searches.push_back(spliced(q % 2 == 0 ? 1 + pick(3) : 5 + pick(30)));
      } else {
        // A long end of a row's path, whole or with its last byte changed.
        std::size_t start = pick(std::min<std::size_t>(full.size(), 400));
        while ((static_cast<unsigned char>(full[start]) & 0xC0) == 0x80) ++start;
        std::string search = full.substr(start);
        if (q % 3 == 2) search.back() = search.back() == '!' ? '?' : '!';
        searches.push_back(search);
      }
    }
    const std::vector<std::vector<std::uint32_t>> plain = cloud_rows::plain_search(index, searches);
    for (std::size_t q = 0; q < searches.size(); ++q) {
      EXPECT_EQ(shown_rows(index, query_of(searches[q])), plain[q]) << searches[q];
      if (q % 3 == 1) {
        EXPECT_FALSE(plain[q].empty()) << "a path's end shows its row";
      } else {
        spliced_or_changed_shown += plain[q].empty() ? 0 : 1;
      }
    }
  }
  EXPECT_GT(spliced_or_changed_shown, 20u);  // not only texts that show nothing
}

// Listings whose names make the search's shortcuts costly: names of one
// repeated byte, of two bytes in turn ("abab..."), and of seven "a" and a
// "b" in turn, 300 rows of up to 1,020 bytes in three folders, the names
// prefixes of each other, some holding "aa" or 16 "a" inside, beginning
// or ending with "d", and the last row's name ending in "aab" (so that
// the rows found late in a costly pass are checked, up to the last byte);
// and a small listing of names holding every
// byte value, a 0 byte and the same names at several lengths. Texts that
// match nothing though their bytes are everywhere (short, and longer than
// 255 bytes), that match at a name's first or last byte, across " / "
// into a name, with a 0 byte, and every single byte show exactly the rows
// of the plain search.
TEST(Search, CostlyNamesAndEveryByteMatchThePlainSearch) {
  auto run = [](const FileIndex& index, const std::vector<std::string>& queries) {
    const std::vector<std::vector<std::uint32_t>> plain = cloud_rows::plain_rows(index, queries);
    std::size_t matched = 0;
    for (std::size_t q = 0; q < queries.size(); ++q) {
      EXPECT_EQ(shown_rows(index, queries[q]), plain[q]) << q << ": " << queries[q].substr(0, 40);
      matched += plain[q].empty() ? 0 : 1;
    }
    return matched;
  };
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    while (times-- > 0) out += piece;
    return out;
  };
  const std::string a7b = repeat("aaaaaaab", 128);
  for (const std::string& pattern : {std::string(1024, 'c'), repeat("ab", 512), a7b}) {
    SCOPED_TRACE(pattern.substr(0, 16));
    FileIndex index;
    for (std::size_t i = 0; i < 300; ++i) {
      std::string name = pattern.substr(0, 1000 - (i % 9) * 110);
      if (i % 7 == 3) name.insert(name.size() / 2, "aa");
      if (i % 11 == 5) name.insert(name.size() / 3, std::string(16, 'a'));
      if (i % 15 == 0) name = "d" + name;
      if (i % 10 == 0) name += "d";
      Item item;
      item.id = std::to_string(i);
      item.name = name;
      cloud_rows::add(index, std::move(item), "Tovana / Tovana Photo / set " + std::to_string(i % 3));
    }
    Item last;  // the last row, its name ending in "aab"
    last.id = "last";
    last.name = pattern.substr(0, 200) + "aab";
    cloud_rows::add(index, std::move(last), "Tovana / Tovana Photo / zz");
    index_files(index);
    ASSERT_EQ(index.rows.back().item.id, "last");
    const std::vector<std::string> queries = {
        "cd", "c" + std::string(1023, 'c'), std::string(1024, 'c') + "d", std::string(1025, 'c'), "dc", "ccccd",
        "aa", "bb", "ab", "ba", "bd", "da", repeat("ab", 400) + "d", repeat("ab", 300) + "b",
        "aaabaaaaaaaa",                              // 8 "a" after the "b": never
        a7b.substr(5, 600) + "ab",                   // long, breaks off at its last byte
        a7b.substr(3, 300), a7b.substr(0, 1016) + "d",  // long, found
        std::string(12, 'a'), std::string(12, 'a') + "b", "aab", "aaa",
        "set 1 / d", "set 2 / " + pattern.substr(0, 40), "2 / ab", "et 0 / c", " / dd",
        std::string("d\0", 2), std::string("\0", 1), "d",
    };
    EXPECT_GE(run(index, queries), 5u);
  }

  // Every byte value in names, one name a 0 byte in the middle, names
  // that are prefixes of each other; each byte alone, and with a 0 byte.
  FileIndex index;
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Tovana / Tovana Photo", every_byte.substr(0, 127)},
      {"Tovana / Tovana Photo / Ab", every_byte.substr(127)},
      {"Tovana / Tovana Photo / Ab", std::string("x\0y", 3)},
      {"Tovana / Tovana Photo", "report"},
      {"Tovana / Tovana Photo", "report-1"},
      {"Tovana / Tovana Photo", "report-12"},
      {"Tovana / Tovana Photo / Ab", "r"},
      {"Tovana / Tovana Photo / Ab", "งาน"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Item item;
    item.id = std::to_string(i);
    item.name = rows[i].second;
    cloud_rows::add(index, std::move(item), rows[i].first);
  }
  index_files(index);
  std::vector<std::string> queries;
  for (int b = 0; b < 256; ++b) queries.emplace_back(1, static_cast<char>(b));
  for (const char* q : {"x", "y", "report", "report-1", "report-12", "report-123", "ab / r", "b / report", "o / r",
                        "ab / งาน", "งาน", "\xE0\xB8", "\xB8\xB2"})
    queries.emplace_back(q);
  for (const std::string& q : {std::string("x\0", 2), std::string("\0y", 2), std::string("x\0y", 3)}) queries.push_back(q);
  EXPECT_GT(run(index, queries), 100u);
}

TEST(Geometry, NarrowBelowSevenHundred) {
  const float scrollbar = 14, spacing = 8;
  const Geometry narrow = geometry(699 + 24 + scrollbar, scrollbar, spacing);
  EXPECT_FLOAT_EQ(narrow.table, 699);
  EXPECT_TRUE(narrow.narrow);
  EXPECT_FLOAT_EQ(narrow.type, 60);
  EXPECT_FLOAT_EQ(narrow.size, 65);
  EXPECT_FLOAT_EQ(narrow.modified, 94);
  EXPECT_FLOAT_EQ(narrow.open, 88);
  EXPECT_FLOAT_EQ(narrow.name, 699 - 60 - 65 - 94 - 88 - 32);
  const Geometry wide = geometry(700 + 24 + scrollbar, scrollbar, spacing);
  EXPECT_FALSE(wide.narrow);
  EXPECT_FLOAT_EQ(wide.type, 88);
  EXPECT_FLOAT_EQ(wide.size, 78);
  EXPECT_FLOAT_EQ(wide.modified, 110);
  EXPECT_FLOAT_EQ(wide.open, 96);
  EXPECT_FLOAT_EQ(wide.name, 700 - 88 - 78 - 110 - 96 - 32);
  EXPECT_FLOAT_EQ(geometry(10, scrollbar, spacing).table, 0);
  EXPECT_FLOAT_EQ(geometry(10, scrollbar, spacing).name, 0);
}

}  // namespace
}  // namespace cloud
