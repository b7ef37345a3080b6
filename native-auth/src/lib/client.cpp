// The sign-in protocol client. Every reply is decoded strictly and checked
// value by value before anything is stored or returned; nothing is stored
// unless the session endpoint confirmed the new access token for the same
// account.
#include "native_auth/client.h"

#include <algorithm>
#include <limits>

#include "crypto.h"
#include "lenient_json.h"
#include "text.h"

namespace native_auth {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Tests the sum without computing it, since unsigned addition wraps: with b = 1, only the largest
// value of a fails.
bool fits_add(std::uint64_t a, std::uint64_t b) { return a <= kU64Max - b; }

bool in_range(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return v >= lo && v <= hi; }

// A JSON object of string members; the strings live in wiping storage.
host::json::Value object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  host::json::Value value = host::json::Value::object();
  for (const auto& [name, text] : members) value[SecureString(name)] = SecureString(text);
  return value;
}

// The retry_after of a 429 body when it is an integer from 1 to 60.
std::optional<std::uint64_t> retry_after(std::string_view body) {
  auto value = lenient_json::unsigned_member(body, "retry_after");
  if (value && in_range(*value, 1, 60)) return value;
  return std::nullopt;
}

}  // namespace

namespace pending_refresh {

// Returns the stored request id when it belongs to this refresh token, or else makes and stores a
// new one. The vault keeps the token's digest beside the id, so a later call can match them
// without a second copy of the token.
Result<SecureString> request_id_for(const OsVault& vault, const Secret& refresh_token) {
  auto digest = crypto::sha256_base64url(refresh_token.view());
  if (!digest) return Error::Unavailable;
  auto stored = vault.load_pending();
  if (!stored) return stored.error();
  if (stored->has_value() &&
      host::equal_constant_time(host::view((*stored)->token_digest), host::view(*digest)))
    return std::move((*stored)->request_id);

  auto id = crypto::random_text32();
  if (!id) return Error::Unavailable;
  PendingRefresh pending{std::move(*digest), std::move(*id)};
  // Saving comes before the id is handed out; if it fails, the caller gets an error and sends
  // nothing.
  if (auto saved = vault.save_pending(pending); !saved) return saved.error();
  return std::move(pending.request_id);
}

Result<std::optional<SecureString>> current(const OsVault& vault) {
  auto stored = vault.load_pending();
  if (!stored) return stored.error();
  if (!stored->has_value()) return std::optional<SecureString>{};
  return std::optional<SecureString>(std::move((*stored)->request_id));
}

Status clear(const OsVault& vault) { return vault.clear_pending(); }

}  // namespace pending_refresh

Client::Client(HttpTransport transport, OsVault vault, CancelFlag cancel)
    : transport_(std::move(transport)), vault_(std::move(vault)), cancel_(std::move(cancel)) {}

Result<std::string> random_id() {
  auto id = crypto::random_text32();
  if (!id) return Error::Unavailable;
  return std::string(id->data(), id->size());
}

// Opens a sign-in: the server gets the challenge, the SHA-256 of the verifier, while the verifier
// itself stays in the returned PendingLogin until poll sends it with the token request. The caller
// keeps that object and passes it to poll.
Result<PendingLogin> Client::start(std::string_view device_name, std::uint64_t now) {
  if (cancelled()) return Error::Cancelled;
  auto chars = text::count_without_controls(device_name);
  if (!chars || *chars < 1 || *chars > kMaxDeviceNameChars) return Error::InvalidRequest;

  auto verifier = crypto::random_text32();
  if (!verifier) return Error::Unavailable;
  auto challenge = crypto::sha256_base64url(host::view(*verifier));
  if (!challenge) return Error::Unavailable;

  auto request = post(Endpoint::Start, object({{"client_id", kClientId},
                                               {"code_challenge", host::view(*challenge)},
                                               {"code_challenge_method", "S256"},
                                               {"device_name", device_name}}));
  if (!request) return request.error();
  auto reply = transport_.send(std::move(*request));
  if (!reply) return reply.error();

  auto decoded = decode<StartReply>(*reply);
  if (!decoded) return decoded.error();
  StartReply& start = *decoded;
  if (!approval_uri(start.verification_uri_complete, start.user_code, *transport_.settings()))
    return Error::InvalidReply;
  auto code_chars = text::count_without_controls(start.device_code);
  // The count of an empty string is 0, not a failure, so emptiness needs its own test.
  if (start.device_code.empty() || start.device_code.size() > 512 || !code_chars) return Error::InvalidReply;
  if (!in_range(start.interval, 5, 60)) return Error::InvalidReply;
  if (!in_range(start.expires_in, 1, 300)) return Error::InvalidReply;
  // poll compares these sums with the clock; a wrapped expiry would be a small number and end the
  // login at once.
  if (!fits_add(now, start.expires_in) || !fits_add(now, start.interval)) return Error::InvalidReply;

  PendingLogin pending;
  pending.code_verifier = Secret::adopt(std::move(*verifier));
  pending.device_code = Secret::adopt(std::move(start.device_code));
  pending.user_code = std::move(start.user_code);
  pending.verification_uri_complete = std::move(start.verification_uri_complete);
  pending.expires_at = now + start.expires_in;
  pending.next_poll_at = now + start.interval;
  pending.interval = start.interval;
  return pending;
}

