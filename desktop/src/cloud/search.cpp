#include "cloud/search.h"

#include <algorithm>
#include <cstdint>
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
    return read_on(state, at, at + text.size());
  }

  // Reads from `at` on to `end` or until the query has occurred, whichever
  // comes first: gives the state reached, with `at` past the bytes read.
  std::uint32_t read_on(std::uint32_t state, const char*& at, const char* end) const {
    while (at != end && state != full_) {
      // State 0 leaves only on the query's first byte: skip to it.
      if (state == 0) {
        at = static_cast<const char*>(std::memchr(at, first_byte_, static_cast<std::size_t>(end - at)));
        if (at == nullptr) {
          at = end;
          return 0;
        }
      }
      state = step(state, *at++);
    }
    return state;
  }

  // For a query of at most 255 bytes, the whole table of the automaton:
  // state j's arc on byte b at j * 256 + b (none for the last state).
  // Stepping through it costs one load a byte, whatever the byte.
  std::vector<std::uint8_t> table() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(full_) * 256, 0);
    for (std::uint32_t j = 0; j < full_; ++j)
      for (std::uint32_t arc = first_[j]; arc < first_[j + 1]; ++arc)
        out[j * 256 + byte_[arc]] = static_cast<std::uint8_t>(target_[arc]);
    return out;
  }
  static constexpr std::uint32_t MAX_TABLE = 255;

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

namespace {

// How often a search looks at its stop flag while it reads names: every
// this many bytes (a few microseconds of reading).
constexpr std::size_t STOP_CHECK_BYTES = 64 * 1024;

// Whether `stop` is given and reads true.
bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// Finds the rows whose lower-case name holds `query`, which holds no 0
// byte, and sets their marks in `shown`. One pass over the names, back to
// back with a 0 byte after each: an occurrence of the query among them
// lies wholly within one name, so the rows found are those of the
// occurrences, and after one the pass goes on at the next name.
//
// The pass skips with memchr to the query's rarest byte in the listing (a
// byte no name holds means no name matches) and compares the query where
// that byte would stand. Each comparison is counted at the query's length
// and a call's overhead; when they have cost more than the bytes passed
// and a fixed allowance (as over names where the rarest byte is every
// other byte), the pass goes on looking 16 places at a time for two of the
// query's bytes at their distance, under the same count; when that too
// costs more than it passes, it reads on from the start of the name it is
// in with the automaton, which reads each byte once: through its whole
// table (one load a byte) for a query of up to 255 bytes, else through its
// sparse arcs (a search among at most 256 arcs a byte). So for N bytes of
// names the pass costs at most memchr over N bytes, the pairs looked at
// over N bytes, comparisons worth twice N bytes read (plus twice the
// allowance) and the automaton over N bytes: linear in the listing,
// whatever the names and the query.
class NameScan {
 public:
  NameScan(const FileIndex& index, std::string_view query, const Recogniser& recogniser,
           std::vector<std::uint8_t>& shown, const std::atomic<bool>* stop)
      : names_(index.names),
        base_(index.names.names.data()),
        size_(index.names.names.size()),
        query_(query),
        recogniser_(recogniser),
        shown_(shown),
        stop_(stop) {}

  void run() {
    const std::size_t m = query_.size();
    if (m > names_.longest || names_.at.empty()) return;
    std::size_t rare = 0;
    for (std::size_t i = 1; i < m; ++i)
      if (count(i) < count(rare)) rare = i;
    if (count(rare) == 0) return;
    // A second byte of the query to look at before comparing all of it:
    // its last, or its first when the rarest is the last.
    const std::size_t other = rare == m - 1 ? 0 : m - 1;
    std::size_t pos = 0;  // every occurrence that starts before it is found
    if (!by_rare_byte(pos, rare, other) || pos + m > size_) return;
    if (m > 1 && (!by_byte_pair(pos, std::min(rare, other), std::max(rare, other)) || pos + m > size_)) return;
    automaton(row_at(pos));
  }

 private:
  // Where a stage of the pass looked from a place on: a place worth
  // comparing the query at, the place to go on from when it saw none
  // before, or that it leaves the rest to the next stage.
  struct Look {
    enum { COMPARE, GO_ON, LEAVE } what;
    std::size_t at;
  };

