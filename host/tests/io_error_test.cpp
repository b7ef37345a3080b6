/*
 * Checks that system errors, given as a bare errno value or as a std::error_code, read as the
 * description followed by the number, while an error of another category keeps only its own
 * message.
 */
#include "host/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>

namespace {

TEST(IoErrorText, SystemDescriptionWithNumber) {
  EXPECT_EQ(host::io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(host::io_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(host::io_error_text(std::error_code(ENOSPC, std::system_category())),
            "No space left on device (os error 28)");
}

TEST(IoErrorText, FromAFailedFileSystemCall) {
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size("/nonexistent/tovana", ec), static_cast<std::uintmax_t>(-1));
  EXPECT_EQ(host::io_error_text(ec), "No such file or directory (os error 2)");
}

TEST(IoErrorText, OtherErrorsGiveTheirOwnDescription) {
  // This code belongs to the future category, so its value is not an operating system error
  // number.
  const std::error_code ec = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(host::io_error_text(ec), ec.message());
}

}  // namespace
