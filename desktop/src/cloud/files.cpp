/*
 * Gathers an app's cloud entries into one sorted, searchable index. The crawl lists the root,
 * queues the matching folders and works through the queue, adding a folder to the index once its
 * listing succeeds and a row for each entry it keeps. Rows refer to folders by index and to
 * lower-case names by offset into one shared buffer, so paths are built on demand. Sorting comes
 * last, because it rewrites that buffer and the offsets together.
 */
#include "cloud/files.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "kit/pages.h"
#include "native_auth/url.h"

namespace cloud {

namespace {

constexpr std::string_view TOP = "Tovana";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds A-Z only; other bytes, such as those of Thai names, must match exactly.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool cancelled(const CrawlControl& control) { return control.cancel != nullptr && control.cancel->load(); }

// Compares the texts `a` and `b`, each given as its pieces in order, as
// bytes (a prefix first).
template <std::size_t N>
int compare_joined(const std::string_view (&a)[N], const std::string_view (&b)[N]) {
  // The two sides may be split at different places: folder "x" with name "y / z" equals folder "x
  // / y" with name "z", since only the joined bytes count.
  std::size_t ai = 0, bi = 0;  // the current pieces
  std::size_t ao = 0, bo = 0;  // offsets in them
  for (;;) {
    while (ai < N && ao == a[ai].size()) ++ai, ao = 0;
    while (bi < N && bo == b[bi].size()) ++bi, bo = 0;
    // The side that ends first sorts first: if only `a` has ended this gives 0 - 1 = -1, and if
    // both have, 0.
    if (ai == N || bi == N) return (ai == N ? 0 : 1) - (bi == N ? 0 : 1);
    const std::size_t n = std::min(a[ai].size() - ao, b[bi].size() - bo);
    if (const int c = std::memcmp(a[ai].data() + ao, b[bi].data() + bo, n); c != 0) return c;
    ao += n;
    bo += n;
  }
}

}  // namespace

std::uint32_t FileIndex::add_folder(std::uint32_t parent, std::string name) {
  Folder folder;
  folder.lower = pages::lower(name);
  folder.parent = parent;
  // Counts the name as listed, not its lower-case form, whose length can differ. "Audio" under
  // "Tovana" gives 6 + 3 + 5 = 14. The name is moved away only after this.
  folder.path_bytes = static_cast<std::uint32_t>(
      parent == NO_FOLDER ? name.size() : folders[parent].path_bytes + SEPARATOR.size() + name.size());
  folder.name = std::move(name);
  folders.push_back(std::move(folder));
  return static_cast<std::uint32_t>(folders.size() - 1);
}

void FileIndex::add_row(std::uint32_t folder, Item item) {
  Row row;
  row.folder = folder;
  const std::string lower = pages::lower(item.name);
  // The offset is taken before the name is appended, so it marks the name's first byte.
  row.lower_at = static_cast<std::uint32_t>(names.names.size());
  row.lower_size = static_cast<std::uint32_t>(lower.size());
  names.names += lower;
  names.names += '\0';
  names.at.push_back(row.lower_at);
  // The closing 0 byte is left out of the counts and of `lower_size`.
  for (const char c : lower) ++names.counts[static_cast<unsigned char>(c)];
  names.longest = std::max(names.longest, row.lower_size);
  row.item = std::move(item);
  rows.push_back(std::move(row));
}

// The view points into the shared buffer, so adding a row or running index_files can invalidate
// it.
std::string_view FileIndex::lower_name(const Row& row) const {
  return std::string_view(names.names).substr(row.lower_at, row.lower_size);
}

namespace {

// The names of `folder` and its parents up to the top, joined top first
// with " / "; `piece` gives a folder's name.
template <typename Piece>
std::string joined(const std::vector<Folder>& folders, std::uint32_t folder, Piece piece) {
  std::vector<std::uint32_t> chain;
  std::size_t bytes = 0;
  // Walks from the folder up to the top, so the chain is read backwards below to put the top
  // first.
  for (std::uint32_t at = folder; at != NO_FOLDER; at = folders[at].parent) {
    chain.push_back(at);
    bytes += piece(folders[at]).size() + SEPARATOR.size();
  }
  std::string out;
  out.reserve(bytes);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += SEPARATOR;
    out += piece(folders[*it]);
  }
  return out;
}

}  // namespace

