// The display text of an input/output error, as shown to the employee.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace host {

// "<system description> (os error <n>)" for an operating-system error number.
std::string io_error_text(int os_error);

// The same for an error code of the system category; any other error code
// gives its own description.
std::string io_error_text(const std::error_code& error);

}  // namespace host
