// Discovery records, the bridge folder and this device's identifier.
#include <sys/stat.h>

#include <cstdlib>

#include "host/files.h"
#include "host/json.h"
#include "host/machine_id.h"
#include "native_auth/bridge_files.h"
#include "native_auth/bridge_record.h"
#include "text.h"

namespace native_auth::local_action {
namespace {

// Reads and checks the discovery record of a bridge, and prepares the private folder for such
// records under HOME. parse_record settles only the shape of the JSON; Record::valid_for then
// judges the values for the app that is wanted, so a parsed record needs that second step before
// use. prepare_bridge_folder checks the path, creates it, and compares what the name leads to with
// what was opened before it sets the mode.
constexpr std::size_t kLongestId = 160;
constexpr std::size_t kTokenBytes = 64;
constexpr mode_t kPrivateFolder = 0700;

// The length is counted in bytes, so 160 is the longest text accepted and multi-byte characters
// use it up sooner.
bool within_rule(std::string_view text) { return !text.empty() && text.size() <= kLongestId && text::count_without_controls(text); }

}  // namespace

bool bridge_app(std::string_view app) { return app == "film" || app == "photo" || app == "vector"; }

bool small_id(std::string_view text) { return within_rule(text); }

// The wanted app must both match the record and be one of the bridge apps, so asking for an
// unknown name fails even if a record carries it.
bool Record::valid_for(std::string_view wanted) const {
  return app == wanted && protocol_version == 1 && bridge_app(wanted) && pid != 0 && port != 0 &&
         !executable.empty() && executable.front() == '/' && within_rule(peer_instance) && within_rule(account_id) &&
         small_id(device_id) && token.size() == kTokenBytes;
}

std::optional<Record> parse_record(std::span<const std::uint8_t> bytes) {
  const std::optional<host::json::Value> value = host::json::parse(bytes, {.max_bytes = kRecordLimit, .max_depth = 1});
  if (!value || !value->is_object()) return std::nullopt;
  Record record;
  SecureString token;
  const bool ok = host::json::Fields(*value)
                      .get("protocolVersion", record.protocol_version)
                      .get("app", record.app)
                      .get("pid", record.pid)
                      .get("port", record.port)
                      .get("peerInstance", record.peer_instance)
                      .get("executable", record.executable)
                      .get("accountId", record.account_id)
                      .get("deviceId", record.device_id)
                      .get("token", token)
                      .ok();
  // Done before the result is looked at, so that the token is in the Secret's hands on the failing
  // path too.
  record.token = Secret::adopt(std::move(token));
  if (!ok) return std::nullopt;
  return record;
}

std::string bridge_folder_of(std::string_view home) {
  std::string folder(home);
  // "/home/a" and "/home/a/" give the same folder, with a single slash between the parts.
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += kBridgeFolder;
  return folder;
}

Result<std::string> prepare_bridge_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return Error::Unsupported;
  const std::string folder = bridge_folder_of(home);
  if (Status s = local_action_fs::ancestry(folder); !s) return s.error();

  std::error_code ec;
  host::UniqueFd fd = host::make_folder_chain(folder, kPrivateFolder, std::nullopt, ec);
  if (!fd) return Error::StorageUnavailable;
  // The path is checked again because it may have changed, or gained new folders, since the first
  // check.
  if (Status s = local_action_fs::ancestry(folder); !s) return s.error();

  const std::optional<std::uint32_t> uid = local_action_fs::uid();
  struct stat named {};
  struct stat opened {};
  // One stat goes by name without following a link, the other through the open descriptor. Equal
  // file ids show that the name still leads to the folder that was opened.
  if (host::stat_nofollow(folder, named) || host::stat_fd(fd.get(), opened)) return Error::StorageUnavailable;
  if (!S_ISDIR(named.st_mode) || !uid || named.st_uid != *uid || host::file_id(named) != host::file_id(opened)) {
    return Error::StorageUnavailable;
  }
  // Through the descriptor of the folder just checked, never by name.
  if (::fchmod(fd.get(), kPrivateFolder) != 0) return Error::StorageUnavailable;
  if (Status s = local_action_fs::verify_dir(folder); !s) return s.error();
  return folder;
}

Result<std::string> device_id() {
  const std::optional<std::string>& id = host::machine_id();
  if (!id || !small_id(*id)) return Error::Unavailable;
  return *id;
}

}  // namespace native_auth::local_action
