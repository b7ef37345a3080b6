/*
 * Answers listing requests for a cloud drive held in memory. Setup calls folder() and file() give
 * each row a fresh id and store it through add(), in children_ under its parent and, for a folder,
 * in folders_ for lookup by id. A GET on the listing path goes through answer(), which counts it,
 * authorizes it, reads the folder id and sends either a replacement reply or the JSON that
 * listing() builds. The maps and counters share one mutex, which methods take one after another
 * and do not hold while calling each other.
 */
#include "standin/cloud.h"

#include <cstdio>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin {

namespace {

// The folder id of a listing request: the value of its first "folder"
// parameter, percent-decoded as cpp-httplib decodes a query's values. The
// server hands over the query as sent, so the decoding is done here.
std::optional<std::string> folder_of(const Received& request) {
  std::string_view query = request.query;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The 7 is the length of "folder=", and the true flag turns "+" into a space. For
    // "a=1&folder=x%20y" the first round drops "a=1&" and the second returns "x y". An empty value
    // comes back as an empty string, not as a missing parameter.
    if (pair.starts_with("folder=")) return httplib::detail::decode_url(std::string(pair.substr(7)), true);
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

nlohmann::json optional_value(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nullptr; }

}  // namespace

std::string DriveEntry::json() const {
  // Each key is written even when its value is absent, as null, so readers can rely on the same
  // shape for files and folders. An empty parent id also becomes null, which is how the root
  // appears. dump() throws on text that is not valid UTF-8.
  nlohmann::json j = {{"id", id},
                      {"parentId", parent_id.empty() ? nlohmann::json(nullptr) : nlohmann::json(parent_id)},
                      {"name", name},
                      {"isDir", dir},
                      {"size", size ? nlohmann::json(*size) : nlohmann::json(nullptr)},
                      {"mime", optional_value(mime)},
                      {"updatedAt", optional_value(updated_at)},
                      {"link", optional_value(link)}};
  return j.dump();
}

CloudDrive::CloudDrive(std::string root_id, std::string root_name, Authorize authorize)
    : authorize_(std::move(authorize)) {
  root_.id = std::move(root_id);
  root_.name = std::move(root_name);
  root_.dir = true;
  // The map holds a copy, and listing() reads that copy. A later change to the root's row must go
  // into folders_, as fill_sample() does for the link.
  folders_[root_.id] = root_;
}

CloudDrive::~CloudDrive() = default;

void CloudDrive::install(Server& server) {
  // The handler keeps a plain pointer to this drive, so the drive must outlive the server's use of
  // the route.
  server.add(Route{"GET", std::string(kListPath), [this](const Received& r) { return answer(r); }});
}

std::string CloudDrive::new_id() {
  std::lock_guard lock(mutex_);
  // The low 48 bits of the counter fill the last group and the 16 bits above them follow "c1d0".
  // For n = 1 the id is "c1d00000-0000-4000-8000-000000000001".
  const std::uint64_t n = next_id_++;
  char id[64];
  std::snprintf(id, sizeof id, "c1d0%04x-0000-4000-8000-%012llx", static_cast<unsigned>(n >> 48) & 0xFFFFu,
                static_cast<unsigned long long>(n & 0xFFFFFFFFFFFFull));
  return id;
}

std::string CloudDrive::folder(const std::string& parent, std::string name, std::optional<std::string> link) {
  DriveEntry e;
  e.id = new_id();
  e.parent_id = parent;
  e.name = std::move(name);
  e.dir = true;
  e.link = std::move(link);
  // Passes a copy, so that the id is still there to return. The parent is not looked up: a row
  // under an unknown id is stored, but a request for that id gets 404.
  add(e);
  return e.id;
}

std::string CloudDrive::file(const std::string& parent, std::string name, std::optional<std::uint64_t> size,
                             std::optional<std::string> mime, std::optional<std::string> updated_at,
                             std::optional<std::string> link) {
  DriveEntry e;
  e.id = new_id();
  e.parent_id = parent;
  e.name = std::move(name);
  e.size = size;
  e.mime = std::move(mime);
  e.updated_at = std::move(updated_at);
  e.link = std::move(link);
  add(e);
  return e.id;
}

void CloudDrive::add(DriveEntry entry) {
  std::lock_guard lock(mutex_);
  // The first folder stored under an id stays the one listings describe, while a repeated id still
  // adds another row to its parent. The copy is made here because the next line moves the entry
  // away.
  if (entry.dir && !folders_.count(entry.id)) folders_[entry.id] = entry;
  children_[entry.parent_id].push_back(std::move(entry));
}

void CloudDrive::replace_listing(const std::string& folder, Reply reply) {
  std::lock_guard lock(mutex_);
  // Stays in force for each later request until it is overwritten. answer() looks here before it
  // checks that the folder exists, so an unknown id can have a reply too.
  replaced_[folder] = std::move(reply);
}

std::string CloudDrive::listing(const std::string& folder) const {
  std::lock_guard lock(mutex_);
  std::string body = R"({"folder":)";
  auto self = folders_.find(folder);
  // An id that is not in folders_ gives "folder":null instead of an error. Rows keep the order in
  // which they were added.
  body += self == folders_.end() ? "null" : self->second.json();
  body += R"(,"items":[)";
  if (auto it = children_.find(folder); it != children_.end()) {
    bool first = true;
    for (const DriveEntry& e : it->second) {
      if (!first) body += ',';
      first = false;
      body += e.json();
    }
  }
  body += "]}";
  return body;
}

std::size_t CloudDrive::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

Reply CloudDrive::answer(const Received& request) {
  {
    std::lock_guard lock(mutex_);
    // Counted before any check, so refused and malformed requests are included in listings().
    ++listings_;
  }
  // A drive made without an authorize function refuses everyone. The function runs outside the
  // lock, so a slow check does not hold up other requests.
  if (!authorize_ || !authorize_(request)) return Reply{.status = 401, .body = R"({"error":"unauthorized"})"};
  const std::optional<std::string> folder = folder_of(request);
  if (!folder) return Reply{.status = 400, .body = R"({"error":"folder"})"};
  {
    // This block ends before listing() is called, because listing() takes the same mutex itself.
    std::lock_guard lock(mutex_);
    if (auto it = replaced_.find(*folder); it != replaced_.end()) return it->second;
    if (!folders_.count(*folder)) return Reply{.status = 404, .body = R"({"error":"not_found"})"};
  }
  return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = listing(*folder)};
}

