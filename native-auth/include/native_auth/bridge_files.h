// Trusted files of the editor bridge: a path is trusted only when no other
// local user could have placed, replaced or redirected it or any folder
// above it. Every failure is Error::StorageUnavailable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "native_auth/error.h"
#include "native_auth/wipe.h"

namespace native_auth::local_action_fs {

// The numeric id of the user running the program, from the world's id tool
// ("id -u"), looked up on the first call and kept for the life of the
// process, also when the lookup failed. Concurrent first callers wait for
// the one lookup.
std::optional<std::uint32_t> uid();

// The path and every existing folder above it: no link, owned by root or by
// the user, and a folder that group or others may write to only when it is
// root's and sticky. Missing levels are allowed. The path must be absolute
// and hold no ".." component.
Status ancestry(const std::string& path);

// `ancestry`, and the path is a folder of the user that nobody else may
// read, write or enter.
Status verify_dir(const std::string& path);

// The bytes of a discovery record file ("film.json", "photo.json" or
// "vector.json" in a private folder of the user), at most 8,192: the file is
// opened without following a link and without waiting (a named pipe cannot
// stall the caller), and must be a regular file of the user with one link,
// no permission for group or others, and the same file as the path after
// the open. The bytes are in a wiping buffer: they carry the token.
// `written`, when given, gets the time the opened file was last modified.
Result<SecureBytes> read(const std::string& path, std::chrono::system_clock::time_point* written = nullptr);

// The same checks for a given user id (absent: the id is unknown), for
// tests of other users' files.
namespace with_uid {
Status ancestry(const std::string& path, std::optional<std::uint32_t> uid);
Status verify_dir(const std::string& path, std::optional<std::uint32_t> uid);
Result<SecureBytes> read(const std::string& path, std::optional<std::uint32_t> uid,
                         std::chrono::system_clock::time_point* written = nullptr);
}  // namespace with_uid

}  // namespace native_auth::local_action_fs
