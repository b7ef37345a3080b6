// The editor bridge's discovery: the bridge folder in the user's home, the
// record an editor writes there for the hub, and the identifier rules the
// whole bridge shares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "native_auth/error.h"
#include "native_auth/records.h"

namespace native_auth::local_action {

// The bridge folder below HOME.
inline constexpr std::string_view kBridgeFolder = "Library/Application Support/Tovana/NativeAuth/ActionBridge";
// The largest record file accepted.
inline constexpr std::size_t kRecordLimit = 8192;

// The three editors with a bridge: "film", "photo", "vector".
bool bridge_app(std::string_view app);

// 1 to 160 bytes, valid UTF-8, no control character (U+0000-U+001F,
// U+007F-U+009F).
bool small_id(std::string_view text);

// One discovery record ("<app>.json").
struct Record {
  std::uint8_t protocol_version = 0;
  std::string app;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string peer_instance;
  std::string executable;
  std::string account_id;
  std::string device_id;
  Secret token;

  // Well formed for `app`: that app (a bridge app), protocol version 1, a
  // pid and a port, an absolute executable, identifiers within their rules
  // and a 64-byte token.
  bool valid_for(std::string_view app) const;
};

// Strictly reads one record: one JSON object with exactly the nine members
// once each, each of its JSON type and range, and only white space after.
std::optional<Record> parse_record(std::span<const std::uint8_t> bytes);

// The bridge folder of `home` (joined so that a trailing "/" gives no
// double slash).
std::string bridge_folder_of(std::string_view home);

// Prepares the bridge folder below HOME and returns its path: created with
// any missing folder above it (mode 0700, reduced by the umask), its mode
// set to exactly 0700, and trusted as a private folder of the user.
// Error::Unsupported without a usable HOME; Error::StorageUnavailable when a
// trust check, the creation or the mode change fails.
Result<std::string> prepare_bridge_folder();

// This device's identifier: the system's machine id, which the editors write
// into their records. Error::Unavailable when it cannot be read or breaks
// `small_id`.
Result<std::string> device_id();

}  // namespace native_auth::local_action
