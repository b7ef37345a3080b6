#include "cloud/search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "kit/pages.h"

namespace cloud {

namespace {

// A recogniser of one query, the automaton of the Knuth-Morris-Pratt
// search: its state after reading a text is the length of the longest end
// of that text that begins the query, or the query's length once the query
// has occurred anywhere in it (it stays there). Starting from a state that
// was reached once, a folder's path is read once for all its rows.
class Recogniser {
 public:
  explicit Recogniser(std::string_view query) : full_(static_cast<std::uint32_t>(query.size())) {
    // Every byte that occurs in the query has a column of its own; all other
    // bytes share column 0, which leads back to state 0 from everywhere.
    for (const char c : query) {
      std::uint16_t& column = column_[static_cast<unsigned char>(c)];
      if (column == 0) column = static_cast<std::uint16_t>(columns_++);
    }
    next_.assign(static_cast<std::size_t>(full_ + 1) * columns_, 0);
    auto at = [this](std::uint32_t state, char c) -> std::uint32_t& {
      return next_[static_cast<std::size_t>(state) * columns_ + column_[static_cast<unsigned char>(c)]];
    };
    at(0, query[0]) = 1;
    std::uint32_t restart = 0;
    for (std::uint32_t j = 1; j < full_; ++j) {
      std::memcpy(&next_[static_cast<std::size_t>(j) * columns_], &next_[static_cast<std::size_t>(restart) * columns_],
                  columns_ * sizeof(std::uint32_t));
      at(j, query[j]) = j + 1;
      restart = at(restart, query[j]);
    }
    std::fill(next_.begin() + static_cast<std::ptrdiff_t>(full_) * columns_, next_.end(), full_);
  }

  std::uint32_t full() const { return full_; }

  std::uint32_t step(std::uint32_t state, char c) const {
    return next_[static_cast<std::size_t>(state) * columns_ + column_[static_cast<unsigned char>(c)]];
  }

  std::uint32_t read(std::uint32_t state, std::string_view text) const {
    for (const char c : text) {
      if (state == full_) break;
      state = step(state, c);
    }
    return state;
  }

 private:
  std::uint32_t full_;
  std::array<std::uint16_t, 256> column_{};
  std::uint32_t columns_ = 1;
  std::vector<std::uint32_t> next_;
};

}  // namespace

std::string query_of(std::string_view search) {
  // Unicode white space off both ends.
  auto space_at = [&](std::size_t i, std::size_t* length) {
    UChar32 c = 0;
    auto at = static_cast<int32_t>(i);
    U8_NEXT(search.data(), at, static_cast<int32_t>(search.size()), c);
    *length = static_cast<std::size_t>(at) - i;
    return c >= 0 && u_isUWhiteSpace(c);
  };
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < search.size() && space_at(begin, &length)) begin += length;
  std::size_t end = begin;
  std::size_t last_text_end = begin;
  while (end < search.size()) {
    const bool space = space_at(end, &length);
    end += length;
    if (!space) last_text_end = end;
  }
  return pages::lower(search.substr(begin, last_text_end - begin));
}

std::vector<std::uint32_t> shown_rows(const FileIndex& index, std::string_view query) {
  std::vector<std::uint32_t> out;
  out.reserve(index.rows.size());
  if (query.empty()) {
    for (std::size_t i = 0; i < index.rows.size(); ++i) out.push_back(static_cast<std::uint32_t>(i));
    return out;
  }
  // No key is longer than its folder's lower-case path, " / " and the
  // longest lower-case name: a longer query matches nothing.
  const std::vector<Folder>& folders = index.folders;
  std::vector<std::size_t> path_bytes(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i)
    path_bytes[i] = (folders[i].parent == NO_FOLDER ? 0 : path_bytes[folders[i].parent] + SEPARATOR.size()) +
                    folders[i].lower.size();
  std::size_t longest = 0;
  for (const Row& row : index.rows)
    longest = std::max(longest, path_bytes[row.folder] + SEPARATOR.size() + index.lower_name(row).size());
  if (query.size() > longest) return out;

  // Per folder, the state after its lower-case path and " / ": where its
  // rows' names begin.
  const Recogniser recogniser(query);
  const std::uint32_t full = recogniser.full();
  std::vector<std::uint32_t> before_name(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::uint32_t start = folders[i].parent == NO_FOLDER ? 0 : before_name[folders[i].parent];
    before_name[i] = recogniser.read(recogniser.read(start, folders[i].lower), SEPARATOR);
  }

  // Within a name, the query is found by a searcher made once for it.
  const std::boyer_moore_searcher within(query.begin(), query.end());
  for (std::size_t r = 0; r < index.rows.size(); ++r) {
    const Row& row = index.rows[r];
    const std::string_view name = index.lower_name(row);
    std::uint32_t state = before_name[row.folder];
    // While the part of the query met so far reaches back before the name,
    // read on byte by byte; once it lies within the name, what follows is a
    // plain search of the name.
    std::size_t read = 0;
    while (state != full && state > read && read < name.size()) state = recogniser.step(state, name[read++]);
    if (state == full || (name.size() >= query.size() && within(name.begin(), name.end()).first != name.end()))
      out.push_back(static_cast<std::uint32_t>(r));
  }
  return out;
}

const std::vector<std::uint32_t>& ShownRows::find(const FileIndex& index, std::string_view search) {
  if (found_ && search == search_) return rows_;
  search_.assign(search);
  std::string query = query_of(search);
  if (!found_ || query != query_) {
    rows_ = shown_rows(index, query);
    query_ = std::move(query);
    found_ = true;
  }
  return rows_;
}

}  // namespace cloud
