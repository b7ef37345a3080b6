// The token vault on the host's credential store, and the keychain service
// name of the running program.
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "host/credential_store.h"
#include "host/files.h"
#include "host/json.h"
#include "host/seal.h"
#include "native_auth/vault.h"

namespace native_auth {
namespace {

// Keeps two JSON secrets in the host's credential store, the credentials and the pending refresh,
// under one service name and two account names. Loads, saves and clears go through read_entry,
// write_entry and remove_entry, which first resolve the service name and then run the store
// operation under one process-wide mutex with dialogs switched off. Values are checked both before
// they are written and after they are read. The macos_vault functions derive the service name from
// the bundle identifier beside the running program, hand it out only after the program verifies,
// and cache the first success.
constexpr std::string_view kServicePrefix = "com.tovana.native-auth.v2.";
constexpr std::string_view kIdentifierPrefix = "com.tovana.";
constexpr std::string_view kSuffixes[] = {"photo", "film",  "vector",  "light", "motion",   "audio",
                                          "design", "pdf",  "fig",     "texture", "material", "word",
                                          "deck",  "cad",   "grid",    "anything", "desktop"};
constexpr std::size_t kMaxInfoPlist = 1048576;
constexpr std::size_t kMaxStored = 16384;
constexpr std::size_t kMaxPending = 1024;

// 43 characters of the URL-safe Base64 alphabet: 32 bytes without padding.
bool base64url_43(std::string_view text) {
  if (text.size() != 43) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Every credential-store operation of the process runs under this mutex,
// because the user-interaction switch is global to the process.
std::mutex& interaction() {
  static std::mutex m;
  return m;
}

// Runs `op` with the store's user interaction switched off, and restores
// the switch afterwards.
template <class Op>
auto without_dialogs(Op op) {
  // The lock spans reading, changing and restoring the switch. Without it a second call could take
  // the lowered switch for the original setting, and the first call could turn dialogs back on in
  // the middle of the second's operation.
  std::lock_guard lock(interaction());
  const bool allowed = host::user_interaction_allowed();
  // A process that had already switched dialogs off is left that way afterwards.
  if (allowed) host::set_user_interaction_allowed(false);
  auto result = op();
  if (allowed) host::set_user_interaction_allowed(true);
  return result;
}

// Only a refusal by the store keeps an error of its own. Callers must deal with none and not_found
// first, since both would come out of here as StorageUnavailable.
Error mapped(host::CredentialError e) {
  return e == host::CredentialError::access_denied ? Error::VaultAccessDenied : Error::StorageUnavailable;
}

// The store is borrowed from the settings, which must outlive the entry; the service name is
// owned.
struct Entry {
  host::CredentialStore* store;
  std::string service;
};

// The store entry (service name, client id).
Result<Entry> entry(const Settings& settings) {
  // A missing name source is Untrusted and a missing store is StorageUnavailable; an error from
  // the name source itself passes through unchanged.
  if (!settings.service_name) return Error::Untrusted;
  auto service = settings.service_name();
  if (!service) return service.error();
  if (!settings.store) return Error::StorageUnavailable;
  return Entry{settings.store.get(), std::move(*service)};
}

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};

}  // namespace

// Accepts an object with "access" and "refresh", or a two-element array in that order;
// write_stored produces only the object. Malformed text, oversize text and credentials that fail
// validation all give StorageUnavailable.
Result<Credentials> parse_stored(std::string_view text) {
  if (text.size() > kMaxStored) return Error::StorageUnavailable;
  auto value = host::json::parse(text, host::json::Limits{.max_bytes = kMaxStored, .max_depth = 2});
  if (!value) return Error::StorageUnavailable;
  SecureString access, refresh;
  bool ok = false;
  if (value->is_object()) {
    ok = host::json::Fields(*value).get("access", access).get("refresh", refresh).ok();
  } else if (value->is_array() && value->size() == 2) {
    ok = host::json::read((*value)[0], access) && host::json::read((*value)[1], refresh);
  }
  // One of the two may already have been filled when the other failed, so both are wiped.
  if (!ok) {
    wipe(access);
    wipe(refresh);
    return Error::StorageUnavailable;
  }
  Credentials credentials{Secret::adopt(std::move(access)), Secret::adopt(std::move(refresh))};
  if (!credentials.validate()) return Error::StorageUnavailable;
  return credentials;
}

// An empty result means the writer failed. Callers have to test for it, because parse_stored would
// refuse an empty text.
SecureString write_stored(const Credentials& credentials) {
  host::json::Writer writer;
  writer.begin_object()
      .key("access")
      .text(credentials.access.view())
      .key("refresh")
      .text(credentials.refresh.view())
      .end_object();
  auto text = writer.take();
  return text ? std::move(*text) : SecureString();
}

namespace {

// Wipes a buffer of secret bytes when the scope ends.
struct Wiper {
  // Held by reference: declare the buffer before its Wiper, so that the wipe runs while the buffer
  // still exists.
  SecureString& bytes;
  ~Wiper() { wipe(bytes); }
};

// Reads the secret of the entry (service name, `account`) into `bytes`:
// false when there is no such entry.
Result<bool> read_entry(const Settings& settings, std::string_view account, SecureString& bytes) {
  auto target = entry(settings);
  if (!target) return target.error();
  const host::CredentialError e =
      without_dialogs([&] { return target->store->load(target->service, account, bytes); });
  // Tested before mapped is called, so that a missing entry is an answer and not a storage
  // failure.
  if (e == host::CredentialError::not_found) return false;
  if (e != host::CredentialError::none) return mapped(e);
  return true;
}

// Sets the secret of the entry (service name, `account`) to `text`.
Status write_entry(const Settings& settings, std::string_view account, std::string_view text) {
  auto target = entry(settings);
  if (!target) return target.error();
  const host::CredentialError e =
      without_dialogs([&] { return target->store->store(target->service, account, text); });
  if (e != host::CredentialError::none) return mapped(e);
  return {};
}

// Deletes the entry (service name, `account`); a missing one counts as deleted.
Status remove_entry(const Settings& settings, std::string_view account) {
  auto target = entry(settings);
  if (!target) return target.error();
  const host::CredentialError e = without_dialogs([&] { return target->store->remove(target->service, account); });
  if (e == host::CredentialError::none || e == host::CredentialError::not_found) return {};
  return mapped(e);
}

}  // namespace

// Both strings must have the 43-character form that save_pending demands; one of 42 characters is
// refused just like malformed JSON.
Result<PendingRefresh> parse_pending(std::string_view text) {
  if (text.size() > kMaxPending) return Error::StorageUnavailable;
  auto value = host::json::parse(text, host::json::Limits{.max_bytes = kMaxPending, .max_depth = 1});
  if (!value || !value->is_object()) return Error::StorageUnavailable;
  PendingRefresh pending;
  const bool ok = host::json::Fields(*value)
                      .get("digest", pending.token_digest)
                      .get("request_id", pending.request_id)
                      .ok() &&
                  base64url_43(host::view(pending.token_digest)) && base64url_43(host::view(pending.request_id));
  if (!ok) {
    wipe(pending.token_digest);
    wipe(pending.request_id);
    return Error::StorageUnavailable;
  }
  return pending;
}

SecureString write_pending(const PendingRefresh& pending) {
  host::json::Writer writer;
  writer.begin_object()
      .key("digest")
      .text(host::view(pending.token_digest))
      .key("request_id")
      .text(host::view(pending.request_id))
      .end_object();
  auto text = writer.take();
  return text ? std::move(*text) : SecureString();
}

// Has three outcomes: an error, an empty optional when there is no entry, or the credentials. A
// stored text that does not parse is an error here, unlike in load_pending.
Result<std::optional<Credentials>> OsVault::load() const {
  SecureString bytes;
  Wiper wiper{bytes};
  auto found = read_entry(*settings_, kClientId, bytes);
  if (!found) return found.error();
  if (!*found) return std::optional<Credentials>{};
  auto parsed = parse_stored(host::view(bytes));
  if (!parsed) return parsed.error();
  return std::optional<Credentials>(std::move(*parsed));
}

// Validates first, so that credentials load would refuse cannot replace a good entry.
Status OsVault::save(const Credentials& credentials) const {
  if (auto valid = credentials.validate(); !valid) return valid.error();
  SecureString text = write_stored(credentials);
  Wiper wiper{text};
  if (text.empty()) return Error::StorageUnavailable;
  return write_entry(*settings_, kClientId, host::view(text));
}

Status OsVault::clear() const { return remove_entry(*settings_, kClientId); }

Result<std::optional<PendingRefresh>> OsVault::load_pending() const {
  SecureString bytes;
  Wiper wiper{bytes};
  auto found = read_entry(*settings_, kPendingRefreshAccount, bytes);
  if (!found) return found.error();
  if (!*found) return std::optional<PendingRefresh>{};
  auto parsed = parse_pending(host::view(bytes));
  // An unreadable pending record counts as none, so it cannot block the caller. Failures of the
  // store itself were returned above and stay errors.
  if (!parsed) return std::optional<PendingRefresh>{};
  return std::optional<PendingRefresh>(std::move(*parsed));
}

Status OsVault::save_pending(const PendingRefresh& pending) const {
  // InvalidRequest because the caller's values are at fault; nothing has reached the store yet.
  if (!base64url_43(host::view(pending.token_digest)) || !base64url_43(host::view(pending.request_id)))
    return Error::InvalidRequest;
  SecureString text = write_pending(pending);
  Wiper wiper{text};
  if (text.empty()) return Error::StorageUnavailable;
  return write_entry(*settings_, kPendingRefreshAccount, host::view(text));
}

Status OsVault::clear_pending() const { return remove_entry(*settings_, kPendingRefreshAccount); }

namespace macos_vault {

// The match is exact and case-sensitive: the suffix "photo" is appended to kServicePrefix, while
// "Photo" and "photo.beta" are Untrusted.
Result<std::string> service_for_identifier(std::string_view identifier) {
  // The prefix has 11 characters. An identifier equal to the prefix passes this test, leaves an
  // empty suffix, matches nothing in the list and ends as Untrusted.
  if (identifier.size() <= 10 || identifier.substr(0, kIdentifierPrefix.size()) != kIdentifierPrefix)
    return Error::Untrusted;
  const std::string_view suffix = identifier.substr(kIdentifierPrefix.size());
  for (std::string_view accepted : kSuffixes)
    if (suffix == accepted) return std::string(kServicePrefix) + std::string(suffix);
  return Error::Untrusted;
}

// Expects the layout Contents/MacOS/<program>: two parents up from the executable is the folder
// that holds Info.plist. A path with fewer levels, such as a bare file name, is Untrusted.
Result<std::string> service_for_program(const std::string& executable, const host::World& world) {
  namespace fs = std::filesystem;
  const fs::path program(executable);
  const fs::path contents = program.parent_path().parent_path();
  std::error_code ec;
  if (program.parent_path().empty() || contents.empty() || !fs::is_directory(program.parent_path(), ec) ||
      !fs::is_directory(contents, ec))
    return Error::Untrusted;
  const fs::path info = contents / "Info.plist";
  if (host::has_link_on_path(info)) return Error::Untrusted;

  std::string bytes;
  if (host::read_file_nofollow(info, kMaxInfoPlist, bytes)) return Error::Untrusted;
  plist_t raw = nullptr;
  // A failed parse leaves raw null, which the test of root below catches together with a root that
  // is not a dictionary.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  std::unique_ptr<void, PlistDeleter> root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return Error::Untrusted;
  plist_t id = plist_dict_get_item(root.get(), "CFBundleIdentifier");
  if (!id || plist_get_node_type(id) != PLIST_STRING) return Error::Untrusted;
  uint64_t length = 0;
  // The pointer leads into the node owned by root, so the text must be used while root is alive.
  const char* text = plist_get_string_ptr(id, &length);
  if (!text) return Error::Untrusted;
  auto name = service_for_identifier(std::string_view(text, length));
  if (!name) return name.error();

  // The identifier is just text from a file until the program verifies, so the name worked out
  // above is returned only past this point.
  if (host::verify_program(program, world) != host::SealCheck::valid) return Error::Untrusted;
  return name;
}

// Caches only a success: after a failure the next call runs all the checks again.
Result<std::string> service() {
  static std::mutex mutex;
  static std::optional<std::string> cell;
  {
    std::lock_guard lock(mutex);
    if (cell) return *cell;
  }
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::Untrusted;
  auto name = service_for_program(exe.string(), host::world());
  if (!name) return name.error();
  // The checks above ran without the lock, so two threads may both have finished them. The first
  // to arrive fills the cell and both return its value.
  std::lock_guard lock(mutex);
  if (!cell) cell = *name;
  return *cell;
}

}  // namespace macos_vault

}  // namespace native_auth
