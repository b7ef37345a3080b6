// This device's identifier: the system's machine id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The first line of the first readable file of `sources` (at most 4,096
// bytes, the line break removed); nothing when none can be read or the
// first readable one holds nothing before its line break.
std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& sources);

// The machine id of /etc/machine-id, else /var/lib/dbus/machine-id, read on
// the first call and kept for the life of the process (an unreadable id
// stays unreadable).
const std::optional<std::string>& machine_id();

}  // namespace host
