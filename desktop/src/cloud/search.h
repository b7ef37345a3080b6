// The page's search over a listing: the query made from the search text,
// the rows whose key contains it, and those rows kept from frame to frame
// until the search text changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/files.h"

namespace cloud {

// The search text without surrounding white space, in Unicode lower case.
std::string query_of(std::string_view search);

// The positions in `index.rows`, in order, of the rows whose key contains
// `query` (every row when it is empty). Each folder's path is read once
// for all its rows, and the names in one pass over the index's names kept
// back to back; only the rows of a folder whose path ends in a start of
// the query are read on from their folder, so a match may lie in the
// folders, in the name, or across the " / " between them. The cost is
// linear in the listing's bytes whatever the names and the query.
// When `stop` is given and reads true, the search stops early and gives
// the rows found so far, which the caller discards: it is read for every
// folder and row, and often enough while a long run of names is read that
// a search notices it within about 0.1 ms. Safe to run on several threads
// at once over one `index`.
std::vector<std::uint32_t> shown_rows(const FileIndex& index, std::string_view query,
                                      const std::atomic<bool>* stop = nullptr);

// The rows a listing shows for the page's search text, found once per
// search text and kept while it stays the same.
class ShownRows {
 public:
  // The shown rows of `index` for `search`; `index` must be the same
  // listing, unchanged, on every call.
  const std::vector<std::uint32_t>& find(const FileIndex& index, std::string_view search);
  // The query of the last search text.
  const std::string& query() const { return query_; }

 private:
  bool found_ = false;
  std::string search_;
  std::string query_;
  std::vector<std::uint32_t> rows_;
};

}  // namespace cloud