// Makes one paced attempt. An empty optional means the server answered "pending". Calling before
// next_poll_at gives SlowDown without a request, and an approval goes straight on to the token
// exchange in the same call.
Result<std::optional<ValidatedSession>> Client::poll(PendingLogin& pending, std::uint64_t now) {
  if (cancelled()) return Error::Cancelled;
  // Expiry is tested first, so a login that is both over and polled too early reports Expired, not
  // SlowDown.
  if (now >= pending.expires_at) return Error::Expired;
  if (now < pending.next_poll_at) return Error::SlowDown;
  // The caller holds pending between calls, so its interval is checked again before it is added to
  // the clock.
  if (!in_range(pending.interval, 1, 60)) return Error::InvalidReply;
  if (!fits_add(now, pending.interval)) return Error::InvalidReply;
  // Set before the request leaves, so a failed exchange uses up its turn too.
  pending.next_poll_at = now + pending.interval;

  auto exchange = [&]() -> Result<std::optional<ValidatedSession>> {
    auto request = post(Endpoint::Poll, object({{"device_code", pending.device_code.view()}}));
    if (!request) return request.error();
    auto reply = transport_.send(std::move(*request));
    if (!reply) return reply.error();

    // A 429 is handled ahead of decode, because a plain error would lose its retry_after. The
    // interval grows by the step, or to retry_after if that is larger, and stops at the ceiling;
    // the next poll time is then counted again from now.
    if (reply->status == 429) {
      std::uint64_t raised = pending.interval + kPollBackoffStep;
      if (auto after = retry_after(reply->text())) raised = std::max(*after, raised);
      pending.interval = std::min(raised, kPollCeiling);
      pending.next_poll_at = now + pending.interval;
      return Error::SlowDown;
    }

    auto decoded = decode<PollReply>(*reply);
    if (!decoded) return decoded.error();
    if (!in_range(decoded->interval, 5, 60)) return Error::InvalidReply;
    // The server can lengthen the interval but not shorten it: 20 stays 20 when the reply says 5.
    pending.interval = std::max(pending.interval, decoded->interval);

    const std::string& status = decoded->status;
    if (status == "pending") return std::optional<ValidatedSession>{};
    if (status == "expired") return Error::Expired;
    if (status == "denied") return Error::Unauthorized;
    if (status != "approved") return Error::InvalidReply;

    // The verifier is first sent here, for the server to match with the challenge from start.
    auto token_request = post(Endpoint::Token, object({{"code_verifier", pending.code_verifier.view()},
                                                       {"device_code", pending.device_code.view()},
                                                       {"grant_type", "device_code"}}));
    if (!token_request) return token_request.error();
    auto token_reply = transport_.send(std::move(*token_request));
    if (!token_reply) return token_reply.error();
    auto session = accept_tokens(std::move(*token_reply), now);
    if (!session) return session.error();
    return std::optional<ValidatedSession>(std::move(*session));
  };

  auto result = exchange();
  // Unavailable comes from transient send failures and 5xx replies, among others. next_poll_at is
  // already set, so the longer interval counts from the next poll on.
  if (!result && result.error() == Error::Unavailable)
    pending.interval = std::min(pending.interval + kPollBackoffStep, kPollCeiling);
  return result;
}

// Turns a token reply, from a sign-in or a refresh, into stored credentials. The order matters:
// form and ranges first, then the session check with the new access token, then the vault, so a
// failed check leaves the vault as it was.
Result<ValidatedSession> Client::accept_tokens(Reply reply, std::uint64_t now) {
  if (cancelled()) return Error::Cancelled;
  if (reply.status != 200) return reply_error(reply);
  auto decoded = decode_token(reply.text());
  if (!decoded) return Error::InvalidReply;
  TokenReply& tokens = *decoded;
  if (auto valid = tokens.account.validate(); !valid) return valid.error();
  if (tokens.token_type != kTokenType || tokens.scope != kScope) return Error::Unauthorized;
  if (!in_range(tokens.expires_in, 1, 900) || !in_range(tokens.refresh_expires_in, 1, 2592000) ||
      !fits_add(now, tokens.expires_in) || !fits_add(now, tokens.refresh_expires_in))
    return Error::InvalidReply;
  auto access = Secret::checked(std::move(tokens.access_token), kAccessTokenPrefix);
  if (!access) return Error::InvalidReply;
  auto refresh = Secret::checked(std::move(tokens.refresh_token), kRefreshTokenPrefix);
  if (!refresh) return Error::InvalidReply;

  auto checked = session(access->view(), now);
  if (!checked) return checked.error();
  if (!(checked->account == tokens.account)) return Error::Unauthorized;
  // The last point at which cancelling keeps the new pair out of the vault. In a refresh the
  // pending request id is still stored, so a later resume can ask with it again.
  if (cancelled()) return Error::Cancelled;

  Credentials credentials{std::move(*access), std::move(*refresh)};
  if (auto saved = vault_.save(credentials); !saved) return saved.error();
  // The reply is handled. A pending refresh left behind when this removal
  // fails names a token that is no longer stored, so it is never used again.
  (void)pending_refresh::clear(vault_);
  return std::move(*checked);
}

