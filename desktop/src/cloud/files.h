// What the cloud listing collects for one app: the rows of every file and
// folder under the app's folders on the drive, sorted, with the link of the
// folder on the drive's web site; and the breadth-first crawl that gathers
// them within fixed limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/catalog.h"
#include "native_auth/cloud.h"

namespace cloud {

using native_auth::scoped::CloudError;
using native_auth::scoped::CloudResult;
using native_auth::scoped::Item;

// The crawl's limits: folder listings after the root's, rows, and bytes of a
// row's full display path.
inline constexpr std::size_t MAX_LISTINGS = 2000;
inline constexpr std::size_t MAX_ROWS = 20000;
inline constexpr std::size_t MAX_PATH_BYTES = 8192;

// Between the folders and the name of a display path.
inline constexpr std::string_view SEPARATOR = " / ";

// A folder whose entries the crawl listed: the top ("Tovana", no parent),
// an app folder under it, or a deeper folder. Its display path is its
// parent's, " / " and its name; every row it holds shares it.
struct Folder {
  std::string name;              // as listed ("Tovana" for the top)
  std::string lower;             // the name in Unicode lower case
  std::uint32_t parent = 0;      // index in FileIndex::folders; NO_FOLDER for the top
  std::uint32_t path_bytes = 0;  // bytes of the display path
};
inline constexpr std::uint32_t NO_FOLDER = 0xffffffff;

// One collected entry, held by the folder `folder` of its FileIndex. Its
// location and key are that folder's display path, and the full display
// path in lower case (FileIndex::location, FileIndex::key).
struct Row {
  Item item;
  std::uint32_t folder = 0;      // index in FileIndex::folders
  std::uint32_t lower_at = 0;    // the name in lower case: lower_size bytes of FileIndex::names from here
  std::uint32_t lower_size = 0;
};

// The rows' names kept for the search, made as the rows are added (on the
// listing's thread) and put in row order by index_files: every row's name
// in lower case followed by a 0 byte, back to back in row order, so that
// one pass over `names` reads every name; where each begins; how often
// each byte value occurs in them; and the longest.
struct RowNames {
  std::string names;
  std::vector<std::uint32_t> at;  // per row, in row order: the first byte of its name in `names`
  std::uint32_t counts[256] = {};
  std::uint32_t longest = 0;
};

struct FileIndex {
  std::vector<Row> rows;            // sorted by index_files
  std::vector<Folder> folders;      // a parent before its folders
  RowNames names;                   // the rows' lower-case names, in row order
  std::optional<std::string> link;  // checked link of the app's folder, else of the root
  bool found = false;               // at least one root folder matched the app
  bool partial = false;             // a limit was reached or an entry skipped

  // Adds a folder under `parent` (NO_FOLDER for the top); gives its index.
  std::uint32_t add_folder(std::uint32_t parent, std::string name);
  // Adds the row of `item`, an entry of the folder at `folder`.
  void add_row(std::uint32_t folder, Item item);

  // The display path of the folder that holds `row`: "Tovana / <app
  // folder> / <deeper folders>".
  std::string location(const Row& row) const;
  // The display path of the folder at `folder`.
  std::string path(std::uint32_t folder) const;
  // The row's key: its full display path (location, " / ", name) in
  // Unicode lower case, which is the lower-case path of its folder, " / "
  // and its lower-case name (the lower-case mapping never looks across the
  // spaces around "/").
  std::string key(const Row& row) const;
  // The row's name in Unicode lower case.
  std::string_view lower_name(const Row& row) const;
  // The folder's display path in Unicode lower case.
  std::string lower_path(std::uint32_t folder) const;
};

// Sorts the rows by key (bytes, a prefix first), then by the entry's id
// (bytes), and puts the lower-case names in the new row order.
void index_files(FileIndex& index);

// The link in the URL parser's normal form when it is a share link of the
// drive's web site on `drive_host`: https, exactly that host, no port other
// than the default, no user, password, query or fragment, and a path "/s/"
// followed by 6 to 32 of A-Z a-z 0-9 "-" "_"; otherwise none.
std::optional<std::string> drive_link(std::string_view link, std::string_view drive_host);

// A root entry is one of the app's folders: a folder whose name equals the
// app's display name ignoring ASCII letter case only ("Tovana Audio" and
// "Tovana Light" also count for the apps "audio" and "light").
bool app_folder(const Item& entry, const catalog::AppSpec& app);

// The suite's root folder as the cloud grant names it.
struct RootFolder {
  std::string id;
  std::optional<std::string> link;
};

// Lists one folder: its checked entries, or why not.
using Lister = std::function<CloudResult<std::vector<Item>>(const std::string& folder)>;

// What the crawl reads and writes while it runs: the job's cancel flag
// (read before every listing and every entry) and its progress counter (rows
// collected, written after every folder listing).
struct CrawlControl {
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<std::uint64_t>* progress = nullptr;
};

// Lists the root, picks the app's folders and crawls them breadth-first
// within the limits; the rows come back sorted. A failed listing or an id
// met twice fails the whole crawl; the limits only mark it partial.
CloudResult<FileIndex> crawl(const catalog::AppSpec& app, const RootFolder& root, const Lister& list,
                             const CrawlControl& control, std::string_view drive_host);

}  // namespace cloud
