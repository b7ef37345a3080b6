#include "cloud/files.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "main/pages.h"
#include "native_auth/url.h"

namespace cloud {

namespace {

constexpr std::string_view TOP = "Tovana";
constexpr std::string_view SEPARATOR = " / ";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

}  // namespace

void index_files(std::vector<Row>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.item.id < b.item.id;
  });
}

std::optional<std::string> drive_link(std::string_view link, std::string_view drive_host) {
  const native_auth::url::Parsed parsed = native_auth::url::parse(link);
  if (!parsed) return std::nullopt;
  const native_auth::url::Url& u = *parsed.url;
  if (u.scheme != "https" || u.host != drive_host || u.port || !u.username.empty() || !u.password.empty() ||
      u.query || u.fragment)
    return std::nullopt;
  const std::string_view path = u.path;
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

  struct Pending {
    std::string id;
    std::string path;
  };
  std::unordered_set<std::string> seen{root.id};
  std::deque<Pending> queue;
  for (const Item* folder : folders) {
    if (!seen.insert(folder->id).second) return CloudError::ListingFailed;
    std::string path(TOP);
    path += SEPARATOR;
    path += folder->name;
    queue.push_back({folder->id, std::move(path)});
  }
  top = std::vector<Item>{};

  std::size_t listings = 0;
  while (!queue.empty()) {
    Pending next = std::move(queue.front());
    queue.pop_front();
    if (cancelled(control)) return CloudError::Cancelled;
    if (listings == MAX_LISTINGS) {
      index.partial = true;
      break;
    }
    CloudResult<std::vector<Item>> entries = list(next.id);
    if (!entries) return entries.error();
    bool full = false;
    for (Item& entry : *entries) {
      if (cancelled(control)) return CloudError::Cancelled;
      if (index.rows.size() == MAX_ROWS) {
        index.partial = true;
        full = true;
        break;
      }
      if (!seen.insert(entry.id).second) return CloudError::ListingFailed;
      std::string full_path = next.path;
      full_path += SEPARATOR;
      full_path += entry.name;
      if (full_path.size() > MAX_PATH_BYTES) {
        index.partial = true;
        continue;
      }
      if (entry.is_dir) queue.push_back({entry.id, full_path});
      Row row;
      row.key = pages::lower(full_path);
      row.location = next.path;
      row.item = std::move(entry);
      index.rows.push_back(std::move(row));
    }
    if (control.progress != nullptr) control.progress->store(index.rows.size());
    ++listings;
    if (full) break;
  }
  index_files(index.rows);
  return index;
}

}  // namespace cloud