// Asks the server about an access token and leaves the vault alone; accept_tokens uses it on new
// tokens, resume_with_minimum on stored ones.
Result<ValidatedSession> Client::session(std::string_view access_token, std::uint64_t now) const {
  Request request;
  request.endpoint = Endpoint::Session;
  request.bearer = SecureString(access_token);
  auto reply = transport_.send(std::move(request));
  if (!reply) return reply.error();
  // reply_error would make a 401 Unauthorized; Expired instead tells resume_with_minimum to try a
  // refresh.
  if (reply->status == 401) return Error::Expired;
  if (reply->status != 200) return reply_error(*reply);
  auto decoded = decode_session(reply->text());
  if (!decoded) return Error::InvalidReply;
  SessionReply& s = *decoded;
  if (!s.authenticated || s.client_id != kClientId || s.scope != kScope) return Error::Unauthorized;
  if (auto valid = s.account.validate(); !valid) return valid.error();
  if (!in_range(s.expires_in, 1, 900) || !fits_add(now, s.expires_in) || !fits_add(now, kSessionCheckValidity))
    return Error::InvalidReply;
  // The session lasts for the shorter of the token's remaining life and the validity of one check,
  // counted from now.
  return ValidatedSession{std::move(s.account), now, now + std::min(kSessionCheckValidity, s.expires_in)};
}

// Returns a session with more than minimum left, from the stored access token if that will do,
// else by one refresh. An empty vault is Unauthorized.
Result<ValidatedSession> Client::resume_with_minimum(std::uint64_t now, std::uint64_t minimum) {
  if (cancelled()) return Error::Cancelled;
  auto loaded = vault_.load();
  if (!loaded) return loaded.error();
  if (!loaded->has_value()) return Error::Unauthorized;
  const Credentials& stored = **loaded;
  if (auto valid = stored.validate(); !valid) return valid.error();

  auto current = session(stored.access.view(), now);
  if (current) {
    // A valid session with too little time left falls through to the refresh, as an expired one
    // does.
    if (current->remaining(now) > minimum) {
      if (cancelled()) return Error::Cancelled;
      return std::move(*current);
    }
  } else if (current.error() != Error::Expired) {
    // Only Expired leads to a refresh; after another failure, such as an unreachable server, the
    // stored pair is left alone.
    return current.error();
  }

  // Refresh, reusing the request id of a refresh whose reply was lost (in
  // this client, another one, or an earlier run of the program) as long as
  // the stored refresh token is the one it sent. A new request id is stored
  // before the request leaves, so a kill after the server rotated the pair
  // still finds it at the next start.
  auto id = pending_refresh::request_id_for(vault_, stored.refresh);
  if (!id) return id.error();
  auto request = post(Endpoint::Token, object({{"grant_type", "refresh_token"},
                                               {"refresh_token", stored.refresh.view()},
                                               {"request_id", host::view(*id)}}));
  wipe(*id);
  if (!request) return request.error();
  auto reply = transport_.send(std::move(*request));
  if (!reply) return reply.error();

  auto result = accept_tokens(std::move(*reply), now);
  if (!result) {
    const Error e = result.error();
    // These two are taken as final for the stored pair, so it is removed and the user has to sign
    // in anew. Other errors keep the pair and the request id for another try.
    if (e == Error::Unauthorized || e == Error::Expired) {
      if (auto cleared = vault_.clear(); !cleared) return cleared.error();
      (void)pending_refresh::clear(vault_);  // names a token no longer stored
    }
    return e;
  }
  if (result->remaining(now) > minimum) return result;
  return Error::Expired;
}

Status Client::revoke(const Secret& refresh_token) const {
  auto request = post(Endpoint::Revoke, object({{"refresh_token", refresh_token.view()}}));
  if (!request) return request.error();
  auto reply = transport_.send(std::move(*request));
  if (!reply) return reply.error();
  if (reply->status == 200 || reply->status == 204) return {};
  return reply_error(*reply);
}

}  // namespace native_auth
