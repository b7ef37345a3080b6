#include "cloud/search.h"

#include <algorithm>
#include <cstring>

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
//
// The automaton is kept sparse: a state keeps only its arcs that lead
// somewhere other than state 0, sorted by byte; every other byte leads
// back to state 0. There are the query's length of forward arcs and at most
// as many arcs back to a state above 0 (Simon's bound), so the arcs of all
// states take at most twice the query's length whatever bytes it holds,
// and every byte read costs one search among at most 256 arcs.
class Recogniser {
 public:
  explicit Recogniser(std::string_view query)
      : query_(query), full_(static_cast<std::uint32_t>(query.size())), first_byte_(query[0]) {
    first_.reserve(static_cast<std::size_t>(full_) + 1);
    byte_.reserve(2 * static_cast<std::size_t>(full_));
    target_.reserve(2 * static_cast<std::size_t>(full_));
    // State j < full leads on the query's byte j to j + 1; on any other
    // byte as its restart state does, the state of the longest proper end
    // of the query's first j bytes that begins the query.
    std::uint32_t restart = 0;
    for (std::uint32_t j = 0; j < full_; ++j) {
      const auto c = static_cast<unsigned char>(query[j]);
      first_.push_back(static_cast<std::uint32_t>(byte_.size()));
      const std::uint32_t from = j == 0 ? 0 : first_[restart], to = j == 0 ? 0 : first_[restart + 1];
      std::uint32_t at = from;
      for (; at < to && byte_[at] < c; ++at) push(byte_[at], target_[at]);
      push(c, j + 1);
      if (at < to && byte_[at] == c) ++at;
      for (; at < to; ++at) push(byte_[at], target_[at]);
      if (j > 0) restart = step(restart, query[j]);
    }
    first_.push_back(static_cast<std::uint32_t>(byte_.size()));
  }

  std::uint32_t full() const { return full_; }

  // The state after `c` from `state`, which is below full.
  std::uint32_t step(std::uint32_t state, char c) const {
    // The query's own next byte, the arc most often taken, needs no search.
    if (c == query_[state]) return state + 1;
    const auto b = static_cast<unsigned char>(c);
    const unsigned char* const arcs = byte_.data();
    const unsigned char* begin = arcs + first_[state];
    const unsigned char* const end = arcs + first_[state + 1];
    // Most states have a few arcs: a plain scan; a binary search otherwise.
    if (end - begin > 8) {
      begin = std::lower_bound(begin, end, b);
    } else {
      while (begin != end && *begin < b) ++begin;
    }
    return begin != end && *begin == b ? target_[static_cast<std::size_t>(begin - arcs)] : 0;
  }

  std::uint32_t read(std::uint32_t state, std::string_view text) const {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end && state != full_) {
      // State 0 leaves only on the query's first byte: skip to it.
      if (state == 0) {
        at = static_cast<const char*>(std::memchr(at, first_byte_, static_cast<std::size_t>(end - at)));
        if (at == nullptr) return 0;
      }
      state = step(state, *at++);
    }
    return state;
  }

 private:
  void push(unsigned char c, std::uint32_t target) {
    byte_.push_back(c);
    target_.push_back(target);
  }

  std::string_view query_;
  std::uint32_t full_;
  char first_byte_;
  std::vector<std::uint32_t> first_;  // state j's arcs: [first_[j], first_[j + 1])
  std::vector<unsigned char> byte_;   // per arc, its byte
  std::vector<std::uint32_t> target_;  // per arc, the state it leads to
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

std::vector<std::uint32_t> shown_rows(const FileIndex& index, std::string_view query,
                                      const std::atomic<bool>* stop) {
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  std::vector<std::uint32_t> out;
  out.reserve(index.rows.size());
  if (query.empty()) {
    for (std::size_t i = 0; i < index.rows.size(); ++i) out.push_back(static_cast<std::uint32_t>(i));
    return out;
  }
  // No key is longer than its folder's lower-case path, " / " and the
  // longest lower-case name: a longer query matches nothing. Finding the
  // longest key reads every row once more, so it is done only for a query
  // longer than twice the longest display path the crawl keeps (which
  // lower case can lengthen by half at most); a shorter one is searched
  // for, which finds nothing as surely.
  const std::vector<Folder>& folders = index.folders;
  std::vector<std::size_t> path_bytes(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i)
    path_bytes[i] = (folders[i].parent == NO_FOLDER ? 0 : path_bytes[folders[i].parent] + SEPARATOR.size()) +
                    folders[i].lower.size();
  if (query.size() > 2 * MAX_PATH_BYTES) {
    std::size_t longest = 0;
    for (const Row& row : index.rows)
      longest = std::max(longest, path_bytes[row.folder] + SEPARATOR.size() + index.lower_name(row).size());
    if (query.size() > longest) return out;
  }

  // Per folder, the state after its lower-case path and " / ": where its
  // rows' names begin. A row is shown when its name, read on from there,
  // completes the query.
  const Recogniser recogniser(query);
  const std::uint32_t full = recogniser.full();
  std::vector<std::uint32_t> before_name(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (stopped()) return out;
    const std::uint32_t start = folders[i].parent == NO_FOLDER ? 0 : before_name[folders[i].parent];
    before_name[i] = recogniser.read(recogniser.read(start, folders[i].lower), SEPARATOR);
  }
  for (std::size_t r = 0; r < index.rows.size(); ++r) {
    if (stopped()) return out;
    const Row& row = index.rows[r];
    const std::string_view name = index.lower_name(row);
    std::uint32_t state = before_name[row.folder];
    // While the part of the query met so far reaches back before the name,
    // read on byte by byte. Once it lies within the name, the query can
    // only occur wholly within the name, so a name shorter than the query
    // is read no further.
    std::size_t read = 0;
    while (state != full && state > read && read < name.size()) state = recogniser.step(state, name[read++]);
    if (state != full && name.size() >= query.size()) state = recogniser.read(state, name.substr(read));
    if (state == full) out.push_back(static_cast<std::uint32_t>(r));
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
