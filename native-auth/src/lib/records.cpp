// Account, Secret and Credentials rules.
#include <sodium.h>

#include "native_auth/records.h"
#include "text.h"

namespace native_auth {

// The limits are in bytes, not characters; the second test uses the counting function purely to
// refuse broken UTF-8 and control characters.
Status Account::validate() const {
  if (id.empty() || id.size() > 128 || name.empty() || name.size() > 512) return Error::InvalidReply;
  if (!text::count_without_controls(id) || !text::count_without_controls(name)) return Error::InvalidReply;
  return {};
}

// The tail after the prefix needs at least kMinTokenTail bytes, while the upper limit covers the
// whole text.
bool token_form(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size() || text.substr(0, prefix.size()) != prefix) return false;
  if (text.size() < prefix.size() + kMinTokenTail || text.size() > kMaxTokenBytes) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<Secret> Secret::checked(SecureString text, std::string_view prefix) {
  if (!token_form(text, prefix)) return Error::InvalidReply;  // `text` is wiped on return
  return Secret::adopt(std::move(text));
}

bool Secret::equals(const Secret& other) const {
  // sodium_memcmp needs equal lengths and does not stop at the first difference, so the length,
  // unlike the content, can show in the timing.
  if (text_.size() != other.text_.size()) return false;
  if (text_.empty()) return true;
  return sodium_memcmp(text_.data(), other.text_.data(), text_.size()) == 0;
}

Status Credentials::validate() const {
  // Each check runs on a wiping copy, as the stored pair itself stays untouched.
  {
    SecureString copy(access.view());
    // checked consumes its argument and the resulting Secret is dropped at once; just the verdict
    // counts.
    if (copy.empty() || !Secret::checked(std::move(copy), kAccessTokenPrefix)) return Error::InvalidReply;
  }
  {
    SecureString copy(refresh.view());
    if (copy.empty() || !Secret::checked(std::move(copy), kRefreshTokenPrefix)) return Error::InvalidReply;
  }
  return {};
}

}  // namespace native_auth
