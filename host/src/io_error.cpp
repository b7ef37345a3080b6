#include "host/io_error.h"

#include <cstring>

namespace host {

std::string io_error_text(int os_error) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(os_error, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(os_error) + ")";
}

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return io_error_text(error.value());
  }
  return error.message();
}

}  // namespace host
