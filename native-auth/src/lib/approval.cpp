// The approval page's address rules.
#include "native_auth/approval.h"

namespace native_auth {
namespace {

// Accepts four digits or ASCII capitals, a hyphen and four more, such as "AB12-CD34"; lower case
// is refused, not folded.
bool user_code_form(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 4) continue;
    const char c = code[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

Status approval_uri(std::string_view address, std::string_view user_code, const url::Authority& web_host) {
  if (!user_code_form(user_code)) return Error::InvalidReply;
  auto parsed = url::parse(address);
  if (!parsed) return Error::InvalidReply;
  const url::Url& u = *parsed.url;
  if (u.scheme != "https") return Error::InvalidReply;
  if (!url::same_authority(u, web_host)) return Error::InvalidReply;
  // A fragment counts as present even when empty, so an address ending in "#" fails too.
  if (!u.username.empty() || !u.password.empty() || u.fragment) return Error::InvalidReply;
  if (u.path != "/native-auth/approve") return Error::InvalidReply;
  if (!u.query) return Error::InvalidReply;
  auto pairs = url::parse_form(*u.query);
  // The address must carry the same code as the separate user code, once and alone: a second
  // parameter, even a repeated "code", is refused.
  if (pairs.size() != 1 || pairs[0].first != "code" || pairs[0].second != user_code) return Error::InvalidReply;
  return {};
}

// A web host setting that cannot be parsed gives the same error as a bad address.
Status approval_uri(std::string_view address, std::string_view user_code, const Settings& settings) {
  auto web_host = url::parse_authority(settings.signin_web_host);
  if (!web_host) return Error::InvalidReply;
  return approval_uri(address, user_code, *web_host);
}

}  // namespace native_auth
