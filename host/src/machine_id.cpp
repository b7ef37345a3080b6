/*
 * Takes the machine's identifier from the first line of the first source that is a readable
 * regular file.
 */
#include "host/machine_id.h"

#include <fcntl.h>

#include "host/files.h"

namespace host {

std::optional<std::string> read_machine_id(const std::vector<std::filesystem::path>& sources) {
  constexpr std::size_t kLimit = 4096;
  for (const auto& source : sources) {
    // A system file: links are followed as the system set them up.
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) continue;
    struct stat st {};
    if (stat_fd(fd.get(), st) || !S_ISREG(st.st_mode)) continue;
    std::string text;
    if (read_capped(fd.get(), kLimit, text)) continue;
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    // An empty first line ends the search; later sources are not tried.
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

const std::optional<std::string>& machine_id() {
  // Initialised once, on the first call, even when threads race; a missing id is remembered too
  // and not looked up again.
  static const std::optional<std::string> id = read_machine_id({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  return id;
}

}  // namespace host