std::string FileIndex::path(std::uint32_t folder) const {
  // The explicit reference return type keeps the lambda from copying each name.
  return joined(folders, folder, [](const Folder& f) -> const std::string& { return f.name; });
}

std::string FileIndex::lower_path(std::uint32_t folder) const {
  return joined(folders, folder, [](const Folder& f) -> const std::string& { return f.lower; });
}

std::string FileIndex::location(const Row& row) const { return path(row.folder); }

std::string FileIndex::key(const Row& row) const {
  std::string out = lower_path(row.folder);
  out += SEPARATOR;
  out += lower_name(row);
  return out;
}

void index_files(FileIndex& index) {
  // Each folder's lower-case path once, for the sort only: a row's key is
  // its folder's, " / " and its lower-case name.
  std::vector<std::string> paths(index.folders.size());
  for (std::size_t i = 0; i < index.folders.size(); ++i) {
    const Folder& f = index.folders[i];
    if (f.parent != NO_FOLDER) {
      // The parent's path is already complete, because a parent always has a lower index than its
      // folders.
      paths[i] = paths[f.parent];
      paths[i] += SEPARATOR;
    }
    paths[i] += f.lower;
  }
  auto less = [&](const Row& a, const Row& b) {
    const std::string_view an = index.lower_name(a), bn = index.lower_name(b);
    int order = 0;
    // Rows of one folder share the same prefix, so comparing the names alone gives the same order
    // as comparing whole keys.
    if (a.folder == b.folder) {
      order = an.compare(bn);
    } else {
      const std::string_view a_parts[] = {paths[a.folder], SEPARATOR, an};
      const std::string_view b_parts[] = {paths[b.folder], SEPARATOR, bn};
      order = compare_joined(a_parts, b_parts);
    }
    if (order != 0) return order < 0;
    // Equal keys are possible, for instance two files whose names differ only in case; the id then
    // fixes an order that std::sort would not keep by itself.
    return a.item.id < b.item.id;
  };
  std::sort(index.rows.begin(), index.rows.end(), less);

  // The names again, in the new row order.
  std::string names;
  names.reserve(index.names.names.size());
  for (std::size_t i = 0; i < index.rows.size(); ++i) {
    Row& row = index.rows[i];
    const std::uint32_t at = static_cast<std::uint32_t>(names.size());
    // Reads through the row's old offset into the old buffer, so `lower_at` may change only after
    // this, and the old buffer must stay until the loop ends.
    names.append(index.lower_name(row));
    names += '\0';
    row.lower_at = at;
    index.names.at[i] = at;
  }
  index.names.names = std::move(names);
  index.names.at.shrink_to_fit();
}

std::optional<std::string> drive_link(std::string_view link, std::string_view drive_host) {
  const native_auth::url::Parsed parsed = native_auth::url::parse(link);
  if (!parsed) return std::nullopt;
  const native_auth::url::Url& u = *parsed.url;
  if (u.scheme != "https" || u.host != drive_host || u.port || !u.username.empty() || !u.password.empty() ||
      u.query || u.fragment)
    return std::nullopt;
  const std::string_view path = u.path;
  // "/s/" takes 3 bytes, so 9 to 35 leaves 6 to 32 for the token.
  if (path.size() < 9 || path.size() > 35 || !path.starts_with("/s/")) return std::nullopt;
  if (!std::all_of(path.begin() + 3, path.end(), token_char)) return std::nullopt;
  return u.href;
}

