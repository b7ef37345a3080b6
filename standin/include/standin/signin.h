// The stand-in sign-in server: the device sign-in with PKCE under
// "/native-auth/v1/" (start, poll, token, session, revoke), the approval page
// "/native-auth/approve" with its approve and deny buttons, refresh-token
// rotation that answers a repeated (refresh token, request id) with the same
// pair, and revoke. Tests drive it in-process: they approve through a call,
// set lifetimes and accounts, and inject faults per endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server.h"

namespace standin {

struct SigninAccount {
  std::string id;
  std::string name;
};

// The five endpoints, by their path name.
enum class SigninEndpoint { start, poll, token, session, revoke };

// A new user code as the start endpoint gives it: "XXXX-XXXX", each X a
// random one of A-Z and 2-9 but I and O, so that no two characters look
// alike (O and 0, I and 1).
std::string random_user_code();

class SigninServer {
 public:
  struct Options {
    // host[:port] of the approval page, as written in verification_uri_complete.
    std::string web_host = "account.test";
    SigninAccount account{"emp-0001", "สมชาย ใจดี"};
    std::uint64_t device_expires_in = 300;   // seconds a device sign-in stays open
    std::uint64_t interval = 5;              // seconds between polls
    std::uint64_t access_lifetime = 900;     // seconds an access token is valid
    std::uint64_t refresh_lifetime = 2592000;  // seconds a refresh token is valid
    // Polls that come sooner than the interval (with a second of slack) get
    // 429 "slow_down" with "retry_after".
    bool enforce_interval = true;
    // Told the user code and the approval address (verification_uri_complete)
    // of each device sign-in the start endpoint issues, before the reply is
    // sent, on the server's thread and outside the server's lock; empty:
    // nobody is told. The local run prints them for a machine without a
    // browser.
    std::function<void(std::string_view user_code, std::string_view address)> on_device_start;
  };

  explicit SigninServer(Options options);
  SigninServer();
  ~SigninServer();
  SigninServer(const SigninServer&) = delete;
  SigninServer& operator=(const SigninServer&) = delete;

  // Adds the endpoints and the approval page to `server`. The server keeps
  // using this object, which must outlive it (or its routes).
  void install(Server& server);

  // --- The browser side, as the approval page's buttons do it.
  // Approves / denies the waiting sign-in with this user code; false when none waits.
  bool approve(std::string_view user_code);
  bool deny(std::string_view user_code);
  // The user code of the latest started sign-in.
  std::optional<std::string> last_user_code() const;

  // --- Settings a test can change at any time.
  // The account of later approvals.
  void set_account(SigninAccount account);
  // The account the session endpoint names for every token from now on
  // (none: each token's own account).
  void set_session_account(std::optional<SigninAccount> account);
  // The account the token endpoint names in its replies (none: the true one).
  void set_token_reply_account(std::optional<SigninAccount> account);
  // The "expires_in" the session endpoint reports (none: each token's time left).
  void set_session_expires_in(std::optional<std::uint64_t> seconds);
  // Lifetimes of tokens issued from now on.
  void set_access_lifetime(std::uint64_t seconds);
  void set_interval(std::uint64_t seconds);
  void set_device_expires_in(std::uint64_t seconds);
  // Every access token issued so far is refused (401) by the session endpoint.
  void expire_access_tokens();
  // Every refresh token issued so far is refused as expired.
  void expire_refresh_tokens();

  // --- Faults. The next request to `endpoint` is answered with `reply`
  // instead of being handled (queued replies are used in order).
  void queue(SigninEndpoint endpoint, Reply reply);
  // The next request to `endpoint` is handled as usual (state changes
  // included) but its reply is replaced by `reply`: a lost reply.
  void lose_next(SigninEndpoint endpoint, Reply reply);

  // --- What happened.
  // Refresh requests received, as (refresh token, request id), in order.
  std::vector<std::pair<std::string, std::string>> refresh_requests() const;
  // Refresh tokens rotated (each counted once).
  std::size_t rotations() const;
  // Refresh tokens revoked through the revoke endpoint.
  std::vector<std::string> revoked() const;
  // Verifiers refused by the device-code exchange.
  std::size_t pkce_failures() const;
  // Requests per endpoint.
  std::size_t count(SigninEndpoint endpoint) const;
  // Whether this refresh token / access token is still accepted.
  bool refresh_token_valid(std::string_view token) const;
  bool access_token_valid(std::string_view token) const;
  // The account of an access token that is still accepted; none otherwise.
  std::optional<SigninAccount> access_token_account(std::string_view token) const;

  struct State;

 private:
  Reply dispatch(SigninEndpoint endpoint, const Received& request);
  Options options_;
  std::unique_ptr<State> state_;
};

}  // namespace standin
