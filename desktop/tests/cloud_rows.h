// Listings for the My Cloud tests and benchmark: rows added under a
// display path, the deep drive crawled from the stand-in drive's listing
// bodies, and the rows a search shows computed the plain way, from every
// row's full display path.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/files.h"
#include "cloud/search.h"
#include "kit/catalog.h"
#include "kit/pages.h"
#include "standin/cloud.h"

namespace cloud_rows {

using cloud::SEPARATOR;

// The folder of `index` at the display path `location` ("Tovana / ..."),
// added with its parents where missing.
inline std::uint32_t folder_at(cloud::FileIndex& index, std::string_view location) {
  std::uint32_t at = cloud::NO_FOLDER;
  for (std::size_t start = 0;;) {
    const std::size_t end = location.find(SEPARATOR, start);
    const std::string_view name = location.substr(start, end - start);
    std::uint32_t child = cloud::NO_FOLDER;
    for (std::uint32_t i = 0; i < index.folders.size() && child == cloud::NO_FOLDER; ++i)
      if (index.folders[i].parent == at && index.folders[i].name == name) child = i;
    at = child != cloud::NO_FOLDER ? child : index.add_folder(at, std::string(name));
    if (end == std::string_view::npos) return at;
    start = end + SEPARATOR.size();
  }
}

// Adds the row of `item` in the folder at `location`.
inline void add(cloud::FileIndex& index, cloud::Item item, std::string_view location = "Tovana / Tovana Photo") {
  index.add_row(folder_at(index, location), std::move(item));
}

// The UTF-8 bytes of the code point `c` (below U+10000).
inline std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// How many distinct byte values `text` holds.
inline std::size_t distinct_bytes(std::string_view text) {
  bool seen[256] = {};
  std::size_t count = 0;
  for (const char c : text) {
    bool& at = seen[static_cast<unsigned char>(c)];
    if (!at) ++count;
    at = true;
  }
  return count;
}

// For each query, the positions of the rows whose full display path
// (location, " / ", name), in Unicode lower case, contains its bytes. Each
// row's key is made once for all the queries. A query of over 256 bytes is
// looked for with a searcher made once for all the rows: memmem prepares
// such a needle anew at every call, which over the deep drive's 20,000 long
// keys cost more than the searches themselves.
inline std::vector<std::vector<std::uint32_t>> plain_rows(const cloud::FileIndex& index,
                                                          const std::vector<std::string>& queries) {
  using Searcher = std::boyer_moore_searcher<std::string::const_iterator>;
  constexpr std::size_t kShortNeedle = 256;
  std::vector<std::optional<Searcher>> searchers(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q)
    if (queries[q].size() > kShortNeedle) searchers[q].emplace(queries[q].begin(), queries[q].end());
  std::vector<std::vector<std::uint32_t>> out(queries.size());
  for (std::size_t i = 0; i < index.rows.size(); ++i) {
    const cloud::Row& row = index.rows[i];
    const std::string key = pages::lower(index.location(row) + std::string(SEPARATOR) + row.item.name);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const bool found = searchers[q] ? std::search(key.begin(), key.end(), *searchers[q]) != key.end()
                                      : ::memmem(key.data(), key.size(), queries[q].data(), queries[q].size()) != nullptr;
      if (found) out[q].push_back(static_cast<std::uint32_t>(i));
    }
  }
  return out;
}

// For each search text, the rows whose key contains its query.
inline std::vector<std::vector<std::uint32_t>> plain_search(const cloud::FileIndex& index,
                                                            const std::vector<std::string>& searches) {
  std::vector<std::string> queries;
  for (const std::string& search : searches) queries.push_back(cloud::query_of(search));
  return plain_rows(index, queries);
}

inline std::vector<std::uint32_t> plain_search(const cloud::FileIndex& index, const std::string& search) {
  return plain_search(index, std::vector<std::string>{search})[0];
}

// The deep drive (standin::CloudDrive::fill_deep) under "Tovana Photo",
// crawled through the listing's own checks: 20,000 rows with paths up to
// 8,192 bytes, partial.
inline cloud::FileIndex deep_listing() {
  const std::string root = "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25";
  standin::CloudDrive drive(root, "tovana", [](const standin::Received&) { return true; });
  drive.fill_deep("Tovana Photo", "drive.test");
  const cloud::Lister list = [&drive](const std::string& folder) {
    return native_auth::scoped::listing_entries(200, drive.listing(folder), folder);
  };
  auto index = cloud::crawl(*catalog::find("photo"), cloud::RootFolder{root, std::nullopt}, list,
                            cloud::CrawlControl{}, "drive.test");
  return index ? std::move(*index) : cloud::FileIndex{};
}

// A hostile drive within the listing's limits: 20,000 rows in 20 folders
// under the app's folder, each named by 1,024 bytes that repeat `pattern`
// ("c" for one repeated byte, "ab" for two alternating ones).
inline cloud::FileIndex hostile_listing(std::string_view pattern) {
  cloud::FileIndex index;
  index.found = true;
  std::string name;
  while (name.size() < 1024) name += pattern;
  name.resize(1024);
  for (std::size_t i = 0; i < cloud::MAX_ROWS; ++i) {
    cloud::Item item;
    item.id = "hostile-" + std::to_string(i);
    item.name = name;
    add(index, std::move(item), "Tovana / Tovana Photo / hostile " + std::to_string(i % 20));
  }
  cloud::index_files(index);
  return index;
}

}  // namespace cloud_rows