  // Finds the occurrences from `pos` on, comparing the query at the
  // places `look` gives. Gives false when the names are read to their end
  // or the search was stopped, true when the comparisons cost too much or
  // `look` leaves the rest, with `pos` where the next stage goes on.
  template <typename LookFrom>
  bool compare_at(std::size_t& pos, LookFrom look, std::size_t other) {
    const std::size_t m = query_.size();
    const std::size_t begin = pos;
    std::size_t cost = 0;
    std::size_t next_stop_check = pos + STOP_CHECK_BYTES;
    while (pos + m <= size_) {
      if (pos >= next_stop_check) {
        if (stopped(stop_)) return false;
        next_stop_check = pos + STOP_CHECK_BYTES;
      }
      const Look next = look(pos);
      if (next.what == Look::LEAVE) return true;
      if (next.what == Look::GO_ON) {
        pos = next.at;
        continue;
      }
      const std::size_t start = next.at;
      if (start + m > size_) return false;
      const bool match = base_[start + other] == query_[other] && std::memcmp(base_ + start, query_.data(), m) == 0;
      pos = match ? found(start) : start + 1;
      cost += m + COMPARE_COST;
      if (cost > pos - begin + ALLOWANCE) return true;
    }
    return false;
  }

  // Skips to the query's byte at `rare` and looks at its byte at `other`
  // before comparing the whole.
  bool by_rare_byte(std::size_t& pos, std::size_t rare, std::size_t other) {
    const char rare_byte = query_[rare];
    return compare_at(
        pos,
        [&](std::size_t from) {
          const std::size_t to = std::min(size_, from + rare + STOP_CHECK_BYTES);
          const void* hit = std::memchr(base_ + from + rare, rare_byte, to - from - rare);
          if (hit == nullptr) return Look{Look::GO_ON, to - rare};
          return Look{Look::COMPARE, static_cast<std::size_t>(static_cast<const char*>(hit) - base_) - rare};
        },
        other);
  }

  // Looks 16 places at once for the query's byte at `low` with its byte at
  // `high` where it belongs, before comparing the whole: fast where the
  // rarest byte is frequent but rarely in that pair.
  bool by_byte_pair(std::size_t& pos, std::size_t low, std::size_t high) {
    using Block = unsigned char __attribute__((vector_size(16)));
    const Block low_byte = Block{} + static_cast<unsigned char>(query_[low]);
    const Block high_byte = Block{} + static_cast<unsigned char>(query_[high]);
    return compare_at(
        pos,
        [&](std::size_t from) {
          // The last few places are left to the automaton.
          if (from + high + sizeof(Block) > size_) return Look{Look::LEAVE, from};
          Block lows, highs;
          std::memcpy(&lows, base_ + from + low, sizeof lows);
          std::memcpy(&highs, base_ + from + high, sizeof highs);
          const auto both = (lows == low_byte) & (highs == high_byte);
          std::uint64_t halves[2];
          std::memcpy(halves, &both, sizeof halves);
          if ((halves[0] | halves[1]) == 0) return Look{Look::GO_ON, from + sizeof(Block)};
          const std::size_t first = halves[0] != 0 ? static_cast<std::size_t>(__builtin_ctzll(halves[0])) / 8
                                                   : 8 + static_cast<std::size_t>(__builtin_ctzll(halves[1])) / 8;
          return Look{Look::COMPARE, from + first};
        },
        high);
  }

  // A comparison's overhead beyond its bytes, and the comparisons' cost
  // allowed beyond the bytes passed, both in bytes read.
  static constexpr std::size_t COMPARE_COST = 16;
  static constexpr std::size_t ALLOWANCE = 64 * 1024;

  std::uint32_t count(std::size_t i) const { return names_.counts[static_cast<unsigned char>(query_[i])]; }

  // Where the name after row `row`'s begins (the end of `names` for the last).
  std::size_t next_start(std::size_t row) const {
    return row + 1 < names_.at.size() ? names_.at[row + 1] : size_;
  }

  // The row whose name (or the 0 byte after it) holds the byte at `at`;
  // `at` never goes back, so the rows are walked once in all.
  std::size_t row_at(std::size_t at) {
    while (next_start(row_) <= at) ++row_;
    return row_;
  }

  // Marks the row of an occurrence at `start`; gives where its next name begins.
  std::size_t found(std::size_t start) {
    const std::size_t row = row_at(start);
    shown_[row] = 1;
    return next_start(row);
  }

