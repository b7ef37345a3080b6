// Opening an address in the browser through the system's URL opener.
#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>

namespace host {

// Starts `opener` (an absolute path; the world's url_opener in the program)
// with `url` as its one argument, passed as a single word without a shell.
// Its standard streams go to /dev/null and it inherits no descriptor beyond
// them. It is not waited for: a detached reaper collects its exit status so
// that no zombie stays behind. A `url` that is empty, contains a NUL byte or
// begins with "-" (it would be read as an option) gives
// std::errc::invalid_argument. A failure to start gives the spawn's error.
// `started`, when given, receives the child's process id.
std::error_code open_url(const std::string& opener, const std::string& url, pid_t* started = nullptr);

}  // namespace host
