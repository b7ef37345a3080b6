// The page's search over a listing: the query made from the search text
// and the rows whose key contains it.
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

}  // namespace cloud