  // Reads the names from the start of row `row`'s on with the automaton.
  void automaton(std::size_t row) {
    const std::uint32_t full = recogniser_.full();
    std::vector<std::uint8_t> table;
    if (full <= Recogniser::MAX_TABLE) table = recogniser_.table();
    const char* at = base_ + names_.at[row];
    const char* const end = base_ + size_;
    std::uint32_t state = 0;
    while (at != end) {
      if (stopped(stop_)) return;
      const char* const chunk_end = at + std::min<std::size_t>(STOP_CHECK_BYTES, static_cast<std::size_t>(end - at));
      if (!table.empty()) {
        const std::uint8_t* const arcs = table.data();
        while (at != chunk_end && state != full) state = arcs[state * 256 + static_cast<unsigned char>(*at++)];
      } else {
        state = recogniser_.read_on(state, at, chunk_end);
      }
      if (state == full) {
        // No 0 byte lies within the occurrence: it ends inside the name.
        at = base_ + found(static_cast<std::size_t>(at - base_) - 1);
        state = 0;
      }
    }
  }

  const RowNames& names_;
  const char* const base_;
  const std::size_t size_;
  const std::string_view query_;
  const Recogniser& recogniser_;
  std::vector<std::uint8_t>& shown_;
  const std::atomic<bool>* const stop_;
  std::size_t row_ = 0;
};

}  // namespace

std::vector<std::uint32_t> shown_rows(const FileIndex& index, std::string_view query,
                                      const std::atomic<bool>* stop) {
  std::vector<std::uint32_t> out;
  if (query.empty()) {
    out.resize(index.rows.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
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
      longest = std::max(longest, path_bytes[row.folder] + SEPARATOR.size() + row.lower_size);
    if (query.size() > longest) return out;
  }

  // Per folder, the state after its lower-case path and " / ": where its
  // rows' names begin. Folders are far fewer than rows, and each folder's
  // name is read once for all the folders below it.
  const Recogniser recogniser(query);
  const std::uint32_t full = recogniser.full();
  std::vector<std::uint32_t> before_name(folders.size());
  bool before_names_matter = false;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (stopped(stop)) return out;
    const std::uint32_t start = folders[i].parent == NO_FOLDER ? 0 : before_name[folders[i].parent];
    before_name[i] = recogniser.read(recogniser.read(start, folders[i].lower), SEPARATOR);
    before_names_matter = before_names_matter || before_name[i] != 0;
  }

  // A row is shown when the query occurs in its folder's path and " / ",
  // or begins there and ends in its name, or lies wholly within its name.
  // The folders' names were read once each (fewer bytes than the rows'
  // names, since every folder is a row); the names are read in one pass
  // (linear, see NameScan); a row whose folder's state is above 0 is read
  // on for at most that many bytes of its name, and with a 0 byte in the
  // query every name is read once more: the whole search is linear in the
  // listing's bytes.
  std::vector<std::uint8_t> shown(index.rows.size(), 0);
  const bool whole_names = query.find('\0') == std::string_view::npos;
  if (whole_names) {
    // The names that hold the query, in one pass over them all.
    NameScan(index, query, recogniser, shown, stop).run();
  }
  if (!whole_names || before_names_matter) {
    for (std::size_t r = 0; r < index.rows.size(); ++r) {
      const Row& row = index.rows[r];
      std::uint32_t state = before_name[row.folder];
      if (shown[r] != 0 || (state == 0 && whole_names)) continue;
      if (stopped(stop)) return out;
      const std::string_view name = index.lower_name(row);
      // While the part of the query met so far reaches back before the
      // name, read on byte by byte. Once it lies within the name, the
      // query can only occur wholly within the name, which the pass over
      // the names has found, unless the query holds a 0 byte: then the
      // name is read on, when it is not shorter than the query.
      std::size_t read = 0;
      while (state != full && state > read && read < name.size()) state = recogniser.step(state, name[read++]);
      if (state != full && !whole_names && name.size() >= query.size())
        state = recogniser.read(state, name.substr(read));
      if (state == full) shown[r] = 1;
    }
  }
  if (stopped(stop)) return out;
  for (std::size_t r = 0; r < shown.size(); ++r)
    if (shown[r] != 0) out.push_back(static_cast<std::uint32_t>(r));
  return out;
}

}  // namespace cloud
