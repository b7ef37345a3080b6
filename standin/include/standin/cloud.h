// The stand-in cloud drive: the folder listing route of the cloud service,
// GET "/cloud/tovana/v1/list?folder=<id>", over a drive that tests and the
// local run fill with folders and files. A call is served only when
// `authorize` accepts it (the grant service's check of the capability);
// otherwise 401. Tests can replace the listing of any folder by a reply of
// their own (a status, a stall, a malformed body) and count listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server.h"

namespace standin {

// One entry of the drive, as the listing names it.
struct DriveEntry {
  std::string id;
  std::string parent_id;
  std::string name;
  bool dir = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> mime;
  std::optional<std::string> updated_at;
  std::optional<std::string> link;

  // {"id","parentId","name","isDir","size","mime","updatedAt","link"}, the
  // absent members as null.
  std::string json() const;
};

class CloudDrive {
 public:
  // The listing route's path.
  static constexpr std::string_view kListPath = "/cloud/tovana/v1/list";

  // True when the call's bearer may read the drive.
  using Authorize = std::function<bool(const Received&)>;

  // A drive whose root folder has `root_id` and `root_name`.
  CloudDrive(std::string root_id, std::string root_name, Authorize authorize);
  ~CloudDrive();
  CloudDrive(const CloudDrive&) = delete;
  CloudDrive& operator=(const CloudDrive&) = delete;

  // Adds the listing route to `server`, which keeps using this object.
  void install(Server& server);

  const std::string& root_id() const { return root_.id; }

  // A fresh identifier: a UUID of its own for every call.
  std::string new_id();
  // Adds a folder or a file under `parent`; returns its id.
  std::string folder(const std::string& parent, std::string name, std::optional<std::string> link = std::nullopt);
  std::string file(const std::string& parent, std::string name, std::optional<std::uint64_t> size = std::nullopt,
                   std::optional<std::string> mime = std::nullopt, std::optional<std::string> updated_at = std::nullopt,
                   std::optional<std::string> link = std::nullopt);
  // Adds an entry as it is (its id and parent taken as given).
  void add(DriveEntry entry);

  // Every later listing of `folder` gets `reply` instead.
  void replace_listing(const std::string& folder, Reply reply);
  // The listing body of `folder` as the drive would send it.
  std::string listing(const std::string& folder) const;

  // Listings served so far (any reply).
  std::size_t listings() const;

  // Fills the drive of the local world: app folders for several apps (one
  // of them as "Tovana Audio"), mixed letter case, Thai and English names,
  // nested folders, files of every type the page tells apart, links of the
  // drive's web site on `drive_host` and a few that are not.
  void fill_sample(std::string_view drive_host);

  // Adds, under the root, the app folder `app_folder` as deep as the
  // hub's listing goes: a chain of DEEP_CHAIN folders with names of 1,000
  // bytes (Thai, then "a"s), the last of which holds DEEP_FOLDERS folders
  // (Thai and "b"s, 70 bytes) of DEEP_FILES files each (mixed case, 71
  // bytes, with links on `drive_host`), so that the longest paths are
  // 8,192 bytes (for an app folder name of 12 bytes). A listing stops at
  // its 20,000 rows. Returns the app folder's id.
  std::string fill_deep(std::string app_folder, std::string_view drive_host);
  static constexpr int DEEP_CHAIN = 8;
  static constexpr int DEEP_FOLDERS = 1990;
  static constexpr int DEEP_FILES = 10;
  // The names of the deep drive's folders and files.
  static std::string deep_chain_name(int level);            // level 1 to DEEP_CHAIN
  static std::string deep_folder_name(int folder);          // 1 to DEEP_FOLDERS
  static std::string deep_file_name(int folder, int file);  // file 1 to DEEP_FILES

 private:
  Reply answer(const Received& request);

  mutable std::mutex mutex_;
  DriveEntry root_;
  Authorize authorize_;
  std::map<std::string, std::vector<DriveEntry>> children_;  // by parent id
  std::map<std::string, DriveEntry> folders_;                // by id, the root included
  std::map<std::string, Reply> replaced_;
  std::uint64_t next_id_ = 1;
  std::size_t listings_ = 0;
};

}  // namespace standin
