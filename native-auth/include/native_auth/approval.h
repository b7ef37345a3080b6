// The rules of the approval page's address, which the sign-in server names
// in its start reply and the hub opens in the browser.
#pragma once

#include <string_view>

#include "native_auth/error.h"
#include "native_auth/settings.h"
#include "native_auth/url.h"

namespace native_auth {

// https, exactly the sign-in web host (and its port), no user name, password
// or fragment, path "/native-auth/approve", and a query of exactly one pair
// "code" whose decoded value equals `user_code`, itself four of 0-9 A-Z, "-",
// four more. Error::InvalidReply when any rule fails.
Status approval_uri(std::string_view address, std::string_view user_code, const url::Authority& web_host);

// The same with the web host of `settings`.
Status approval_uri(std::string_view address, std::string_view user_code, const Settings& settings);

}  // namespace native_auth