bool app_folder(const Item& entry, const catalog::AppSpec& app) {
  if (!entry.is_dir) return false;
  if (equal_ascii_case(entry.name, app.name)) return true;
  if (app.id == "audio" && equal_ascii_case(entry.name, "Tovana Audio")) return true;
  if (app.id == "light" && equal_ascii_case(entry.name, "Tovana Light")) return true;
  return false;
}

CloudResult<FileIndex> crawl(const catalog::AppSpec& app, const RootFolder& root, const Lister& list,
                             const CrawlControl& control, std::string_view drive_host) {
  CloudResult<std::vector<Item>> top = list(root.id);
  if (!top) return top.error();

  FileIndex index;
  std::vector<const Item*> folders;
  for (const Item& entry : *top)
    if (app_folder(entry, app)) folders.push_back(&entry);
  index.found = !folders.empty();
  // The app folder's own link when exactly one folder matched and its link
  // passes; else the root's, checked.
  if (folders.size() == 1 && folders.front()->link) index.link = drive_link(*folders.front()->link, drive_host);
  if (!index.link && root.link) index.link = drive_link(*root.link, drive_host);

  // A folder waits in the queue as its id, its parent's index and its
  // name; it becomes a folder of the index when it is listed.
  struct Pending {
    std::string id;
    std::uint32_t parent = NO_FOLDER;
    std::string name;
  };
  // Holding the root's id from the start makes a folder that leads back to the root fail the crawl
  // instead of looping.
  std::unordered_set<std::string> seen{root.id};
  std::deque<Pending> queue;
  const std::uint32_t top_folder = index.add_folder(NO_FOLDER, std::string(TOP));
  for (const Item* folder : folders) {
    if (!seen.insert(folder->id).second) return CloudError::ListingFailed;
    queue.push_back({folder->id, top_folder, folder->name});
  }
  // Frees the root listing. The pointers in `folders` dangle from here on; the queue holds its own
  // copies.
  top = std::vector<Item>{};

  std::size_t listings = 0;
  while (!queue.empty()) {
    Pending next = std::move(queue.front());
    queue.pop_front();
    if (cancelled(control)) return CloudError::Cancelled;
    // Tested only while a folder still waits, so a tree of exactly 2000 folders is not marked
    // partial. The root's listing is not counted.
    if (listings == MAX_LISTINGS) {
      index.partial = true;
      break;
    }
    CloudResult<std::vector<Item>> entries = list(next.id);
    if (!entries) return entries.error();
    const std::uint32_t here = index.add_folder(next.parent, std::move(next.name));
    const std::size_t path_bytes = index.folders[here].path_bytes;
    bool full = false;
    for (Item& entry : *entries) {
      if (cancelled(control)) return CloudError::Cancelled;
      // Tested when a further entry turns up, so exactly 20000 rows with nothing after them stay
      // complete.
      if (index.rows.size() == MAX_ROWS) {
        index.partial = true;
        full = true;
        break;
      }
      if (!seen.insert(entry.id).second) return CloudError::ListingFailed;
      // In "Tovana / Audio" (14 bytes) a name may take up to 8192 - 14 - 3 = 8175 bytes. A longer
      // one is skipped, and if it is a folder, everything below it is skipped too.
      if (path_bytes + SEPARATOR.size() + entry.name.size() > MAX_PATH_BYTES) {
        index.partial = true;
        continue;
      }
      // Must copy the id and name before the next line moves the entry into its row.
      if (entry.is_dir) queue.push_back({entry.id, here, entry.name});
      index.add_row(here, std::move(entry));
    }
    if (control.progress != nullptr) control.progress->store(index.rows.size());
    ++listings;
    if (full) break;
  }
  // Also runs when a limit stopped the crawl or no app folder matched, so even a partial or empty
  // index comes back in its final form.
  index_files(index);
  return index;
}

}  // namespace cloud
