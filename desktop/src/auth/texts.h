// The Thai texts of the sign-in error codes, shown for a failed sign-in and
// for a failed session check of the install job.
#pragma once

#include <string_view>

#include "native_auth/error.h"

namespace auth {

std::string_view error_text(native_auth::Error error);

// Shown when the approval address is not one the hub opens.
inline constexpr std::string_view kCannotOpenLink = "ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้";

// The device name the hub signs in with.
inline constexpr std::string_view kDeviceName = "Tovana Desktop";

}  // namespace auth
