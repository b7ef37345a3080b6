// Every reply record of the sign-in server, and the approval address of the
// start reply with the URL parser under it. The first input byte chooses the
// HTTP status for `reply_error`; the rest is the reply body, given to every
// decoder and also read as an address.
//
// - A decoded record holds exactly what its reply held; an account that
//   passes `validate` has its lengths and no control character.
// - An approval address that passes names the sign-in web host, the approval
//   path and a query of one "code" equal to the user code.
// - A URL the parser accepts serialises to a text that parses to the same
//   URL (the serialisation is a fixed point).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/json.h"
#include "native_auth/approval.h"
#include "native_auth/records.h"
#include "native_auth/url.h"

namespace {

using namespace native_auth;

constexpr std::string_view WEB_HOST = "signin.tovana.test";
constexpr std::uint16_t STATUSES[] = {200, 204, 400, 401, 403, 404, 429, 500, 503, 599, 600, 0, 302, 418};

void expect_account(const Account& account) {
  if (!account.validate()) return;
  FUZZ_EXPECT(!account.id.empty() && account.id.size() <= 128);
  FUZZ_EXPECT(!account.name.empty() && account.name.size() <= 512);
  FUZZ_EXPECT(fuzz::no_controls(account.id) && fuzz::no_controls(account.name));
}

bool same_url(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.special == b.special && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment &&
         a.href == b.href;
}

void expect_url_fixed_point(std::string_view text) {
  const url::Parsed parsed = url::parse(text);
  if (!parsed) {
    FUZZ_EXPECT(!parsed.error.text.empty());
    return;
  }
  const url::Url& u = *parsed.url;
  const url::Parsed again = url::parse(u.href);
  FUZZ_EXPECT(again.url.has_value());
  FUZZ_EXPECT(same_url(u, *again.url));
  if (u.special) {
    FUZZ_EXPECT(!u.host.empty());
    FUZZ_EXPECT(!u.path.empty() && u.path.front() == '/');
  }
}

void expect_approval(std::string_view address, std::string_view user_code) {
  const url::Authority web_host{std::string(WEB_HOST), std::nullopt};
  if (!approval_uri(address, user_code, web_host)) return;
  FUZZ_EXPECT(user_code.size() == 9 && user_code[4] == '-');
  const url::Parsed parsed = url::parse(address);
  FUZZ_EXPECT(parsed.url.has_value());
  const url::Url& u = *parsed.url;
  FUZZ_EXPECT(u.scheme == "https" && u.host == WEB_HOST && (!u.port || *u.port == 443));
  FUZZ_EXPECT(u.username.empty() && u.password.empty() && !u.fragment);
  FUZZ_EXPECT(u.path == "/native-auth/approve");
  FUZZ_EXPECT(u.href.rfind("https://signin.tovana.test/native-auth/approve?", 0) == 0);
  const auto pairs = url::parse_form(u.query.value_or(""));
  FUZZ_EXPECT(pairs.size() == 1 && pairs[0].first == "code" && pairs[0].second == user_code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::as_text(data, size));
  const std::uint16_t status = STATUSES[in.byte() % std::size(STATUSES)];
  const std::string_view body = in.rest();

  if (Result<StartReply> start = decode_start(body)) {
    expect_approval(start->verification_uri_complete, start->user_code);
    expect_url_fixed_point(start->verification_uri_complete);
  }
  if (Result<PollReply> poll = decode_poll(body)) {
    FUZZ_EXPECT(host::json::parse(body).has_value());
  }
  if (Result<TokenReply> token = decode_token(body)) {
    expect_account(token->account);
    const std::string access(host::view(token->access_token));
    Result<Secret> checked = Secret::checked(std::move(token->access_token), kAccessTokenPrefix);
    FUZZ_EXPECT(checked.ok() == token_form(access, kAccessTokenPrefix));
    if (checked) FUZZ_EXPECT(checked->view() == access);
  }
  if (Result<SessionReply> session = decode_session(body)) {
    expect_account(session->account);
  }
  if (Result<Account> account = Account::deserialize(body)) {
    expect_account(*account);
    // The same account inside a session reply decodes the same.
    const std::string wrapped = std::string(R"({"authenticated":true,"client_id":"c","scope":"s","expires_in":1,)") +
                                R"("account":)" + std::string(body) + "}";
    const Result<SessionReply> session = decode_session(wrapped);
    if (session) FUZZ_EXPECT(session->account == *account);
  }

  // Never fails, whatever the body.
  const Error error = reply_error(body, status);
  FUZZ_EXPECT(code(error) < kErrorCount);

  // The body as an address.
  expect_url_fixed_point(body);
  expect_approval(body, "ABCD-1234");
  (void)url::parse_form(body);
  if (const std::optional<url::Authority> authority = url::parse_authority(body)) {
    FUZZ_EXPECT(!authority->host.empty());
  }
  return 0;
}