void CloudDrive::fill_sample(std::string_view drive_host) {
  const std::string web = "https://" + std::string(drive_host) + "/s/";
  const std::string& root = root_.id;
  {
    // Released before the first folder() call, which locks again.
    std::lock_guard lock(mutex_);
    folders_[root].link = web + "tovana-root";
  }
  // Photo: nested folders, pictures and documents, Thai and English names.
  const std::string photo = folder(root, "Tovana Photo", web + "photo-folder");
  const std::string shoots = folder(photo, "งานถ่ายภาพ 2026", web + "shoots-2026");
  // Values are stored exactly as given. The sample therefore mixes full timestamps with other date
  // forms, rows without a size or link, and one http link among https ones.
  file(shoots, "ชายหาด.JPG", 4200000, "image/jpeg", "2026-11-09T08:15:00Z", web + "beach-jpg");
  file(shoots, "portrait.final.PSD", 58000000, "image/vnd.adobe.photoshop", "2026-10-30T17:02:11Z",
       web + "portrait-psd");
  file(shoots, "raw-scan", 999, "image/tiff", "2026-10-01", web + "raw_scan_01");
  const std::string clients = folder(shoots, "Clients", web + "clients");
  file(clients, "สัญญา.pdf", 1536, "application/pdf", "2026-09-12T09:00:00Z", web + "contract-pdf");
  file(clients, "notes.", std::nullopt, std::nullopt, "2026-1-09", std::nullopt);
  file(photo, "README", 2500000000ull, "text/plain", "09/11/2026", "http://" + std::string(drive_host) + "/s/plain-http");
  file(photo, "clip", 1000000, "video/mp4", "2026-08-01T00:00:00Z", web + "clip");
  file(photo, "voice memo", 64000, "audio/mpeg", std::nullopt, web + "bad.token");
  // Audio: two folders match, one under the older name in upper case.
  const std::string sound = folder(root, "tovana sound", web + "sound-folder");
  file(sound, "theme.wav", 31000000, "audio/wav", "2026-07-07T07:07:07Z", web + "theme-wav");
  const std::string old_audio = folder(root, "TOVANA AUDIO", web + "audio-folder");
  file(old_audio, "jingle.mp3", 2400000, "audio/mpeg", "2025-12-24T10:00:00Z", web + "jingle-mp3");
  // Film: a deeper tree.
  const std::string film = folder(root, "Tovana Film");
  const std::string project = folder(film, "Project A");
  // 1 + i % 9 stays within 1 to 9, so the day always has two digits after the "0": i = 8 gives 09,
  // i = 9 gives 01 and i = 12 gives 04.
  for (int i = 1; i <= 12; ++i)
    file(project, "shot-" + std::to_string(i) + ".mov", 120000000ull * static_cast<unsigned>(i), "video/quicktime",
         "2026-06-0" + std::to_string(1 + i % 9) + "T12:00:00Z", web + "shot-" + std::to_string(i) + "-mov");
  folder(project, "ว่าง");
  // A file named like an app is no app folder.
  file(root, "Tovana Vector", 10, "text/plain");
  // Write: an app folder without anything inside.
  folder(root, "Tovana Write", web + "write-folder");
}

namespace {

// `head` followed by `pad` up to `bytes` bytes, then `tail`.
std::string padded(std::string head, char pad, std::size_t bytes, std::string_view tail = {}) {
  // Lengths are bytes, not characters, and `tail` must not be longer than `bytes`. A head that is
  // too long is cut. "Report-1-0001-" has 14 bytes, so for 71 bytes with ".PDF" it gets 53 pad
  // characters before the tail.
  head.resize(bytes - tail.size(), pad);
  head += tail;
  return head;
}

}  // namespace

std::string CloudDrive::deep_chain_name(int level) {
  return padded("ชั้นลึก-" + std::to_string(level) + "-", 'a', 1000);
}

std::string CloudDrive::deep_folder_name(int folder) {
  char head[64];
  std::snprintf(head, sizeof head, "ชุดงาน-%04d-", folder);
  return padded(head, 'b', 70);
}

std::string CloudDrive::deep_file_name(int folder, int file) {
  char head[64];
  std::snprintf(head, sizeof head, "Report-%d-%04d-", file, folder);
  return padded(head, 'c', 71, ".PDF");
}

std::string CloudDrive::fill_deep(std::string app_folder, std::string_view drive_host) {
  const std::string web = "https://" + std::string(drive_host) + "/s/";
  const std::string top = folder(root_.id, std::move(app_folder), web + "deep-folder");
  std::string parent = top;
  // Each new folder becomes the parent of the next, which makes one chain. The batch folders below
  // all hang from its deepest level, while the id returned is that of the top.
  for (int level = 1; level <= DEEP_CHAIN; ++level) parent = folder(parent, deep_chain_name(level));
  for (int f = 1; f <= DEEP_FOLDERS; ++f) {
    const std::string batch = folder(parent, deep_folder_name(f));
    // The size varies with both counters: folder 2, file 3 has 250000 + 20 + 3 = 250023 bytes.
    for (int i = 1; i <= DEEP_FILES; ++i)
      file(batch, deep_file_name(f, i), 250000 + static_cast<std::uint64_t>(f) * 10 + static_cast<std::uint64_t>(i),
           "application/pdf", "2026-11-09T08:15:00Z", web + "deep-" + std::to_string(f) + "-" + std::to_string(i));
  }
  return top;
}

}  // namespace standin
